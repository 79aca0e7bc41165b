// One received page: its bytes go into a page file and through the page decoder, which must either
// give a bitmap whose description matches its pixel memory or fail cleanly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "FileStorage.h"

namespace {

char g_dir[] = "/tmp/fuzz-page-XXXXXX";

void RemoveDir()
{
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
}

// One page file per process, in a folder of its own that goes at exit.
const std::string& PagePath()
{
    static const std::string path = [] {
        if (::mkdtemp(g_dir) == nullptr)
            std::abort();
        std::atexit(RemoveDir);
        return std::string(g_dir) + "/001.dat";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = PagePath();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);

    // A printer whose largest paper is A4 and whose finest resolution is 600 dpi; room for that page and
    // the one decoded ahead of it, as the store has.
    constexpr uint64_t kPageBound = ImageDecoder::PageBytes(2100, 2970, 600, 600);
    static const std::shared_ptr<CPageBudget> budget = CPageBudget::Create(2 * kPageBound);
    PageBitmapPtr page = CFileStorage::DecodeDocumentPage(1, 1, path, {}, *budget, kPageBound);
    if (!page)
        return 0;
    const BITMAPINFOHEADER& h = page->header;
    const uint16_t bpp = h.biBitCount;
    if (!(bpp == 1 || bpp == 8 || bpp == 24 || bpp == 32) || h.biWidth <= 0 || h.biHeight <= 0 || !page->bits)
        std::abort();
    if ((bpp < 24) != (page->colors.size() > 0) || page->colors.size() > 256 ||
        page->infoSize != 40 + 4 * page->colors.size() || h.biClrUsed != page->colors.size())
        std::abort();
    if (uint64_t(page->Stride()) * uint64_t(h.biHeight) > kPageBound || budget->InUse() != uint64_t(page->Stride()) * uint64_t(h.biHeight))
        std::abort();
    // Every byte of the pixel memory the description announces must be readable.
    const uint8_t* last = page->bits + uint64_t(page->Stride()) * uint64_t(h.biHeight - 1) + page->Stride() - 1;
    volatile uint8_t sink = *page->bits ^ *last;
    (void)sink;
    return 0;
}
