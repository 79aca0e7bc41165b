/*
 * Win32-style events and waits built on eventfd and poll. An Event counts as signalled while its
 * counter is non-zero. Set adds 1, Reset and TryConsume read the counter back to zero, and IsSet
 * polls without consuming. WaitAny polls a list of descriptors and claims an auto-reset Event's
 * signal with TryConsume, so only one waiter wins it; manual-reset events stay signalled.
 */
#include "platform/Event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "SanitizerSync.h"

namespace iqxlib {

bool Event::Create(bool manualReset, bool initialState)
{
    int fd = ::eventfd(initialState ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0)
        return false;
    m_fd.reset(fd);
    m_manual = manualReset;
    return true;
}

bool Event::Set() noexcept
{
    // A manual-reset event is seen through poll, which ThreadSanitizer does not take as ordering.
    sanitizer_sync::Publish(this);
    // Stored with relaxed order: LastSetTick only gives a timestamp and orders nothing.
    std::atomic_ref<uint64_t>(m_lastSet).store(TickCount64(), std::memory_order_relaxed);
    uint64_t one = 1;
    for (;;) {
        if (::write(m_fd.get(), &one, sizeof one) == sizeof one)
            return true;
        if (errno == EINTR)
            continue;
        // EAGAIN: the counter is saturated, which still means signalled.
        return errno == EAGAIN;
    }
}

bool Event::Reset() noexcept
{
    uint64_t value;
    for (;;) {
        // EAGAIN means the counter was already zero, which counts as reset.
        if (::read(m_fd.get(), &value, sizeof value) == sizeof value || errno == EAGAIN)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// One read takes the whole counter, so several Sets before a wait release a single waiter. It
// returns false on EAGAIN when another waiter took the signal first.
bool Event::TryConsume() noexcept
{
    uint64_t value;
    for (;;) {
        if (::read(m_fd.get(), &value, sizeof value) == sizeof value)
            return true;
        if (errno != EINTR)
            return false;
    }
}

bool Event::IsSet() const noexcept
{
    pollfd p{m_fd.get(), POLLIN, 0};
    for (;;) {
        int r = ::poll(&p, 1, 0);
        if (r >= 0) {
            const bool set = r == 1 && (p.revents & POLLIN);
            if (set)
                sanitizer_sync::TakeOver(this);
            return set;
        }
        if (errno != EINTR)
            return false;
    }
}

uint32_t Event::Wait(uint32_t timeoutMs) noexcept
{
    return WaitAny({*this}, timeoutMs);
}

uint64_t Event::LastSetTick() const noexcept
{
    return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(m_lastSet)).load(std::memory_order_relaxed);
}

uint64_t TickCount64() noexcept
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Milliseconds on the monotonic clock; 5 s and 250000000 ns give 5250.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint32_t WaitAny(std::span<const WaitItem> items, uint32_t timeoutMs) noexcept
{
    if (items.empty()) {
        errno = EINVAL;
        return WAIT_FAILED;
    }
    for (const WaitItem& item : items) {
        if (item.fd < 0) {
            errno = EBADF;  // poll would silently skip it
            return WAIT_FAILED;
        }
    }
    // Up to eight items live on the stack, and larger lists use a heap array.
    pollfd stackFds[8];
    std::vector<pollfd> heapFds;
    pollfd* fds = stackFds;
    if (items.size() > std::size(stackFds)) {
        heapFds.resize(items.size());
        fds = heapFds.data();
    }
    // The deadline is fixed once, and each pass waits only for the time left. With a 100 ms
    // timeout and an auto-reset signal lost to another waiter at 40 ms, the next poll waits 60 ms.
    const uint64_t deadline = timeoutMs == INFINITE ? 0 : TickCount64() + timeoutMs;
    for (;;) {
        for (size_t i = 0; i < items.size(); ++i)
            fds[i] = pollfd{items[i].fd, POLLIN, 0};
        int wait = -1;
        if (timeoutMs != INFINITE) {
            uint64_t now = TickCount64();
            wait = now >= deadline ? 0 : static_cast<int>(deadline - now);
        }
        int r = ::poll(fds, items.size(), wait);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return WAIT_FAILED;
        }
        for (size_t i = 0; i < items.size(); ++i) {
            if (fds[i].revents & POLLNVAL) {
                errno = EBADF;
                return WAIT_FAILED;
            }
            // POLLHUP and POLLERR count as ready, so a plain descriptor that hung up ends the
            // wait. Items are checked in order, so the lowest ready index is returned.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const Event* e = items[i].event;
            // An auto-reset signal may have been taken by another waiter since poll: try the next one.
            if (e && !e->IsManualReset() && !items[i].event->TryConsume())
                continue;
            if (e)
                sanitizer_sync::TakeOver(e);
            return WAIT_OBJECT_0 + static_cast<uint32_t>(i);
        }
        // When poll reported readiness but other waiters took every auto-reset signal, the loop
        // polls again with the time that is left.
        if (r == 0 && timeoutMs != INFINITE && TickCount64() >= deadline)
            return WAIT_TIMEOUT;
    }
}

}  // namespace iqxlib
