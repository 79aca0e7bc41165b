// Owner of one OS handle with a closing policy. On Linux the handles are file descriptors
// (eventfd, sockets, inotify, files) and only -1 means "none": descriptor 0 is a valid one.
#pragma once

#include <unistd.h>

#include <utility>

// Closing policy of descriptors: close unless the value is the invalid one.
struct common_destructor {
    using handle_type = int;
    static constexpr int invalid() noexcept { return -1; }
    static void close(int fd) noexcept
    {
        if (fd != invalid())
            ::close(fd);
    }
};

template <class H, class Policy>
class smart_handle {
public:
    smart_handle() noexcept : m_handle(Policy::invalid()) {}
    explicit smart_handle(H h) noexcept : m_handle(h) {}
    ~smart_handle() { Policy::close(m_handle); }

    smart_handle(const smart_handle&) = delete;
    smart_handle& operator=(const smart_handle&) = delete;
    smart_handle(smart_handle&& other) noexcept : m_handle(other.release()) {}
    smart_handle& operator=(smart_handle&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }

    H get() const noexcept { return m_handle; }
    bool valid() const noexcept { return m_handle != Policy::invalid(); }
    explicit operator bool() const noexcept { return valid(); }

    // Takes a new handle, closing the previous one first.
    void reset(H h = Policy::invalid()) noexcept
    {
        if (h == m_handle)
            return;
        H old = std::exchange(m_handle, h);
        Policy::close(old);
    }
    H release() noexcept { return std::exchange(m_handle, Policy::invalid()); }
    void swap(smart_handle& other) noexcept { std::swap(m_handle, other.m_handle); }

private:
    H m_handle;
};

using unique_fd = smart_handle<int, common_destructor>;
