// One received page: its bytes go into a page file and through the page decoder's helper steps, run here
// in the fuzzer's process so that its coverage is seen: the header read, the early refusals, the decode
// into a page memory file. The decode must either give a bitmap that lies whole in the file or fail
// cleanly. The helper's data limit is what the fuzzer's memory limits stand for (fuzz/CMakeLists.txt).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/ImageDecoder.h"
#include "platform/PageDecodeHelper.h"
#include "platform/PageDecodeProcess.h"

#if defined(FUZZ_REPLAY) && defined(__SANITIZE_ADDRESS__)
// An allocation past the data limit fails (null), as it does in the helper, rather than ending the replay.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif
#if defined(FUZZ_REPLAY) && defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

char g_dir[] = "/tmp/fuzz-page-XXXXXX";

void RemoveDir()
{
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
}

// One page file per process, in a folder of its own that goes at exit.
const std::string& PagePath()
{
    static const std::string path = [] {
        if (::mkdtemp(g_dir) == nullptr)
            std::abort();
        std::atexit(RemoveDir);
        return std::string(g_dir) + "/001.dat";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = PagePath();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);

    // A printer whose largest paper is A4 and whose finest resolution is 600 dpi.
    constexpr uint64_t kPageBound = ImageDecoder::PageBytes(2100, 2970, 600, 600);
    namespace helper = ImageDecoder::DecodeHelper;
    ImageDecoder::PageImageReader reader(path, kPageBound);
    helper::BoundQtAllocations(kPageBound);
#ifdef FUZZ_REPLAY
    // Without the fuzzer's limits the page's steps run under the data limits the helper has for them: the
    // header under the allowance alone (a PNG of 96 bytes made libpng take 1.7 GB without it).
    rlimit before{};
    ::getrlimit(RLIMIT_DATA, &before);
    const uint64_t base = helper::StatusKiB("self", "VmData") * 1024;
    auto LimitData = [&](uint64_t bytes) {
        rlimit page = before;
        page.rlim_cur = std::min<rlim_t>(before.rlim_max, rlim_t(bytes));
        if (::setrlimit(RLIMIT_DATA, &page) != 0)
            std::abort();
    };
    LimitData(base + ImageDecoder::kDecodeAllowance);
    struct Restore {
        const rlimit& limit;
        ~Restore() { ::setrlimit(RLIMIT_DATA, &limit); }
    } restore{before};
#endif
    const helper::HeaderReply header = helper::ReadHeader(reader);
    // The reader's early refusals, as the print client makes them before the helper may decode.
    if (header.openResult != ImageDecoder::S_OK || !header.sized || header.decodeBytes == 0 || header.decodeBytes > kPageBound)
        return 0;
    const uint64_t pixelBytes = helper::PixelFileBytes(header.decodeBytes);
    const int fd = ::memfd_create("fuzz-page", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, off_t(pixelBytes)) != 0)
        std::abort();
#ifdef FUZZ_REPLAY
    // The decode's limit: what the helper may take for this page.
    const uint64_t delivered = helper::DeliveredBytes(header.bitsPerPixel, header.width, header.height);
    LimitData(base + helper::DecodeDataBytes(header.decodeBytes, delivered));
#endif
    {
        const helper::PixelWindow window(fd, size_t(pixelBytes));
        ImageDecoder::Frame frame;
        const helper::FrameReply reply = helper::DecodeInto(reader, window, frame);
        if (reply.result == ImageDecoder::S_OK) {
            if (!helper::Sound(reply, pixelBytes))
                std::abort();
            // Every byte of the pixel memory the description announces must be readable.
            const uint8_t* first = window.Base() + reply.offset;
            const uint8_t* last = first + uint64_t(reply.stride) * reply.height - 1;
            volatile uint8_t sink = *first ^ *last;
            (void)sink;
        }
    }
    ::close(fd);
    return 0;
}
