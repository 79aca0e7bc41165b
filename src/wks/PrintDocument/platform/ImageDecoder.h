// Image decoding layer: what the imaging component of the original platform did for page files.
//
// A PageImageReader decodes the first frame of one image file into pixel memory laid out as a
// device-independent bitmap: rows top first, each row padded to 4 bytes, 1 or 8 bits per pixel with a
// palette (an 8-bit image without one gets the 256-level grey ramp), 24 bits as blue-green-red, 32 bits as
// blue-green-red-alpha in memory. The file's own depth is kept where a bitmap can hold it; deeper or
// exotic layouts are reduced to the nearest of these. Pixels and palette colours that are transparent
// are delivered composited onto white (alpha 255), as they print on paper. An image without a resolution
// reads as 96 dpi.
//
// Every step returns an imaging result code (0 on success; the failure codes are the imaging
// component's, so log lines read them with PrintHelper::HResultText). Nothing throws. An image whose
// decoding would need more than the allocation limit fails before any pixel memory is taken: a frame is
// decoded in the layout its header announces (16 bits a channel take 8 bytes a pixel), and a PNG whose
// chunks claim more bytes than the file holds is refused before the PNG library allocates for them.
// Readers are independent: any number may run at once on any threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ImageDecoder {

inline constexpr uint32_t S_OK = 0;
inline constexpr uint32_t E_OUTOFMEMORY = 0x8007000E;
inline constexpr uint32_t E_ABORT = 0x80004004;
inline constexpr uint32_t WINCODEC_ERR_COMPONENTNOTFOUND = 0x88982F50;
inline constexpr uint32_t WINCODEC_ERR_IMAGESIZEOUTOFRANGE = 0x88982F51;
inline constexpr uint32_t WINCODEC_ERR_FRAMEMISSING = 0x88982F62;
inline constexpr uint32_t WINCODEC_ERR_BADIMAGE = 0x88982F60;
inline constexpr uint32_t WINCODEC_ERR_STREAMREAD = 0x88982F72;
inline constexpr uint32_t WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT = 0x88982F80;
inline constexpr uint32_t WINCODEC_ERR_PALETTEUNAVAILABLE = 0x88982F45;

// Row stride of a bitmap row: whole 32-bit words.
constexpr uint64_t Stride(uint32_t bitsPerPixel, uint32_t width) noexcept
{
    return ((uint64_t(bitsPerPixel) * width + 31) >> 3) & ~uint64_t(3);
}

// Bytes of a 32-bit page covering a sheet (tenths of a millimetre) at a resolution (dpi), each side's
// pixels rounded up.
constexpr uint64_t PageBytes(uint32_t widthTenths, uint32_t lengthTenths, uint32_t xdpi, uint32_t ydpi) noexcept
{
    const uint64_t w = (uint64_t(widthTenths) * xdpi + 253) / 254, h = (uint64_t(lengthTenths) * ydpi + 253) / 254;
    return Stride(32, uint32_t(w)) * h;
}

// Bytes of pixel memory one page may take on any printer: the largest sheet a printer takes (A3, 297 × 420
// mm) at the highest resolution printers offer (1200 dpi), 4 bytes per pixel. About 1 GiB. A printer's own
// bound (its largest paper at its highest resolution) is usually far smaller.
inline constexpr uint64_t kMaxPageBytes = PageBytes(2970, 4200, 1200, 1200);
static_assert(kMaxPageBytes == uint64_t(14032) * 19843 * 4);

// What decoding one page may take on a printer whose largest page is `pixelBound` bytes of pixels: a page
// of that size, and the decoder's working memory beside it, which for no page format is more than twice
// the pixels (a progressive CMYK JPEG keeps 8 bytes of coefficients a pixel, a lossless WebP a picture of
// its own beside Qt's). A page is charged what its header says decoding it takes (DecodeBytes) and
// refused when that passes its printer's bound.
constexpr uint64_t ChargeBound(uint64_t pixelBound) noexcept { return 3 * pixelBound; }
inline constexpr uint64_t kMaxPageCharge = ChargeBound(kMaxPageBytes);

// One decoded frame. `bits` points into page memory (taken from the system, not the heap: PageMemory.h)
// kept alive by `owner`.
struct Frame {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t stride = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    std::vector<uint32_t> palette;   // 0xAARRGGBB values: blue, green, red, alpha in memory
    std::shared_ptr<void> owner;
    uint8_t* bits = nullptr;
};

class PageFile;

class PageImageReader {
public:
    explicit PageImageReader(const std::string& path, uint64_t allocationLimit = kMaxPageCharge);
    // The content of a file already open (null: one that could not be read).
    explicit PageImageReader(std::shared_ptr<const PageFile> file, uint64_t allocationLimit = kMaxPageCharge);
    ~PageImageReader();
    PageImageReader(const PageImageReader&) = delete;
    PageImageReader& operator=(const PageImageReader&) = delete;

    // Opens the file and recognises its format from its content. WINCODEC_ERR_COMPONENTNOTFOUND when no
    // decoder knows it (not an image), WINCODEC_ERR_STREAMREAD when the file cannot be read.
    uint32_t Open();
    // Number of frames (an image format without frames counts as one).
    uint32_t FrameCount(uint32_t& count);
    // Depth and name of the first frame's pixel layout before decoding, as it will be delivered.
    uint32_t PixelFormat(uint32_t& bitsPerPixel, std::string& name);
    // Width and height the first frame's header announces; false when the format tells them only by
    // decoding (or the header is damaged).
    bool AnnouncedSize(uint32_t& width, uint32_t& height);
    // The page's charge: bytes that decoding the first frame takes at most, from what its header announces
    // (the layout it is decoded in, the delivered copy when that is larger, and the decoder's own working
    // memory: DecoderWorkingMemory.h); 0 when the header tells no size.
    uint64_t DecodeBytes();
    // Decodes the first frame. `canceled` is asked once, after the size has been checked and before
    // pixel memory is taken; true ends the read with E_ABORT. WINCODEC_ERR_IMAGESIZEOUTOFRANGE when the
    // frame is larger than the allocation limit.
    uint32_t Read(Frame& frame, const std::function<bool()>& canceled);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace ImageDecoder
