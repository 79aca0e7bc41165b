// One decoded page as the document store hands it to the printing side: the bitmap description of the
// original platform (header and colour table) and the pixel memory it describes.
//
// Rows lie top row first, each `Stride()` bytes, although `header.biHeight` is positive (the bottom-up
// convention): whoever draws the bitmap negates the height while it draws. 1- and 8-bit pixels index
// `colors`; 24-bit pixels are blue, green, red; 32-bit pixels are blue, green, red, alpha in memory.
// A PAGE_BITMAP is made once by the decoder and then only read, so it may be shared across threads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ImageDecoder.h"

struct BITMAPINFOHEADER {
    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;   // BI_RGB
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
    uint8_t rgbBlue = 0;
    uint8_t rgbGreen = 0;
    uint8_t rgbRed = 0;
    uint8_t rgbReserved = 0;
};
static_assert(sizeof(RGBQUAD) == 4);

struct PAGE_BITMAP {
    PAGE_BITMAP() = default;
    PAGE_BITMAP(const PAGE_BITMAP&) = delete;
    PAGE_BITMAP& operator=(const PAGE_BITMAP&) = delete;

    std::shared_ptr<void> bitmap;        // owner of the pixel memory
    BITMAPINFOHEADER header;
    std::vector<RGBQUAD> colors;         // biClrUsed entries; empty from 24 bits per pixel on
    uint32_t infoSize = 0;               // bytes of header and colour table: 40 + 4 × colours
    uint8_t* bits = nullptr;             // pixel memory, valid while `bitmap` lives
    uint32_t pageNumber = 0;
    uint32_t documentId = 0;

    uint32_t Stride() const noexcept
    {
        return uint32_t(ImageDecoder::Stride(header.biBitCount, uint32_t(header.biWidth)));
    }
};
