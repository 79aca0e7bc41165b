#include "TransferBuffer.h"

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
    if (m_closing.load(std::memory_order_relaxed))
        return false;
    constexpr size_t B = CBuffersList::kBlockSize, L = CBuffersList::kLengthSize;
    std::lock_guard lock(m_mutex);
    if (m_closing.load(std::memory_order_relaxed))
        return false;
    CBuffersList& pool = *m_pool;
    std::lock_guard poolLock(pool.Mutex());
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
    if (!m_dataSignalled) {
        m_dataSignalled = true;
        m_data.Set();
    }
    return true;
}

int CTransferBuffer::WriterThread()
{
    // Records are taken out in batches under one lock (up to kBatchBytes, always at least one record),
    // then written one by one with no lock held, so producers and the writer seldom meet on the mutex.
    constexpr size_t kBatchBytes = 64 * 1024;
    std::vector<uint8_t> copy;
    std::vector<std::pair<size_t, size_t>> records;  // offset in copy, length
    try {
        copy.reserve(8096);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    bool more = false;
    for (;;) {
        // While records remain, go on without a system call; the stop flag mirrors the stop event.
        if (!more || m_stopping.load(std::memory_order_acquire)) {
            uint32_t r = iqxlib::WaitAny({m_stop, m_data}, iqxlib::INFINITE);
            if (r == iqxlib::WAIT_OBJECT_0)
                break;
            if (r != iqxlib::WAIT_OBJECT_0 + 1) {
                std::this_thread::yield();
                continue;
            }
        }
        copy.clear();
        records.clear();
        {
            std::lock_guard lock(m_mutex);
            try {
                size_t length = 0;
                while (copy.size() < kBatchBytes) {
                    const uint8_t* record = m_pool->Read(&length);
                    if (!record)
                        break;
                    records.emplace_back(copy.size(), length);
                    copy.insert(copy.end(), record, record + length);
                }
            } catch (const std::bad_alloc&) {
                return -1;  // records stay queued
            }
            if (!records.empty())
                m_inFlight.store(true, std::memory_order_relaxed);
            more = !m_pool->IsEmpty();
            if (!more && m_dataSignalled) {
                m_dataSignalled = false;
                m_data.Reset();
            }
        }
        // Records taken out are always written, even when stop was asked meanwhile: a drain flush
        // waits for them (see Flush). Zero-length records are not passed on.
        for (size_t i = 0; i < records.size(); ++i) {
            if (records[i].second > 0)
                Write(copy.data() + records[i].first, records[i].second, !more && i + 1 == records.size());
        }
        if (!records.empty())
            m_inFlight.store(false, std::memory_order_release);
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
