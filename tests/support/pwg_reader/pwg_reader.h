#pragma once
// PWG raster read back for checks: each page's header values and its pixels, with a grey-level reader
// over the three raster types the print client writes (sRGB 8, sGray 8, black 1) and a bounding box
// search for dark marks.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace PwgReader {

struct Page {
    std::string media;           // cupsPageSizeName
    unsigned widthPts = 0, lengthPts = 0;
    unsigned width = 0, height = 0, bytesPerLine = 0;
    unsigned xdpi = 0, ydpi = 0;
    unsigned colorSpace = 0, bitsPerPixel = 0;   // cups_cspace_t: 19 sRGB, 18 sGray, 3 K
    bool duplex = false, tumble = false;
    int crossFeed = 1, feed = 1;
    unsigned totalPages = 0;
    std::vector<uint8_t> rows;

    // 0 black ... 255 white, whatever the raster type.
    int Grey(unsigned x, unsigned y) const;
    // Red, green and blue, 0 ... 255 each (a grey or black-and-white raster gives its level in all three).
    std::array<int, 3> Rgb(unsigned x, unsigned y) const;
    // True when some pixel of the rows has different red, green and blue.
    bool HasChroma() const;
};

struct Box {
    int left = -1, top = -1, right = -1, bottom = -1;   // inclusive; -1 when nothing is found
    bool Found() const { return left >= 0; }
};

// The pages of a file; empty when it cannot be read as raster.
std::vector<Page> ReadFile(const std::string& path);
// Dark pixels (grey below 128) inside [x0, x1) × [y0, y1).
Box DarkBox(const Page& p, int x0, int y0, int x1, int y1);

// The points of [x0, x1) × [y0, y1) for which `dark(x, y)` holds, of any picture.
template <class Dark>
Box BoxWhere(int x0, int y0, int x1, int y1, Dark dark) {
    Box b;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (dark(x, y)) {
                if (!b.Found()) b = {x, y, x, y};
                b.left = std::min(b.left, x);
                b.right = std::max(b.right, x);
                b.top = std::min(b.top, y);
                b.bottom = std::max(b.bottom, y);
            }
    return b;
}

}  // namespace PwgReader
