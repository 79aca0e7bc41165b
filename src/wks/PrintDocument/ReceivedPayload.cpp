/*
 * Grows one payload's storage. Reserve reallocates a heap block of the exact size up to
 * kHeapLimit, then moves the bytes once into an anonymous page-rounded mapping that mremap grows.
 * m_mapped tells the destructor and BytesTaken which kind of storage is held.
 */
#include "ReceivedPayload.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

size_t PageRounded(size_t n)
{
    // The page size is read once; with 4096-byte pages, 70000 rounds to 73728 (18 pages).
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (n + page - 1) / page * page;
}

}  // namespace

ReceivedPayload::~ReceivedPayload()
{
    if (m_mapped)
        munmap(m_base, m_capacity);
    else
        std::free(m_base);
}

std::shared_ptr<ReceivedPayload> ReceivedPayload::Of(std::span<const uint8_t> bytes)
{
    auto payload = std::make_shared<ReceivedPayload>();
    payload->Reserve(bytes.size());
    // An empty span reserves nothing, so data() stays null and the copy is skipped.
    if (!bytes.empty())
        std::memcpy(payload->data(), bytes.data(), bytes.size());
    payload->SetSize(bytes.size());
    return payload;
}

void ReceivedPayload::Reserve(size_t capacity)
{
    if (capacity <= m_capacity)
        return;
    if (!m_mapped && capacity <= kHeapLimit) {
        void* p = std::realloc(m_base, capacity);
        // A failed realloc leaves the old block held, so the payload keeps its bytes when this
        // throws.
        if (!p)
            throw std::bad_alloc();
        m_base = static_cast<uint8_t*>(p);
        m_capacity = capacity;
        return;
    }
    const size_t wanted = PageRounded(capacity);
    if (m_mapped) {
        void* p = mremap(m_base, m_capacity, wanted, MREMAP_MAYMOVE);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        m_base = static_cast<uint8_t*>(p);
        m_capacity = wanted;
        return;
    }
    // Past the heap's share: the bytes so far move once into a mapping, which grows in place from then on.
    void* p = mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    if (m_capacity != 0)
        std::memcpy(p, m_base, m_capacity);
    std::free(m_base);
    m_base = static_cast<uint8_t*>(p);
    m_capacity = wanted;
    m_mapped = true;
}

size_t ReceivedPayload::BytesTaken() const noexcept
{
    if (m_mapped)
        return m_capacity;
    // A heap block counts its usable size plus one size_t for the allocator's header, and no block
    // counts 0.
    return m_base ? malloc_usable_size(m_base) + sizeof(size_t) : 0;
}
