// Producer-consumer byte queue: any thread Puts records without waiting for the consumer; one writer
// thread takes them out in order and passes each to the virtual Write. A derived class that writes
// records must call Flush (drain) in its own destructor, so the writer thread has ended before the
// derived part is gone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>

#include "BuffersList.h"
#include "platform/Event.h"

class CTransferBuffer {
public:
    CTransferBuffer();  // throws iqxlib::CIqxException
    virtual ~CTransferBuffer();
    CTransferBuffer(const CTransferBuffer&) = delete;
    CTransferBuffer& operator=(const CTransferBuffer&) = delete;

    // Called on the writer thread only, one record at a time, in Put order; `last` is true when the
    // queue was empty after this record was taken out. This class drops everything.
    virtual bool Write(const void* data, size_t count, bool last);
    // Queues one record; false when the buffer is closing (or memory ran out): the record is dropped.
    virtual bool Put(const void* data, size_t count);
    // Queues several records one after the other, with nothing of another producer between them, as that
    // many Puts would each (a record refused is dropped alone); false when any was refused.
    struct Record {
        const void* data;
        size_t count;
    };
    bool Put(std::initializer_list<Record> records);

    // discard: refuse new records and drop the queued ones. Otherwise wait until every record put before
    // has been written. Both then end the writer thread; later Puts return false.
    void Flush(bool discard);
    // Drops the queued records.
    void Clear();

    CBuffersList& Pool() noexcept { return *m_pool; }

private:
    bool PutLocked(CBuffersList& pool, const void* data, size_t count);
    int WriterThread();
    void StopWriter();

    std::mutex m_mutex;
    std::unique_ptr<CBuffersList> m_pool;
    iqxlib::Event m_data;
    bool m_dataSignalled = false;  // mirrors m_data under m_mutex, so Put sets it only when needed
    std::atomic<bool> m_closing{false};
    iqxlib::Event m_stop;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_inFlight{false};  // the writer holds a record it has taken out
    std::thread m_writer;
    std::atomic<bool> m_writerEnded{false};
    std::mutex m_writerMutex;  // serialises ending the writer thread
};
