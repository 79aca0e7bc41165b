// The memory that decoded pages may take together, across every document of the process.
//
// A decode reserves its page's pixel bytes before it takes them; the reservation goes with the page
// bitmap and is given back when the bitmap goes. Reserve waits, in the order the requests came, until
// the bytes fit beside what is in use, or until its stop token is cancelled; TryReserve never waits and
// never passes a request that is waiting. A request larger than the whole limit fails at once: such a
// page can never be decoded. Resize changes a granted reservation without waiting (a decode that
// turned out larger than announced keeps its pixels; later requests wait the longer).
// Reservations may outlive the owner of the budget; all calls may come from any threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>

#include "platform/ImageDecoder.h"

class CPageBudget : public std::enable_shared_from_this<CPageBudget> {
public:
    // Room for a page of the largest size and the one decoded ahead of it.
    static constexpr uint64_t kDefaultLimit = 2 * ImageDecoder::kMaxPageBytes;

    class Reservation {
    public:
        Reservation() = default;
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&& other) noexcept;
        ~Reservation();
        uint64_t Bytes() const noexcept { return m_bytes; }
        void Resize(uint64_t bytes);
        void Release();

    private:
        friend class CPageBudget;
        std::shared_ptr<CPageBudget> m_budget;
        uint64_t m_bytes = 0;
    };

    enum class Result { Granted, TooLarge, Canceled, Busy };

    static std::shared_ptr<CPageBudget> Create(uint64_t limit) { return std::shared_ptr<CPageBudget>(new CPageBudget(limit)); }

    Result Reserve(uint64_t bytes, std::stop_token token, Reservation& out);
    Result TryReserve(uint64_t bytes, Reservation& out);

    uint64_t Limit() const noexcept { return m_limit; }
    uint64_t InUse() const;
    // Requests now waiting for room.
    size_t Waiting() const;

private:
    explicit CPageBudget(uint64_t limit) : m_limit(limit) {}
    void Give(uint64_t bytes);

    const uint64_t m_limit;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    uint64_t m_inUse = 0;
    uint64_t m_nextTicket = 0;
    std::deque<uint64_t> m_waiting;   // tickets of the waiting requests, first come first
};
