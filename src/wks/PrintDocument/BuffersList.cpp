/*
 * Producers take blocks with GetFreeBuffer and write records at the end of the used list. The
 * consumer moves the whole used list into a Batch with TakeAll, reads it with Next without the
 * mutex, and returns its blocks with GiveBack. Returned blocks go back to a free list capped at
 * kFreeBlockLimit. When fewer than kAllocationBatch blocks stay free, m_needMore wakes the
 * allocator thread to add a batch. Methods that touch the lists take the recursive mutex, so they
 * can nest; the two Recycle overloads rely on their caller already holding it.
 */
#include "BuffersList.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "IqxException.h"

CBuffersList::CBuffersList()
{
    if (!m_needMore.Create(true, false))
        throw iqxlib::CIqxException("BuffersList", 42);
    AllocateBuffers(kAllocationBatch);
    if (!m_stop.Create(true, false)) {
        Reset(true);
        throw iqxlib::CIqxException("BuffersList", 50);
    }
    try {
        // The thread is started last, once both events it waits on exist.
        m_allocator = std::thread([this] { AllocateNewBuffersThread(); });
    } catch (const std::system_error& e) {
        // A throwing constructor runs no destructor, so the blocks allocated above are freed here.
        Reset(true);
        for (uint8_t* b : m_free)
            std::free(b);
        throw iqxlib::CIqxException(static_cast<uint32_t>(e.code().value()), "BuffersList", 56,
                                    "error creating of AllocateNewBuffersThread()");
    }
}

CBuffersList::~CBuffersList()
{
    // Stop is signalled and the thread joined before the lists are freed, so the allocator cannot
    // push into m_free while it is being emptied.
    m_stop.Set();
    if (m_allocator.joinable())
        m_allocator.join();
    std::lock_guard lock(m_mutex);
    Reset(true);
    for (uint8_t* b : m_free)
        std::free(b);
    m_free.clear();
}

void CBuffersList::AllocateBuffers(unsigned count)
{
    for (unsigned i = 0; i < count; ++i) {
        // The lock is taken per block, so when memory runs out midway, the blocks already added
        // stay on the free list.
        auto* block = static_cast<uint8_t*>(std::malloc(kBlockSize));
        if (!block)
            throw iqxlib::CIqxException(ENOMEM, "BuffersList", 93);
        std::lock_guard lock(m_mutex);
        try {
            m_free.push_back(block);
        } catch (const std::bad_alloc&) {
            // The block is released when the list cannot grow, so it is not lost.
            std::free(block);
            throw iqxlib::CIqxException(ENOMEM, "BuffersList", 93);
        }
    }
}

bool CBuffersList::Reserve(size_t count)
{
    std::lock_guard lock(m_mutex);
    try {
        // Allocates in batches of three and may overshoot: for count 5 with 1 free, the free list
        // goes to 4 and then to 7.
        while (m_free.size() < count)
            AllocateBuffers(kAllocationBatch);
    } catch (const iqxlib::CIqxException&) {
        return false;
    }
    return true;
}

uint8_t* CBuffersList::GetFreeBuffer()
{
    std::lock_guard lock(m_mutex);
    if (m_free.empty())
        AllocateBuffers(kAllocationBatch);
    size_t f = m_free.size();
    uint8_t* block = m_free.back();
    m_used.push_back(block);
    m_free.pop_back();
    m_writeOffset = 0;
    // f is the count before the pop and is at least 1, because the allocation above either added
    // blocks or threw. With f = 3, two blocks remain, which is below 3, so the allocator is woken.
    if (f - 1 < kAllocationBatch)
        m_needMore.Set();
    return block;
}

void CBuffersList::Recycle()
{
    // Precondition: m_used is not empty and the caller holds m_mutex.
    uint8_t* block = m_used.front();
    m_used.pop_front();
    Recycle(block);
}

void CBuffersList::Recycle(uint8_t* block)
{
    // At most 100 blocks are kept. A block over the cap, or one whose push fails, goes back to the
    // heap.
    if (m_free.size() < kFreeBlockLimit) {
        try {
            m_free.push_back(block);
            return;
        } catch (const std::bad_alloc&) {
        }
    }
    std::free(block);
}

void CBuffersList::TakeAll(Batch& batch)
{
    std::lock_guard lock(m_mutex);
    // With nothing to read, the single drained block is recycled so the next write starts on a
    // fresh block; the batch is left as it was.
    if (IsEmpty()) {
        Reset(false);
        return;
    }
    // After the swap, m_used holds whatever the batch held, which is nothing once it was given
    // back, so producers' next write takes a new block.
    batch.m_blocks.swap(m_used);
    batch.m_index = 0;
    batch.m_readOffset = m_readOffset;
    batch.m_writeOffset = m_writeOffset;
    m_readOffset = m_writeOffset = 0;
}

