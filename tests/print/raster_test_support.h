// A raster sink that keeps the pages in memory, and bitmap pages with fiducial marks.
#pragma once

#include "PageBitmap.h"
#include "platform/PageCanvas.h"
#include "pwg_reader.h"

#include <cstring>
#include <memory>
#include <vector>

namespace rastertest {

// Captures raster output in memory for tests. MemorySink turns each PageCanvas page header into a
// PwgReader::Page and appends that page's rows to a Captured the test shares, so the pages outlive
// the sink. MarkedPage builds a white PAGE_BITMAP with black squares at given source pixels. View
// wraps such a bitmap as a PageCanvas::ImageView that points at its pixels. WriteRows appends to
// the last page, so rows must follow a successful BeginPage.
struct Captured {
    std::vector<PageCanvas::PageHeader> headers;
    std::vector<PwgReader::Page> pages;
    bool finished = false, aborted = false;
};

class MemorySink final : public PageCanvas::IRasterSink {
public:
    // A negative failAfterPages never fails; with 2, pages 0 and 1 are accepted and the third
    // BeginPage returns false without recording a header or page.
    explicit MemorySink(std::shared_ptr<Captured> c, int failAfterPages = -1) : c_(std::move(c)), failAfter_(failAfterPages) {}
    bool BeginPage(const PageCanvas::PageHeader& h) override {
        if (failAfter_ >= 0 && static_cast<int>(c_->pages.size()) >= failAfter_) return false;
        c_->headers.push_back(h);
        PwgReader::Page p;
        p.media = h.media;
        p.width = static_cast<unsigned>(h.width);
        p.height = static_cast<unsigned>(h.height);
        p.bytesPerLine = h.BytesPerLine();
        p.xdpi = static_cast<unsigned>(h.xdpi);
        p.ydpi = static_cast<unsigned>(h.ydpi);
        // Black1 maps to 1 bit, Sgray8 to 8, and every other raster type to 24.
        p.bitsPerPixel = h.type == PageCanvas::RasterType::Black1 ? 1 : h.type == PageCanvas::RasterType::Sgray8 ? 8 : 24;
        p.crossFeed = h.crossFeed;
        p.feed = h.feed;
        c_->pages.push_back(std::move(p));
        return true;
    }
    bool WriteRows(const uint8_t* rows, size_t count) override {
        auto& r = c_->pages.back().rows;
        // count is in rows, so 3 rows at 100 bytes per line append 300 bytes.
        r.insert(r.end(), rows, rows + count * c_->pages.back().bytesPerLine);
        return true;
    }
    bool Finish() override { return c_->finished = true; }
    void Abort() override { c_->aborted = true; }

private:
    std::shared_ptr<Captured> c_;
    int failAfter_;
};

struct Mark {
    int x, y, size;   // source pixels
};

// A white page of w × h pixels at dpi with black squares; 8-bit grey with its palette, or 24-bit.
inline std::shared_ptr<PAGE_BITMAP> MarkedPage(int w, int h, int dpi, const std::vector<Mark>& marks, int bpp = 8,
                                               uint32_t docId = 1, uint32_t pageNumber = 1) {
    auto page = std::make_shared<PAGE_BITMAP>();
    page->header.biWidth = w;
    page->header.biHeight = h;
    page->header.biBitCount = static_cast<uint16_t>(bpp);
    // Dots per inch become pixels per metre, truncated: 300 dpi gives 11811.
    page->header.biXPelsPerMeter = page->header.biYPelsPerMeter = static_cast<int32_t>(dpi / 0.0254);
    if (bpp == 8) {
        // Only 8-bit pages get a palette, a 256-entry grey ramp where index i is grey level i.
        page->colors.resize(256);
        for (int i = 0; i < 256; ++i)
            page->colors[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0};
        page->header.biClrUsed = page->header.biClrImportant = 256;
    }
    // 40 header bytes plus 4 per palette entry: 1064 at 8 bits, 40 at 24.
    page->infoSize = 40 + 4 * static_cast<uint32_t>(page->colors.size());
    const size_t stride = page->Stride();
    // The shared_ptr kept in bitmap owns the pixels; bits is a raw pointer into them that stays
    // valid while the page lives.
    auto mem = std::shared_ptr<uint8_t[]>(new uint8_t[stride * h]);
    std::memset(mem.get(), 0xFF, stride * h);
    const int bytes = bpp / 8;
    for (const Mark& m : marks)
        for (int y = m.y; y < m.y + m.size && y < h; ++y)
            std::memset(mem.get() + y * stride + m.x * bytes, 0, static_cast<size_t>(m.size * bytes));
    page->bits = mem.get();
    page->bitmap = mem;
    page->documentId = docId;
    page->pageNumber = pageNumber;
    return page;
}

inline PageCanvas::ImageView View(const PAGE_BITMAP& p) {
    PageCanvas::ImageView v;
    v.bits = p.bits;
    v.width = p.header.biWidth;
    v.height = p.header.biHeight;
    v.stride = p.Stride();
    v.bpp = p.header.biBitCount;
    // The palette is passed as the address of the first entry's rgbBlue byte, and is null for a
    // page without one.
    v.palette = p.colors.empty() ? nullptr : &p.colors.front().rgbBlue;
    v.paletteCount = static_cast<int>(p.colors.size());
    return v;
}

}  // namespace rastertest
