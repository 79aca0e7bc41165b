#include "ReceivedPayload.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace {

size_t PageRounded(size_t n)
{
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (n + page - 1) / page * page;
}

}  // namespace

ReceivedPayload::~ReceivedPayload()
{
    if (m_base)
        munmap(m_base, m_capacity);
}

std::shared_ptr<ReceivedPayload> ReceivedPayload::Of(std::span<const uint8_t> bytes)
{
    auto payload = std::make_shared<ReceivedPayload>();
    payload->Reserve(bytes.size());
    if (!bytes.empty())
        std::memcpy(payload->data(), bytes.data(), bytes.size());
    payload->SetSize(bytes.size());
    return payload;
}

void ReceivedPayload::Reserve(size_t capacity)
{
    if (capacity <= m_capacity)
        return;
    const size_t wanted = PageRounded(capacity);
    void* p = m_base ? mremap(m_base, m_capacity, wanted, MREMAP_MAYMOVE)
                     : mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    m_base = static_cast<uint8_t*>(p);
    m_capacity = wanted;
}
