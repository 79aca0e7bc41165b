#pragma once
// One decoded page as the document store hands it to the printing side: a device-independent bitmap
// (header, colour table, pixel rows top first although the header's height is positive) with its page
// number and document ID.
#include <cstdint>
#include <memory>
#include <vector>

struct BITMAPINFOHEADER {
    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    uint32_t bmiColors[1];   // biClrUsed entries: blue, green, red, alpha bytes in memory
};

struct PAGE_BITMAP {
    std::vector<uint8_t> Section;    // the pixel memory
    std::vector<uint32_t> InfoBlock; // header then colour table, 4-byte aligned
    BITMAPINFO* Info = nullptr;      // into InfoBlock
    uint32_t InfoSize = 0;           // 40 + 4 × colours
    uint8_t* Bits = nullptr;         // into Section
    uint32_t PageNumber = 0;
    uint32_t DocumentId = 0;
};

// Bytes per row of a bitmap: 4-byte aligned.
inline uint32_t BitmapStride(uint32_t bpp, uint32_t width) { return ((bpp * width + 31) >> 3) & ~3u; }
