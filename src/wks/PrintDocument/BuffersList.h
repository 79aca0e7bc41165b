// Pool of fixed-size blocks holding a queue of variable-length records, with an allocator thread that
// keeps a few free blocks ready. A record is a 64-bit native-order length followed by its bytes; the
// length never straddles two blocks, the bytes may straddle any number. Only CTransferBuffer uses it,
// always under the pool mutex (taken after the transfer buffer's own mutex).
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
    // The next record, assembled in the read buffer, or nullptr when none is queued.
    const uint8_t* Read(size_t* count);
    bool IsEmpty();
    // Drops every queued record; the blocks go back to the free list, or are freed when `free`.
    void Reset(bool free);

    std::recursive_mutex& Mutex() noexcept { return m_mutex; }
    size_t FreeBlockCount();

private:
    friend class CTransferBuffer;

    void Recycle();  // drops the first used block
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
    std::vector<uint8_t> m_readBuffer;
};
