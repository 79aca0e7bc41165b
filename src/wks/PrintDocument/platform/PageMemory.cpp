#include "platform/PageMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <utility>

PageMemory::PageMemory(PageMemory&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0))
{
}

PageMemory& PageMemory::operator=(PageMemory&& other) noexcept
{
    if (this != &other) {
        Release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

bool PageMemory::Reserve(size_t bytes) noexcept
{
    if (m_data && m_size >= bytes)
        return true;
    Release();
    if (bytes == 0)
        return false;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return false;
    m_data = static_cast<uint8_t*>(p);
    m_size = bytes;
    return true;
}

void PageMemory::Shrink(size_t bytes) noexcept
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t keep = (bytes + page - 1) / page * page;
    if (!m_data || keep == 0 || keep >= m_size)
        return;
    munmap(m_data + keep, m_size - keep);
    m_size = keep;
}

void PageMemory::Release() noexcept
{
    if (m_data)
        munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
}
