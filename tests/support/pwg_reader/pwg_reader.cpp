/*
 * Reads a PWG/CUPS raster file into Page values and answers pixel questions about them. ReadFile
 * copies each page's header fields and all of its raster rows through the CUPS raster API. Grey,
 * Rgb and HasChroma then interpret those row bytes by bits per pixel, and DarkBox hands a clamped
 * rectangle and a darker-than-middle test to BoxWhere.
 */
#include "pwg_reader.h"

#include <cups/raster.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace PwgReader {

int Page::Grey(unsigned x, unsigned y) const {
    const uint8_t* row = rows.data() + static_cast<size_t>(y) * bytesPerLine;
    // 1-bit rows pack eight pixels per byte, most significant bit first, and a set bit is black:
    // x=10 reads bit 0x20 of byte 1.
    if (bitsPerPixel == 1) return (row[x >> 3] & (0x80 >> (x & 7))) ? 0 : 255;
    if (bitsPerPixel == 8) return row[x];
    const uint8_t* p = row + x * 3;
    // The weights 77+150+29 sum to 256, so the shift divides by 256 and white (255,255,255) stays
    // 255.
    return (p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8;
}

std::array<int, 3> Page::Rgb(unsigned x, unsigned y) const {
    if (bitsPerPixel != 24) {
        const int g = Grey(x, y);
        return {g, g, g};
    }
    const uint8_t* p = rows.data() + static_cast<size_t>(y) * bytesPerLine + x * 3;
    return {p[0], p[1], p[2]};
}

bool Page::HasChroma() const {
    // Non-24-bit pages never report chroma; on a 24-bit page, any pixel whose channels differ
    // counts.
    if (bitsPerPixel != 24) return false;
    for (size_t i = 0; i + 2 < rows.size(); i += 3)
        if (rows[i] != rows[i + 1] || rows[i + 1] != rows[i + 2]) return true;
    return false;
}

std::vector<Page> ReadFile(const std::string& path) {
    std::vector<Page> pages;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return pages;
    cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_READ);
    cups_page_header2_t h;
    // Pages are read until no header remains; a page whose pixels come up short ends the loop and
    // is dropped, but earlier pages are still returned.
    while (r && cupsRasterReadHeader2(r, &h)) {
        Page p;
        p.media = h.cupsPageSizeName;
        p.widthPts = h.PageSize[0];
        p.lengthPts = h.PageSize[1];
        p.width = h.cupsWidth;
        p.height = h.cupsHeight;
        p.bytesPerLine = h.cupsBytesPerLine;
        p.xdpi = h.HWResolution[0];
        p.ydpi = h.HWResolution[1];
        p.colorSpace = h.cupsColorSpace;
        p.bitsPerPixel = h.cupsBitsPerPixel;
        p.duplex = h.Duplex != 0;
        p.tumble = h.Tumble != 0;
        p.crossFeed = static_cast<int>(h.cupsInteger[CUPS_RASTER_PWG_CrossFeedTransform]);
        p.feed = static_cast<int>(h.cupsInteger[CUPS_RASTER_PWG_FeedTransform]);
        p.totalPages = h.cupsInteger[CUPS_RASTER_PWG_TotalPageCount];
        p.rows.resize(static_cast<size_t>(h.cupsBytesPerLine) * h.cupsHeight);
        const unsigned n = static_cast<unsigned>(p.rows.size());
        if (n && cupsRasterReadPixels(r, p.rows.data(), n) != n) break;
        pages.push_back(std::move(p));
    }
    if (r) cupsRasterClose(r);
    close(fd);
    return pages;
}

// Coordinates are clamped to the page so the test never reads outside it; dark means a grey value
// below 128.
Box DarkBox(const Page& p, int x0, int y0, int x1, int y1) {
    return BoxWhere(std::max(0, x0), std::max(0, y0), std::min<int>(x1, static_cast<int>(p.width)),
                    std::min<int>(y1, static_cast<int>(p.height)),
                    [&](int x, int y) { return p.Grey(static_cast<unsigned>(x), static_cast<unsigned>(y)) < 128; });
}

}  // namespace PwgReader
