// Kernel-style events and a wait on several of them, over eventfd.
//
// An Event is manual-reset (stays signalled until Reset) or auto-reset (a successful wait consumes the
// signal, so exactly one waiter wakes). WaitAny waits on events and on any other pollable descriptor
// (inotify, sockets, signalfd) together and, like WaitForMultipleObjects, reports the lowest ready index.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

#include "SmartHandle.h"

namespace iqxlib {

inline constexpr uint32_t INFINITE = 0xFFFFFFFFu;
inline constexpr uint32_t WAIT_OBJECT_0 = 0;
inline constexpr uint32_t WAIT_TIMEOUT = 258;
inline constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;

class Event {
public:
    Event() = default;  // no descriptor until Create
    Event(Event&&) noexcept = default;
    Event& operator=(Event&&) noexcept = default;

    // Creates the descriptor; false (errno set) when the system refuses.
    bool Create(bool manualReset, bool initialState);
    void Close() noexcept { m_fd.reset(); }
    bool IsValid() const noexcept { return m_fd.valid(); }

    bool Set() noexcept;
    bool Reset() noexcept;
    // True when signalled, without consuming an auto-reset signal.
    bool IsSet() const noexcept;
    // WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED; consumes an auto-reset signal.
    uint32_t Wait(uint32_t timeoutMs) noexcept;

    int fd() const noexcept { return m_fd.get(); }
    bool IsManualReset() const noexcept { return m_manual; }

    // Consumes the signal of an auto-reset event; false when another waiter took it first.
    bool TryConsume() noexcept;
    // TickCount64 at the last Set, 0 before the first.
    uint64_t LastSetTick() const noexcept;

private:
    unique_fd m_fd;
    bool m_manual = true;
    alignas(8) uint64_t m_lastSet = 0;   // through std::atomic_ref: Set and its readers run on any thread
};

// One object of a wait: an event, or any descriptor that counts as signalled while it is readable.
struct WaitItem {
    WaitItem(Event& e) noexcept : fd(e.fd()), event(&e) {}  // NOLINT: implicit on purpose
    explicit WaitItem(int descriptor) noexcept : fd(descriptor), event(nullptr) {}
    int fd;
    Event* event;
};

// WAIT_OBJECT_0 + index of the lowest ready item, WAIT_TIMEOUT, or WAIT_FAILED (errno set).
uint32_t WaitAny(std::span<const WaitItem> items, uint32_t timeoutMs) noexcept;
inline uint32_t WaitAny(std::initializer_list<WaitItem> items, uint32_t timeoutMs) noexcept
{
    return WaitAny(std::span<const WaitItem>(items.begin(), items.size()), timeoutMs);
}

// Milliseconds of a monotonic clock (the tick count of the print client).
uint64_t TickCount64() noexcept;

}  // namespace iqxlib
