// A channel library table over one in-memory byte stream, for the fuzz targets: reads take the
// stream's bytes in order (short at its end, then failure, as the library's reads are); writes are
// accepted and dropped. One stream per process, guarded for the reading threads.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/ChannelLibrary.h"

namespace memory_channel {

struct Stream {
    std::mutex mutex;
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
};

inline Stream& Global()
{
    static Stream s;
    return s;
}

inline void Reset(const uint8_t* data, size_t size)
{
    auto& s = Global();
    std::lock_guard lock(s.mutex);
    s.data = data;
    s.size = size;
    s.pos = 0;
}

inline const VantlerApi* Table()
{
    static VantlerApi t = [] {
        VantlerApi v{};
        v.VtReadData = [](VT_HANDLE, void* buf, uint32_t* count, uint32_t) -> VT_BOOL {
            auto& s = Global();
            std::lock_guard lock(s.mutex);
            const size_t n = std::min<size_t>(*count, s.size - s.pos);
            if (n == 0) {
                errno = ECONNRESET;
                return 0;
            }
            std::memcpy(buf, s.data + s.pos, n);
            s.pos += n;
            *count = uint32_t(n);
            return 1;
        };
        v.VtWriteData = [](VT_HANDLE, const void*, uint32_t*, uint32_t) -> VT_BOOL { return 1; };
        v.VtFlushData = [](VT_HANDLE) {};
        v.VtCloseConnection = [](VT_HANDLE) {};
        return v;
    }();
    return &t;
}

}  // namespace memory_channel
