// Pixel memory of a page, taken from the system instead of the heap, as the original platform's bitmap
// sections were.
//
// A page's megabytes of pixels live only as long as the page. Taken from malloc they would stay behind in
// the heap of whichever thread freed them (glibc raises its mmap threshold to the size of each large block
// it frees, so later pages come from the thread arenas and their space is kept there), and a print client
// that runs for weeks would hold the largest pages it ever saw in every thread that touched one. A
// PageMemory maps its pages itself and gives them back to the system when it is destroyed or re-sized.
//
// A new mapping reads as zeros; a mapping kept by Reserve keeps whatever was written to it.
//
// In the page decoder's helper process the pages come from one shared window instead (UseWindow): the
// file behind it is what the print client maps once the helper is done, so the pixels are decoded where
// they are printed from, with no copy. Memory given back there goes back to the file, until the pixels
// are handed over (KeepWindow).
#pragma once

#include <cstddef>
#include <cstdint>

class PageMemory {
public:
    PageMemory() noexcept = default;
    // `bytes` of memory; empty (data() null) when the system refuses.
    explicit PageMemory(size_t bytes) noexcept { Reserve(bytes); }
    ~PageMemory() { Release(); }
    PageMemory(PageMemory&& other) noexcept;
    PageMemory& operator=(PageMemory&& other) noexcept;
    PageMemory(const PageMemory&) = delete;
    PageMemory& operator=(const PageMemory&) = delete;

    uint8_t* data() const noexcept { return m_data; }
    size_t size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_data == nullptr; }

    // At least `bytes` of memory: the mapping is kept when it is large enough, else replaced (its contents
    // are not kept). False, and empty, when the system refuses.
    bool Reserve(size_t bytes) noexcept;
    // Gives the whole pages past the first `bytes` back to the system; the rest is kept as it is.
    void Shrink(size_t bytes) noexcept;
    void Release() noexcept;

    // From now on every PageMemory of the process is carved out of `window` (`bytes` long, shared with a
    // file), first come first, never twice from the same bytes; what is given back is removed from the
    // file. A request beyond its end is refused. Null ends the window: it must outlive every PageMemory
    // carved out of it. A window mapped at a multiple of kHugePageBytes from the file's start at such an
    // address has its pages taken as huge pages where they can be.
    static constexpr size_t kHugePageBytes = size_t(2) << 20;
    static void UseWindow(uint8_t* window, size_t bytes) noexcept;
    // From now until the next UseWindow, what is given back of the window stays in the file: its pixels
    // are another process's now, and the helper's own objects can go without taking them along.
    static void KeepWindow() noexcept;

private:
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
};
