#include "BuffersList.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "IqxException.h"

CBuffersList::CBuffersList()
{
    try {
        m_readBuffer.resize(kBlockSize);
    } catch (const std::bad_alloc&) {
        throw iqxlib::CIqxException(ENOMEM, "BuffersList", 38);
    }
    if (!m_needMore.Create(true, false))
        throw iqxlib::CIqxException("BuffersList", 42);
    AllocateBuffers(kAllocationBatch);
    if (!m_stop.Create(true, false)) {
        Reset(true);
        throw iqxlib::CIqxException("BuffersList", 50);
    }
    try {
        m_allocator = std::thread([this] { AllocateNewBuffersThread(); });
    } catch (const std::system_error& e) {
        Reset(true);
        for (uint8_t* b : m_free)
            std::free(b);
        throw iqxlib::CIqxException(static_cast<uint32_t>(e.code().value()), "BuffersList", 56,
                                    "error creating of AllocateNewBuffersThread()");
    }
}

CBuffersList::~CBuffersList()
{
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
        auto* block = static_cast<uint8_t*>(std::malloc(kBlockSize));
        if (!block)
            throw iqxlib::CIqxException(ENOMEM, "BuffersList", 93);
        std::lock_guard lock(m_mutex);
        try {
            m_free.push_back(block);
        } catch (const std::bad_alloc&) {
            std::free(block);
            throw iqxlib::CIqxException(ENOMEM, "BuffersList", 93);
        }
    }
}

bool CBuffersList::Reserve(size_t count)
{
    std::lock_guard lock(m_mutex);
    try {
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
    if (f - 1 < kAllocationBatch)
        m_needMore.Set();
    return block;
}

void CBuffersList::Recycle()
{
    uint8_t* block = m_used.front();
    m_used.pop_front();
    if (m_free.size() < kFreeBlockLimit) {
        try {
            m_free.push_back(block);
            return;
        } catch (const std::bad_alloc&) {
        }
    }
    std::free(block);
}

const uint8_t* CBuffersList::Read(size_t* count)
{
    std::lock_guard lock(m_mutex);
    *count = 0;
    if (m_used.empty())
        return nullptr;
    if (m_used.size() == 1 && m_readOffset == m_writeOffset) {
        Recycle();
        m_readOffset = m_writeOffset = 0;
        return nullptr;
    }
    if (kBlockSize - m_readOffset < kLengthSize) {
        Recycle();
        m_readOffset = 0;
        if (m_used.empty())
            return nullptr;
    }
    uint64_t length;
    std::memcpy(&length, m_used.front() + m_readOffset, kLengthSize);
    m_readOffset += kLengthSize;
    if (m_readBuffer.size() < length) {
        try {
            m_readBuffer.resize(length);
        } catch (const std::bad_alloc&) {
            std::vector<uint8_t>().swap(m_readBuffer);
            return nullptr;
        }
    }
    size_t copied = 0;
    while (copied < length) {
        size_t end = m_used.size() == 1 ? m_writeOffset : kBlockSize;
        size_t take = std::min<size_t>(length - copied, end - m_readOffset);
        std::memcpy(m_readBuffer.data() + copied, m_used.front() + m_readOffset, take);
        copied += take;
        m_readOffset += take;
        if (copied < length) {
            if (m_used.size() == 1)
                break;  // cannot happen: the writer stores a record whole under this mutex
            Recycle();
            m_readOffset = 0;
        }
    }
    if (m_used.size() == 1 && m_readOffset == m_writeOffset) {
        Recycle();
        m_readOffset = m_writeOffset = 0;
    } else if (kBlockSize - m_readOffset < kLengthSize) {
        Recycle();
        m_readOffset = 0;
    }
    *count = copied;
    return m_readBuffer.data();
}

bool CBuffersList::IsEmpty()
{
    std::lock_guard lock(m_mutex);
    return m_used.empty() || (m_used.size() == 1 && m_readOffset == m_writeOffset);
}

void CBuffersList::Reset(bool free)
{
    std::lock_guard lock(m_mutex);
    m_readOffset = m_writeOffset = 0;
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
        uint32_t r = iqxlib::WaitAny({m_needMore, m_stop}, iqxlib::INFINITE);
        if (r != iqxlib::WAIT_OBJECT_0 || m_stop.IsSet())
            return 0;
        m_needMore.Reset();
        try {
            AllocateBuffers(kAllocationBatch);
        } catch (const iqxlib::CIqxException&) {
            // Out of memory: producers allocate on demand (and drop their record when that fails too).
        }
        std::this_thread::yield();
    }
}
