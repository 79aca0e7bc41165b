// Scoped lock over any Lockable (std::mutex, std::recursive_mutex ...). The held flag lets a caller
// release early; the destructor then does nothing. One locker object is used by one thread.
#pragma once

#include <atomic>

namespace iqxlib {

template <class Lockable>
class __auto_locker {
public:
    explicit __auto_locker(Lockable& object) noexcept : m_object(&object) {}
    ~__auto_locker() { Unlock(); }

    __auto_locker(const __auto_locker&) = delete;
    __auto_locker& operator=(const __auto_locker&) = delete;

    void Lock()
    {
        if (m_held.load(std::memory_order_relaxed))
            return;
        m_object->lock();
        m_held.store(1, std::memory_order_relaxed);
    }

    void Unlock()
    {
        if (!m_held.load(std::memory_order_relaxed))
            return;
        m_object->unlock();
        m_held.store(0, std::memory_order_relaxed);
    }

    bool IsHeld() const noexcept { return m_held.load(std::memory_order_relaxed) != 0; }

private:
    std::atomic<int> m_held{0};
    Lockable* m_object;
};

}  // namespace iqxlib
