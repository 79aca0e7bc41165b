// A channel library table over socketpairs, for protocol tests without the loopback library: each
// connection handle is one end of a socketpair, the test holds the other end. Reads and writes keep
// the library's contract (all bytes or fail; at the end of the stream after k > 0 bytes, success
// with k). Handle values may be reused on purpose (a Peer with a given value). The Peer owns both
// descriptors; it must outlive every call on its handle.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/ChannelLibrary.h"

namespace fake_channel {

struct State {
    std::mutex mutex;
    std::map<uintptr_t, int> fds;  // handle -> client end
    std::map<int, int> reading;    // client end -> reads bound to it and not yet returned
    std::condition_variable readStarted;
    uintptr_t next = 0x1000;
    int writes = 0;                // VtWriteData calls
    int failWritesAfter = -1;      // >= 0: writes after that many calls fail with EPIPE
};

inline State& Global()
{
    static State s;
    return s;
}

inline int FdOf(VT_HANDLE h)
{
    auto& s = Global();
    std::lock_guard lock(s.mutex);
    auto it = s.fds.find(reinterpret_cast<uintptr_t>(h));
    return it == s.fds.end() ? -1 : it->second;
}

// Marks a read as bound to its client end from the handle lookup until it returns, so a test can
// wait until the client reads a connection before it reuses the connection's handle value.
class ReadInProgress {
public:
    explicit ReadInProgress(VT_HANDLE h)
    {
        auto& s = Global();
        std::lock_guard lock(s.mutex);
        auto it = s.fds.find(reinterpret_cast<uintptr_t>(h));
        if (it == s.fds.end())
            return;
        fd = it->second;
        ++s.reading[fd];
        s.readStarted.notify_all();
    }
    ~ReadInProgress()
    {
        if (fd < 0)
            return;
        auto& s = Global();
        std::lock_guard lock(s.mutex);
        if (--s.reading[fd] == 0)
            s.reading.erase(fd);
    }
    ReadInProgress(const ReadInProgress&) = delete;
    ReadInProgress& operator=(const ReadInProgress&) = delete;

    int fd = -1;
};

inline VT_BOOL Read(VT_HANDLE h, void* buf, uint32_t* count, uint32_t)
{
    ReadInProgress read(h);
    int fd = read.fd;
    if (fd < 0) {
        errno = ECONNABORTED;
        return 0;
    }
    uint32_t got = 0;
    while (got < *count) {
        ssize_t n = ::recv(fd, static_cast<char*>(buf) + got, *count - got, 0);
        if (n > 0) {
            got += uint32_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (got == 0) {
            errno = n == 0 ? ECONNRESET : errno;
            return 0;
        }
        break;
    }
    *count = got;
    return 1;
}

inline VT_BOOL Write(VT_HANDLE h, const void* buf, uint32_t* count, uint32_t)
{
    auto& s = Global();
    {
        std::lock_guard lock(s.mutex);
        int call = s.writes++;
        if (s.failWritesAfter >= 0 && call >= s.failWritesAfter) {
            errno = EPIPE;
            return 0;
        }
    }
    int fd = FdOf(h);
    if (fd < 0) {
        errno = EPIPE;
        return 0;
    }
    uint32_t sent = 0;
    while (sent < *count) {
        ssize_t n = ::send(fd, static_cast<const char*>(buf) + sent, *count - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *count = sent;
            return 0;
        }
        sent += uint32_t(n);
    }
    return 1;
}

inline void Close(VT_HANDLE h)
{
    auto& s = Global();
    std::lock_guard lock(s.mutex);
    auto it = s.fds.find(reinterpret_cast<uintptr_t>(h));
    if (it == s.fds.end())
        return;
    // A read blocked on the descriptor returns; the Peer closes it.
    ::shutdown(it->second, SHUT_RDWR);
    s.fds.erase(it);
}

inline const VantlerApi* Table()
{
    static VantlerApi t = [] {
        VantlerApi v{};
        v.VtReadData = &Read;
        v.VtWriteData = &Write;
        v.VtFlushData = [](VT_HANDLE) {};
        v.VtCloseConnection = &Close;
        return v;
    }();
    return &t;
}

// The test's end of one connection.
class Peer {
public:
    // A new connection; `handle` 0 takes the next free value.
    explicit Peer(uintptr_t handle = 0)
    {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
            return;
        auto& s = Global();
        std::lock_guard lock(s.mutex);
        m_handle = handle ? handle : s.next++;
        s.fds[m_handle] = sv[0];
        m_clientFd = sv[0];
        m_fd = sv[1];
    }
    ~Peer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        auto& s = Global();
        {
            std::lock_guard lock(s.mutex);
            auto it = s.fds.find(m_handle);
            if (it != s.fds.end() && it->second == m_clientFd)
                s.fds.erase(it);
        }
        if (m_clientFd >= 0)
            ::close(m_clientFd);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    VT_HANDLE Handle() const { return reinterpret_cast<VT_HANDLE>(m_handle); }

    bool Send(const std::vector<uint8_t>& bytes)
    {
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Exactly n bytes within the time, or nothing.
    std::optional<std::vector<uint8_t>> Recv(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::vector<uint8_t> out(n);
        size_t got = 0;
        auto end = std::chrono::steady_clock::now() + timeout;
        while (got < n) {
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            pollfd p{m_fd, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, left) <= 0)
                return std::nullopt;
            ssize_t r = ::recv(m_fd, out.data() + got, n - got, 0);
            if (r <= 0)
                return std::nullopt;
            got += size_t(r);
        }
        return out;
    }
    // The client closed its end (end of stream) within the time; bytes before it are dropped.
    bool ExpectClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        auto end = std::chrono::steady_clock::now() + timeout;
        char buf[256];
        for (;;) {
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            pollfd p{m_fd, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, left) <= 0)
                return false;
            ssize_t r = ::recv(m_fd, buf, sizeof buf, 0);
            if (r <= 0)
                return true;
        }
    }
    // The client is in a read of this connection (its handle resolved to it) within the time.
    bool WaitReading(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        auto& s = Global();
        std::unique_lock lock(s.mutex);
        return s.readStarted.wait_for(lock, timeout, [&] { return s.reading.count(m_clientFd) != 0; });
    }
    // Nothing arrives within the window.
    bool Silent(std::chrono::milliseconds window)
    {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, int(window.count())) == 0;
    }
    // Half-closes our end: the client reads the end of the stream.
    void ShutdownWrite() { ::shutdown(m_fd, SHUT_WR); }
    // Breaks the client's end as a local close would, even after its handle value was reused.
    void BreakClientEnd() { ::shutdown(m_clientFd, SHUT_RDWR); }
    void CloseOurEnd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    uintptr_t m_handle = 0;
    int m_fd = -1;
    int m_clientFd = -1;
};

inline std::vector<uint8_t> Header(uint32_t cmd, uint8_t status, uint32_t size)
{
    return {uint8_t(cmd), uint8_t(cmd >> 8), uint8_t(cmd >> 16), uint8_t(cmd >> 24), status,
            uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
}

// A peer's negotiation body.
inline std::vector<uint8_t> NegotiateBody(uint32_t version, uint32_t flags, const char* text = "2.0.0")
{
    std::vector<uint8_t> b(40, 0);
    for (int i = 0; i < 4; ++i) {
        b[size_t(i)] = uint8_t(version >> (8 * i));
        b[size_t(36 + i)] = uint8_t(flags >> (8 * i));
    }
    std::memcpy(b.data() + 4, text, std::min<size_t>(32, std::strlen(text)));
    return b;
}

}  // namespace fake_channel
