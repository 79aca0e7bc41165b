#include "platform/PageMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <utility>

namespace {

// The shared window of a decoder helper (UseWindow), and how much of it has been handed out.
uint8_t* g_window = nullptr;
size_t g_windowSize = 0;
std::atomic<size_t> g_windowUsed{0};
std::atomic<bool> g_windowKept{false};

size_t PageSize() noexcept { return size_t(sysconf(_SC_PAGESIZE)); }

bool InWindow(const uint8_t* p) noexcept { return g_window != nullptr && p >= g_window && p < g_window + g_windowSize; }

// Gives `bytes` at `p` back: to the file behind the window, or to the system.
void Unmap(uint8_t* p, size_t bytes) noexcept
{
    if (InWindow(p)) {
        if (!g_windowKept)
            madvise(p, bytes, MADV_REMOVE);
    } else {
        munmap(p, bytes);
    }
}

}  // namespace

void PageMemory::UseWindow(uint8_t* window, size_t bytes) noexcept
{
    g_window = window;
    g_windowSize = bytes;
    g_windowUsed = 0;
    g_windowKept = false;
}

void PageMemory::KeepWindow() noexcept
{
    g_windowKept = true;
}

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
    if (g_window != nullptr) {
        const size_t page = PageSize();
        const size_t rounded = (bytes + page - 1) / page * page;
        size_t used = g_windowUsed.load();
        do {
            if (rounded > g_windowSize - used)
                return false;
        } while (!g_windowUsed.compare_exchange_weak(used, used + rounded));
        m_data = g_window + used;
        m_size = bytes;
        // The decoder writes every page of what it takes: taken in one go, instead of a fault for each
        // page. The rest of the file (a page's charge is more than its pixels) is never touched.
        madvise(m_data, rounded, MADV_POPULATE_WRITE);
        return true;
    }
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return false;
    m_data = static_cast<uint8_t*>(p);
    m_size = bytes;
    return true;
}

void PageMemory::Shrink(size_t bytes) noexcept
{
    const size_t page = PageSize();
    const size_t keep = (bytes + page - 1) / page * page;
    if (!m_data || keep == 0 || keep >= m_size)
        return;
    Unmap(m_data + keep, m_size - keep);
    m_size = keep;
}

void PageMemory::Release() noexcept
{
    if (m_data)
        Unmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
}
