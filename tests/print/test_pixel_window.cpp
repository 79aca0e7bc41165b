// The decoder helper's pixel window: page memory carved out of a shared memory file reads as zeros, never
// overlaps, is taken in huge pages where the kernel collapses shared memory, and what is given back leaves
// the file unless the pixels were handed over.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <cstring>
#include <string>

#include "platform/PageDecodeHelper.h"
#include "platform/PageMemory.h"

namespace {

using ImageDecoder::DecodeHelper::PixelWindow;

constexpr size_t kHuge = PageMemory::kHugePageBytes;

struct MemoryFile {
    int fd = ::memfd_create("pixel-window-test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    explicit MemoryFile(size_t bytes)
    {
        if (fd >= 0 && ::ftruncate(fd, off_t(bytes)) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~MemoryFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Bytes of the file that hold memory.
    uint64_t Held() const
    {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? uint64_t(st.st_blocks) * 512 : 0;
    }
};

// KiB of `field` in /proc/self/smaps for the mapping that starts at `start`.
uint64_t SmapsKiB(const void* start, const std::string& field)
{
    std::ifstream in("/proc/self/smaps");
    char head[32];
    std::snprintf(head, sizeof head, "%lx-", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(start)));
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find('-') != std::string::npos && line.find(':') > line.find(' '))
            inside = line.rfind(head, 0) == 0;
        else if (inside && line.rfind(field + ":", 0) == 0)
            return std::stoull(line.substr(field.size() + 1));
    }
    return 0;
}

// Whether this kernel collapses a shared memory file's pages into a huge page on request at all (older
// kernels do not, and a system may deny huge pages to shared memory).
bool KernelCollapsesSharedMemory()
{
    MemoryFile file(2 * kHuge);
    void* area = ::mmap(nullptr, 3 * kHuge, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (file.fd < 0 || area == MAP_FAILED)
        return false;
    auto* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(area) + kHuge - 1) & ~uintptr_t(kHuge - 1));
    bool collapsed = false;
    if (::mmap(aligned, kHuge, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, file.fd, 0) != MAP_FAILED) {
        aligned[0] = 1;
        collapsed = ::madvise(aligned, kHuge, 25 /* MADV_COLLAPSE */) == 0;
    }
    ::munmap(area, 3 * kHuge);
    return collapsed;
}

// A window of 9 MiB with two page memories carved out of it (5 MiB + 123 and 3 MiB): `hugeKiB` is what of
// the window was taken in huge pages.
void CarveTwo(uint64_t& hugeKiB)
{
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const size_t first = 5 * (size_t(1) << 20) + 123, second = 3 * (size_t(1) << 20);
    MemoryFile file(9 * (size_t(1) << 20));
    ASSERT_GE(file.fd, 0);
    PixelWindow window(file.fd, 9 * (size_t(1) << 20));
    ASSERT_TRUE(window.Mapped());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(window.Base()) % kHuge, 0u) << "the window starts where the file does, at a huge page";
    {
        PageMemory a(first), b(second);
        ASSERT_EQ(a.data(), window.Base());
        const size_t firstRounded = (first + page - 1) / page * page;
        ASSERT_EQ(b.data(), window.Base() + firstRounded) << "carved in order, never twice from the same bytes";
        for (const PageMemory* m : {&a, &b}) {
            size_t nonZero = 0;
            for (size_t i = 0; i < m->size(); ++i)
                nonZero += m->data()[i] != 0;
            EXPECT_EQ(nonZero, 0u) << "a new page memory reads as zeros";
        }
        hugeKiB = SmapsKiB(window.Base(), "ShmemPmdMapped");
        std::printf("window: %llu KiB in huge pages, %llu KiB of the file held\n",
                    static_cast<unsigned long long>(hugeKiB), static_cast<unsigned long long>(file.Held() >> 10));
        // Whole huge pages inside each: [0, 4 MiB) of the first, [6, 8 MiB) of the second; never more.
        EXPECT_LE(hugeKiB, 6u << 10);
        EXPECT_LE(file.Held(), firstRounded + second) << "the window holds what its page memory took, no more";
        std::memset(a.data(), 0xA5, a.size());
        std::memset(b.data(), 0x5A, b.size());
        EXPECT_EQ(a.data()[a.size() - 1], 0xA5) << "the two do not overlap";
        const uint64_t held = file.Held();
        a.Release();
        EXPECT_LE(file.Held(), held - 4 * (size_t(1) << 20)) << "what is given back leaves the file, huge pages too";
        PageMemory::KeepWindow();
    }
    EXPECT_GE(file.Held(), second) << "once kept, the pixels stay in the file when the helper's objects go";
}

TEST(PixelWindow, PageMemoryIsCarvedInOrderInHugePagesAndReadsAsZeros)
{
    const bool collapses = KernelCollapsesSharedMemory();
    if (!collapses)
        std::printf("this kernel collapses no shared memory: the window's pages are all small\n");
    // A huge page may be short for a moment on a busy machine (the page then takes small ones): a few tries.
    uint64_t hugeKiB = 0;
    for (int attempt = 0; attempt < 3 && !HasFatalFailure() && (attempt == 0 || (collapses && hugeKiB != (6u << 10))); ++attempt)
        CarveTwo(hugeKiB);
    if (collapses) {
        EXPECT_EQ(hugeKiB, 6u << 10) << "every whole huge page of the page memory";
    }
}

}  // namespace
