// Pool of fixed-size blocks holding a queue of variable-length records, with an allocator thread that
// keeps a few free blocks ready. A record is a 64-bit native-order length followed by its bytes; the
// length never straddles two blocks, the bytes may straddle any number. Only CTransferBuffer uses it,
// always under the pool mutex (taken after the transfer buffer's own mutex). The consumer takes every
// queued record out at once (TakeAll) and reads them with no lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Event.h"

class CBuffersList {
public:
    static constexpr size_t kBlockSize = 0x7FFF;
    static constexpr unsigned kAllocationBatch = 3;
    static constexpr unsigned kFreeBlockLimit = 100;
    static constexpr size_t kLengthSize = sizeof(uint64_t);

    CBuffersList();  // throws iqxlib::CIqxException
    virtual ~CBuffersList();
    CBuffersList(const CBuffersList&) = delete;
    CBuffersList& operator=(const CBuffersList&) = delete;

    // Appends count new blocks to the free list; throws iqxlib::CIqxException when memory runs out.
    void AllocateBuffers(unsigned count);
    // Moves a free block to the end of the used list (allocating at once when none is free) and
    // starts writing at its offset 0.
    uint8_t* GetFreeBuffer();
    // Records taken out of the queue together, read in order by one thread without the pool mutex.
    class Batch {
    public:
        bool Empty() const noexcept { return AtEnd(); }
        // True when no record follows the last one read.
        bool AtEnd() const noexcept;
        // The next record's bytes and length, or nullptr when the batch is used up. They stay valid until
        // the next call: they lie in a block, or in `assembly` when they straddle blocks (bad_alloc when
        // it cannot grow).
        const uint8_t* Next(size_t* count, std::vector<uint8_t>& assembly);

    private:
        friend class CBuffersList;
        std::deque<uint8_t*> m_blocks;  // oldest first
        size_t m_index = 0;             // block being read
        size_t m_readOffset = 0;        // in that block
        size_t m_writeOffset = 0;       // end of the data in the last block
    };
    // Moves every queued record into `batch` (empty when none is queued); producers go on in a new block.
    void TakeAll(Batch& batch);
    // Recycles the blocks of a batch that was read.
    void GiveBack(Batch& batch);
    bool IsEmpty();
    // Drops every queued record; the blocks go back to the free list, or are freed when `free`.
    void Reset(bool free);

    std::recursive_mutex& Mutex() noexcept { return m_mutex; }
    size_t FreeBlockCount();

private:
    friend class CTransferBuffer;

    void Recycle();  // drops the first used block
    void Recycle(uint8_t* block);  // to the free list while it holds fewer than the limit, else freed
    int AllocateNewBuffersThread();
    // Makes sure `count` free blocks are ready, so a record can be stored without failing halfway.
    bool Reserve(size_t count);

    std::deque<uint8_t*> m_used;
    std::vector<uint8_t*> m_free;
    std::recursive_mutex m_mutex;
    size_t m_readOffset = 0;
    size_t m_writeOffset = 0;
    iqxlib::Event m_needMore;
    iqxlib::Event m_stop;
    std::thread m_allocator;
};
