/*
 * Keeps one shared count of reserved page bytes under a single mutex and hands out move-only
 * Reservation objects, which give their bytes back when they are released, assigned over or
 * destroyed. Reserve takes a ticket and waits on the condition variable until its ticket is first
 * in line and the bytes fit. TryReserve refuses whenever anyone is waiting. Every path that lowers
 * the count, or lets a waiter leave the line, notifies all waiters so that the new front of the
 * line checks again.
 */
#include "PageBudget.h"

#include <algorithm>
#include <utility>

// The moved-from reservation is left with no budget and zero bytes, so its destructor gives
// nothing back a second time.
CPageBudget::Reservation::Reservation(Reservation&& other) noexcept
    : m_budget(std::move(other.m_budget)), m_bytes(std::exchange(other.m_bytes, 0))
{
}

CPageBudget::Reservation& CPageBudget::Reservation::operator=(Reservation&& other) noexcept
{
    if (this != &other) {
        // This reservation's own bytes go back first; once the pointer is replaced they could no
        // longer be returned.
        Release();
        m_budget = std::move(other.m_budget);
        m_bytes = std::exchange(other.m_bytes, 0);
    }
    return *this;
}

CPageBudget::Reservation::~Reservation()
{
    Release();
}

void CPageBudget::Reservation::Release()
{
    if (m_budget)
        m_budget->Give(std::exchange(m_bytes, 0));
    m_budget.reset();
}

void CPageBudget::Reservation::Resize(uint64_t bytes)
{
    // A released or never-granted reservation has no budget, so resizing it changes nothing.
    if (!m_budget)
        return;
    {
        std::lock_guard lock(m_budget->m_mutex);
        m_budget->m_inUse = m_budget->m_inUse - m_bytes + bytes;
    }
    const bool shrunk = bytes < m_bytes;
    m_bytes = bytes;
    // Only shrinking can let a waiter in, so growth sends no notification. Example: resizing 10
    // bytes down to 4 lowers the in-use count by 6 and wakes the waiters.
    if (shrunk)
        m_budget->m_changed.notify_all();
}

void CPageBudget::Give(uint64_t bytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_inUse -= bytes;
    }
    m_changed.notify_all();
}

CPageBudget::Result CPageBudget::TryReserve(uint64_t bytes, Reservation& out)
{
    // Whatever out held before is given back even when the request then fails, so out never keeps
    // bytes from an earlier request.
    out.Release();
    if (bytes > m_limit)
        return Result::TooLarge;
    std::lock_guard lock(m_mutex);
    // Any waiting request makes this fail even when the bytes would fit, so small tries cannot
    // overtake the front of the line.
    if (!m_waiting.empty() || m_inUse + bytes > m_limit)
        return Result::Busy;
    m_inUse += bytes;
    out.m_budget = shared_from_this();
    out.m_bytes = bytes;
    return Result::Granted;
}

CPageBudget::Result CPageBudget::Reserve(uint64_t bytes, std::stop_token token, Reservation& out)
{
    out.Release();
    if (bytes > m_limit)
        return Result::TooLarge;
    std::unique_lock lock(m_mutex);
    const uint64_t ticket = m_nextTicket++;
    m_waiting.push_back(ticket);
    const bool granted =
        m_changed.wait(lock, token, [&] { return m_waiting.front() == ticket && m_inUse + bytes <= m_limit; });
    // Granted or given up, the request leaves the line, and the one behind it may now fit.
    m_waiting.erase(std::find(m_waiting.begin(), m_waiting.end(), ticket));
    if (granted)
        m_inUse += bytes;
    lock.unlock();
    // Notifying after the unlock wakes the waiters without the mutex still held.
    m_changed.notify_all();
    if (!granted)
        return Result::Canceled;
    out.m_budget = shared_from_this();
    out.m_bytes = bytes;
    return Result::Granted;
}

uint64_t CPageBudget::InUse() const
{
    std::lock_guard lock(m_mutex);
    return m_inUse;
}

size_t CPageBudget::Waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting.size();
}
