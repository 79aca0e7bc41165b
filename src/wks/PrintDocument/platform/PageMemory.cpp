#include "platform/PageMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include <atomic>
#include <utility>

namespace {

// The shared window of a decoder helper (UseWindow), and how much of it has been handed out.
uint8_t* g_window = nullptr;
size_t g_windowSize = 0;
std::atomic<size_t> g_windowUsed{0};
std::atomic<bool> g_windowKept{false};

size_t PageSize() noexcept { return size_t(sysconf(_SC_PAGESIZE)); }

// Synchronous huge-page collapse (Linux 6.1); the C library's headers may be older.
#ifndef MADV_COLLAPSE
constexpr int MADV_COLLAPSE = 25;
#endif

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

// The window's pages from `p` on (`bytes`, whole pages) put in place before the decoder writes them. Each
// 4 KiB page of a shared file costs the kernel an entry of the file's page cache to add, and another to remove
// when the file goes: twice what anonymous memory costs, and for an A4 page at 300 dpi about 20 ms more than
// the decode in the print client's own process. The whole huge pages of the range (aligned in the window
// as in the file: PageMemory::kHugePageBytes) are taken as such, whatever the system's default for shared
// memory: a collapse, which wants one page present in each. What the kernel does not collapse (an older
// kernel, no huge page free, huge pages denied), and the range's ends, are taken page by page.
void TakeWindowPages(uint8_t* p, size_t bytes) noexcept
{
    const uintptr_t huge = PageMemory::kHugePageBytes;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(p) + huge - 1) & ~(huge - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(huge - 1);
    if (last > first) {
        for (uintptr_t q = first; q < last; q += huge)
            *reinterpret_cast<volatile uint8_t*>(q) = 0;   // a new page reads as zeros: nothing changes
        madvise(reinterpret_cast<void*>(first), last - first, MADV_COLLAPSE);
    }
    madvise(p, bytes, MADV_POPULATE_WRITE);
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
        TakeWindowPages(m_data, rounded);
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
