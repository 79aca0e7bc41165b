#include "TransferBuffer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>
#include <vector>

#include "IqxException.h"

CTransferBuffer::CTransferBuffer()
{
    try {
        m_pool = std::make_unique<CBuffersList>();
    } catch (const std::bad_alloc&) {
        throw iqxlib::CIqxException(ENOMEM, "TransferBuffer", 25);
    }
    if (!m_data.Create(true, false))
        throw iqxlib::CIqxException("TransferBuffer", 35);
    if (!m_stop.Create(true, false))
        throw iqxlib::CIqxException("TransferBuffer", 48);
    try {
        m_writer = std::thread([this] {
            WriterThread();
            m_writerEnded.store(true);
        });
    } catch (const std::system_error& e) {
        throw iqxlib::CIqxException(static_cast<uint32_t>(e.code().value()), "TransferBuffer", 54);
    }
}

CTransferBuffer::~CTransferBuffer()
{
    m_closing.store(true);
    Clear();
    StopWriter();
}

bool CTransferBuffer::Write(const void*, size_t, bool)
{
    return false;
}

bool CTransferBuffer::Put(const void* data, size_t count)
{
    return Put({Record{data, count}});
}

bool CTransferBuffer::Put(std::initializer_list<Record> records)
{
    if (m_closing.load(std::memory_order_relaxed))
        return false;
    std::lock_guard lock(m_mutex);
    if (m_closing.load(std::memory_order_relaxed))
        return false;
    bool all = true;
    {
        CBuffersList& pool = *m_pool;
        std::lock_guard poolLock(pool.Mutex());
        for (const Record& r : records)
            all = PutLocked(pool, r.data, r.count) && all;
    }
    // The writer resets the event only once it finds the queue empty, so while it is busy no Put
    // makes a system call.
    if (!m_dataSignalled) {
        m_dataSignalled = true;
        m_data.Set();
    }
    return all;
}

bool CTransferBuffer::PutLocked(CBuffersList& pool, const void* data, size_t count)
{
    constexpr size_t B = CBuffersList::kBlockSize, L = CBuffersList::kLengthSize;
    try {
        // Blocks this record needs beyond the current one, reserved first so that running out of
        // memory drops the whole record instead of leaving half of it queued.
        size_t offset = pool.m_writeOffset;
        size_t need = 0;
        if (pool.m_used.empty() || B - offset < L) {
            need = 1;
            offset = 0;
        }
        offset += L;
        if (count > B - offset)
            need += (count - (B - offset) + B - 1) / B;
        if (need && !pool.Reserve(need))
            return false;

        if (pool.m_used.empty() || B - pool.m_writeOffset < L)
            pool.GetFreeBuffer();
        uint64_t length = count;
        std::memcpy(pool.m_used.back() + pool.m_writeOffset, &length, L);
        pool.m_writeOffset += L;
        const auto* src = static_cast<const uint8_t*>(data);
        size_t left = count;
        while (left) {
            if (pool.m_writeOffset == B)
                pool.GetFreeBuffer();
            size_t take = std::min(left, B - pool.m_writeOffset);
            std::memcpy(pool.m_used.back() + pool.m_writeOffset, src, take);
            pool.m_writeOffset += take;
            src += take;
            left -= take;
        }
    } catch (...) {
        return false;
    }
    return true;
}

int CTransferBuffer::WriterThread()
{
    // Each pass takes every queued record out at once (a swap of block lists under the locks) and
    // writes them with no lock held, so producers and the writer seldom meet on the mutex. After a
    // small batch the writer pauses briefly before it looks again, so that under steady logging the
    // records gather into large writes and the producers never need to wake it.
    constexpr size_t kSmallBatchBytes = 64 * 1024;
    constexpr uint32_t kPauseMs = 1;
    std::vector<uint8_t> assembly;  // records that straddle blocks, put together
    try {
        assembly.reserve(8096);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    CBuffersList::Batch batch;
    bool more = false;  // the last pass found records: look again without waiting for the event
    for (;;) {
        if (!more || m_stopping.load(std::memory_order_acquire)) {
            uint32_t r = iqxlib::WaitAny({m_stop, m_data}, iqxlib::INFINITE);
            if (r == iqxlib::WAIT_OBJECT_0)
                break;
            if (r != iqxlib::WAIT_OBJECT_0 + 1) {
                std::this_thread::yield();
                continue;
            }
        }
        {
            std::lock_guard lock(m_mutex);
            m_pool->TakeAll(batch);
            more = !batch.Empty();
            if (more) {
                m_inFlight.store(true, std::memory_order_relaxed);
            } else if (m_dataSignalled) {
                m_dataSignalled = false;
                m_data.Reset();
            }
        }
        if (!more)
            continue;
        // Records taken out are always written, even when stop was asked meanwhile: a drain flush
        // waits for them (see Flush). Zero-length records are not passed on.
        size_t bytes = 0;
        bool failed = false;
        try {
            size_t count = 0;
            while (const uint8_t* record = batch.Next(&count, assembly)) {
                bytes += count;
                if (count > 0)
                    Write(record, count, batch.AtEnd());
            }
        } catch (const std::bad_alloc&) {
            // A record could not be put together: the thread ends; the rest of this batch is lost and
            // the records queued since stay queued.
            failed = true;
        }
        m_pool->GiveBack(batch);
        m_inFlight.store(false, std::memory_order_release);
        if (failed)
            return -1;
        if (bytes < kSmallBatchBytes && m_stop.Wait(kPauseMs) == iqxlib::WAIT_OBJECT_0)
            break;
    }
    return 0;
}

void CTransferBuffer::Clear()
{
    std::lock_guard lock(m_mutex);
    m_pool->Reset(true);
    if (m_dataSignalled) {
        m_dataSignalled = false;
        m_data.Reset();
    }
}

void CTransferBuffer::Flush(bool discard)
{
    if (discard) {
        m_closing.store(true);
        Clear();
    } else {
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_pool->IsEmpty() && !m_inFlight.load(std::memory_order_acquire)) {
                    // Nothing would write a later record any more: refuse it rather than lose it.
                    m_closing.store(true);
                    break;
                }
            }
            if (m_writerEnded.load())
                break;  // writer gone (out of memory): nothing more can be written
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    StopWriter();
}

void CTransferBuffer::StopWriter()
{
    std::lock_guard lock(m_writerMutex);
    m_stopping.store(true, std::memory_order_release);
    m_stop.Set();
    if (m_writer.joinable())
        m_writer.join();
}