void CBuffersList::GiveBack(Batch& batch)
{
    std::lock_guard lock(m_mutex);
    for (uint8_t* block : batch.m_blocks)
        Recycle(block);
    batch.m_blocks.clear();
    batch.m_index = batch.m_readOffset = batch.m_writeOffset = 0;
}

bool CBuffersList::Batch::AtEnd() const noexcept
{
    // A non-last block with room for a length holds one; fewer bytes than that are skipped.
    for (size_t i = m_index, offset = m_readOffset; i < m_blocks.size(); ++i, offset = 0) {
        if (i + 1 == m_blocks.size())
            return offset >= m_writeOffset;
        // For example, offset 32760 in a 32767-byte block leaves 7 bytes, fewer than a length
        // needs, so that tail is skipped.
        if (kBlockSize - offset >= kLengthSize)
            return false;
    }
    return true;
}

const uint8_t* CBuffersList::Batch::Next(size_t* count, std::vector<uint8_t>& assembly)
{
    *count = 0;
    // Uses the same skip rule as AtEnd, so the two agree on where the next record starts.
    for (;; ++m_index, m_readOffset = 0) {
        if (m_index >= m_blocks.size())
            return nullptr;
        if (m_index + 1 == m_blocks.size()) {
            if (m_readOffset >= m_writeOffset)
                return nullptr;
            break;
        }
        if (kBlockSize - m_readOffset >= kLengthSize)
            break;
    }
    auto end = [this](size_t i) { return i + 1 == m_blocks.size() ? m_writeOffset : kBlockSize; };
    uint64_t length;
    std::memcpy(&length, m_blocks[m_index] + m_readOffset, kLengthSize);
    m_readOffset += kLengthSize;
    // A record that lies whole in one block is returned in place without copying. A zero-length
    // record returns a non-null pointer with count 0, so only nullptr means the end.
    if (length <= end(m_index) - m_readOffset) {
        const uint8_t* bytes = m_blocks[m_index] + m_readOffset;
        m_readOffset += length;
        *count = length;
        return bytes;
    }
    // assembly only grows. Example: length 100 with 67 bytes left in the block copies 67, then 33
    // from offset 0 of the next block.
    if (assembly.size() < length)
        assembly.resize(length);
    size_t copied = 0;
    while (copied < length) {
        size_t take = std::min<size_t>(length - copied, end(m_index) - m_readOffset);
        std::memcpy(assembly.data() + copied, m_blocks[m_index] + m_readOffset, take);
        copied += take;
        m_readOffset += take;
        if (copied < length) {
            if (m_index + 1 == m_blocks.size())
                break;  // cannot happen: a record is stored whole under the pool mutex
            ++m_index;
            m_readOffset = 0;
        }
    }
    *count = copied;
    return assembly.data();
}

bool CBuffersList::IsEmpty()
{
    std::lock_guard lock(m_mutex);
    // A single used block that has been read up to its write offset counts as empty.
    return m_used.empty() || (m_used.size() == 1 && m_readOffset == m_writeOffset);
}

void CBuffersList::Reset(bool free)
{
    std::lock_guard lock(m_mutex);
    m_readOffset = m_writeOffset = 0;
    // free releases blocks to the heap (destructor and failure paths); otherwise they go through
    // Recycle and the free-list cap.
    while (!m_used.empty()) {
        if (free) {
            std::free(m_used.front());
            m_used.pop_front();
        } else {
            Recycle();
        }
    }
}

size_t CBuffersList::FreeBlockCount()
{
    std::lock_guard lock(m_mutex);
    return m_free.size();
}

int CBuffersList::AllocateNewBuffersThread()
{
    for (;;) {
        // m_needMore is index 0. A stop, a failed wait, or both events set at once (caught by
        // IsSet) ends the thread.
        uint32_t r = iqxlib::WaitAny({m_needMore, m_stop}, iqxlib::INFINITE);
        if (r != iqxlib::WAIT_OBJECT_0 || m_stop.IsSet())
            return 0;
        // Reset before allocating, so a request that arrives during the allocation triggers
        // another round.
        m_needMore.Reset();
        try {
            AllocateBuffers(kAllocationBatch);
        } catch (const iqxlib::CIqxException&) {
            // Out of memory: producers allocate on demand (and drop their record when that fails too).
        }
        std::this_thread::yield();
    }
}
