#include "platform/ImageDecoderFixes.h"

#include "platform/ImageDecoder.h"
#include "platform/PageMemory.h"

#include <QBuffer>

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace ImageDecoder {

namespace {

uint32_t BigEndian32(const unsigned char* b)
{
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

// An RGB PNG of 16 bits a sample whose transparent colour is given by a tRNS chunk (Qt reads the grey ones
// right).
bool IsDeepRgbPngWithTransparentColour(const QByteArray& content)
{
    QBuffer f;
    f.setData(content);
    unsigned char h[33];
    if (!f.open(QIODevice::ReadOnly) || f.read(reinterpret_cast<char*>(h), 33) != 33 || BigEndian32(h + 8) != 13 ||
        std::memcmp(h + 12, "IHDR", 4) != 0)
        return false;
    const unsigned depth = h[24], colourType = h[25];
    if (depth != 16 || colourType != 2)
        return false;
    // The transparent colour comes before the first image data.
    for (qint64 at = 33; f.seek(at);) {
        unsigned char c[8];
        if (f.read(reinterpret_cast<char*>(c), 8) != 8)
            return false;
        if (std::memcmp(c + 4, "tRNS", 4) == 0)
            return true;
        if (std::memcmp(c + 4, "IDAT", 4) == 0 || std::memcmp(c + 4, "IEND", 4) == 0)
            return false;
        at += 12 + qint64(BigEndian32(c));
    }
    return false;
}

// libtiff's messages would go to docrelay's standard error; a failed read is reported by its result.
int QuietTiff(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// libtiff reads the file's content from memory (the page's own mapping, "m" keeps libtiff from mapping it
// again).
struct TiffSource {
    QByteArray content;
    uint64_t at;
};

struct TiffFile {
    static tmsize_t Read(thandle_t h, void* buffer, tmsize_t bytes)
    {
        auto* s = static_cast<TiffSource*>(h);
        const uint64_t size = uint64_t(s->content.size());
        const uint64_t n = s->at >= size || bytes <= 0 ? 0 : std::min<uint64_t>(uint64_t(bytes), size - s->at);
        std::memcpy(buffer, s->content.constData() + s->at, size_t(n));
        s->at += n;
        return tmsize_t(n);
    }
    static tmsize_t Write(thandle_t, void*, tmsize_t) { return -1; }
    static toff_t Seek(thandle_t h, toff_t offset, int whence)
    {
        auto* s = static_cast<TiffSource*>(h);
        const uint64_t base = whence == SEEK_CUR ? s->at : whence == SEEK_END ? uint64_t(s->content.size()) : 0;
        s->at = base + offset;
        return toff_t(s->at);
    }
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t h) { return toff_t(static_cast<TiffSource*>(h)->content.size()); }

    TiffSource source;
    TIFF* tiff = nullptr;
    TIFFOpenOptions* options = nullptr;
    explicit TiffFile(const QByteArray& content, uint64_t limit) : source{content, 0}
    {
        options = TIFFOpenOptionsAlloc();
        if (!options)
            return;
        TIFFOpenOptionsSetErrorHandlerExtR(options, QuietTiff, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(options, QuietTiff, nullptr);
        // Strip and tile buffers are bounded by the page's own bound, whatever the directory claims.
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(std::min<uint64_t>(limit, uint64_t(1) << 40)));
        tiff = TIFFClientOpenExt("page", "rm", &source, Read, Write, Seek, Close, Size, nullptr, nullptr, options);
    }
    ~TiffFile()
    {
        if (tiff)
            TIFFClose(tiff);
        if (options)
            TIFFOpenOptionsFree(options);
    }
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;
};

// A grey TIFF whose extra sample is alpha: Qt's reader takes it for opaque RGB.
bool IsGreyTiffWithAlpha(const QByteArray& content)
{
    TiffFile f(content, uint64_t(1) << 20);
    if (!f.tiff)
        return false;
    uint16_t photometric = 0, samples = 1, extras = 0;
    uint16_t* kinds = nullptr;
    if (!TIFFGetField(f.tiff, TIFFTAG_PHOTOMETRIC, &photometric) ||
        (photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_MINISWHITE))
        return false;
    TIFFGetFieldDefaulted(f.tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (!TIFFGetField(f.tiff, TIFFTAG_EXTRASAMPLES, &extras, &kinds) || extras == 0 || !kinds)
        return false;
    return samples == 1 + extras && (kinds[0] == EXTRASAMPLE_ASSOCALPHA || kinds[0] == EXTRASAMPLE_UNASSALPHA);
}

// Grey and alpha samples, 8 or 16 bits each, interleaved in strips: read a row at a time and put onto white
// as blue-green-red-opaque. Tiled or planar files of this kind are refused rather than printed wrong.
uint32_t DecodeTiff(const QByteArray& content, uint32_t width, uint32_t height, uint64_t limit, PageMemory& memory,
                    QImage& image)
{
    TiffFile f(content, limit);
    uint32_t w = 0, h = 0;
    uint16_t bits = 0, samples = 0, planar = PLANARCONFIG_CONTIG, photometric = 0, extras = 0;
    uint16_t* kinds = nullptr;
    if (!f.tiff || !TIFFGetField(f.tiff, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(f.tiff, TIFFTAG_IMAGELENGTH, &h) ||
        w != width || h != height || !TIFFGetField(f.tiff, TIFFTAG_PHOTOMETRIC, &photometric) ||
        !TIFFGetField(f.tiff, TIFFTAG_EXTRASAMPLES, &extras, &kinds) || extras == 0 || !kinds)
        return WINCODEC_ERR_BADIMAGE;
    TIFFGetFieldDefaulted(f.tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(f.tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(f.tiff, TIFFTAG_PLANARCONFIG, &planar);
    const uint32_t bytesPerSample = bits / 8u;
    if ((bits != 8 && bits != 16) || planar != PLANARCONFIG_CONTIG || TIFFIsTiled(f.tiff) ||
        uint64_t(TIFFScanlineSize64(f.tiff)) != uint64_t(w) * samples * bytesPerSample)
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    const uint64_t stride = uint64_t(w) * 4;
    if (stride * h > limit)
        return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    if (!memory.Reserve(size_t(stride * h)))
        return E_OUTOFMEMORY;
    const bool associated = kinds[0] == EXTRASAMPLE_ASSOCALPHA, inverted = photometric == PHOTOMETRIC_MINISWHITE;
    std::vector<uint8_t> row(size_t(w) * samples * bytesPerSample);
    // The high byte of a 16-bit sample, in the machine's order as libtiff hands it.
    const auto sample = [&](size_t i) -> uint32_t {
        if (bytesPerSample == 1)
            return row[i];
        uint16_t v;
        std::memcpy(&v, &row[i * 2], 2);
        return v >> 8;
    };
    for (uint32_t y = 0; y < h; ++y) {
        if (TIFFReadScanline(f.tiff, row.data(), y, 0) < 0)
            return WINCODEC_ERR_BADIMAGE;
        uint32_t* out = reinterpret_cast<uint32_t*>(memory.data() + stride * y);
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t g = sample(size_t(x) * samples);
            const uint32_t a = sample(size_t(x) * samples + 1);
            if (inverted)
                g = associated ? a - std::min(a, g) : 255 - g;
            const uint32_t v = associated ? std::min<uint32_t>(255, g + 255 - a) : (g * a + 255 * (255 - a) + 127) / 255;
            out[x] = 0xFF000000u | v * 0x010101u;
        }
    }
    image = QImage(memory.data(), int(w), int(h), qsizetype(stride), QImage::Format_RGB32);
    uint16_t unit = RESUNIT_NONE;
    float xres = 0, yres = 0;
    if (TIFFGetField(f.tiff, TIFFTAG_RESOLUTIONUNIT, &unit) && TIFFGetField(f.tiff, TIFFTAG_XRESOLUTION, &xres) &&
        TIFFGetField(f.tiff, TIFFTAG_YRESOLUTION, &yres) && xres > 0 && yres > 0 && xres < 1e6f && yres < 1e6f) {
        const double perMetre = unit == RESUNIT_CENTIMETER ? 100.0 : unit == RESUNIT_INCH ? 100.0 / 2.54 : 0.0;
        if (perMetre > 0) {
            image.setDotsPerMeterX(int(xres * perMetre + 0.5));
            image.setDotsPerMeterY(int(yres * perMetre + 0.5));
        }
    }
    return S_OK;
}

void PngFailed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarned(png_structp, png_const_charp) {}

struct PngFile {
    QByteArray content;
    size_t at = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
    static void Read(png_structp png, png_bytep out, size_t bytes)
    {
        auto* f = static_cast<PngFile*>(png_get_io_ptr(png));
        if (bytes > size_t(f->content.size()) - f->at)
            png_error(png, "file ends early");
        std::memcpy(out, f->content.constData() + f->at, bytes);
        f->at += bytes;
    }
    explicit PngFile(const QByteArray& bytes) : content(bytes)
    {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFailed, PngWarned);
        if (png)
            info = png_create_info_struct(png);
    }
    ~PngFile()
    {
        if (png)
            png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
    PngFile(const PngFile&) = delete;
    PngFile& operator=(const PngFile&) = delete;
};

// Everything that libpng may leave by its error jump is made before the jump point: the file and libpng's
// structures are released by their owner whichever way this returns. Rows go straight into page memory,
// each pass of an interlaced image over the rows of the one before.
uint32_t DecodePng(const QByteArray& content, uint32_t width, uint32_t height, uint64_t limit, PageMemory& memory,
                   QImage& image)
{
    const uint64_t stride = uint64_t(width) * 4;
    if (stride * height > limit)
        return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    PngFile f(content);
    if (!f.info)
        return WINCODEC_ERR_STREAMREAD;
    if (!memory.Reserve(size_t(stride * height)))
        return E_OUTOFMEMORY;
    if (setjmp(png_jmpbuf(f.png)))
        return WINCODEC_ERR_BADIMAGE;
    png_set_read_fn(f.png, &f, PngFile::Read);
    png_set_user_limits(f.png, width, height);
    png_set_chunk_malloc_max(f.png, png_alloc_size_t(std::min<uint64_t>(limit, uint64_t(1) << 30)));
    png_read_info(f.png, f.info);
    if (png_get_image_width(f.png, f.info) != width || png_get_image_height(f.png, f.info) != height)
        return WINCODEC_ERR_BADIMAGE;
    // 8 bits a channel, the transparent colour as alpha, blue-green-red-alpha in memory.
    png_set_strip_16(f.png);
    png_set_expand(f.png);
    png_set_add_alpha(f.png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(f.png);
    const int passes = png_set_interlace_handling(f.png);
    png_read_update_info(f.png, f.info);
    if (png_get_rowbytes(f.png, f.info) != stride)
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < height; ++y)
            png_read_row(f.png, memory.data() + stride * y, nullptr);
    png_uint_32 dpmX = 0, dpmY = 0;
    int unit = 0;
    const bool hasResolution = png_get_pHYs(f.png, f.info, &dpmX, &dpmY, &unit) && unit == PNG_RESOLUTION_METER && dpmX > 0 &&
                    dpmY > 0 && dpmX <= 0x7FFFFFFF && dpmY <= 0x7FFFFFFF;
    image = QImage(memory.data(), int(width), int(height), qsizetype(stride), QImage::Format_ARGB32);
    if (hasResolution) {
        image.setDotsPerMeterX(int(dpmX));
        image.setDotsPerMeterY(int(dpmY));
    }
    return S_OK;
}

}  // namespace

DecodeRoute DecodeRouteFor(const QByteArray& content, const QByteArray& format)
{
    if (format == "tiff" && IsGreyTiffWithAlpha(content))
        return DecodeRoute::Libtiff;
    if (format == "png" && IsDeepRgbPngWithTransparentColour(content))
        return DecodeRoute::Libpng;
    return DecodeRoute::Qt;
}

uint32_t DecodeWithLibrary(DecodeRoute route, const QByteArray& content, uint32_t width, uint32_t height, uint64_t limit,
                           PageMemory& memory, QImage& image)
{
    switch (route) {
    case DecodeRoute::Libtiff:
        return DecodeTiff(content, width, height, limit, memory, image);
    case DecodeRoute::Libpng:
        return DecodePng(content, width, height, limit, memory, image);
    default:
        return WINCODEC_ERR_COMPONENTNOTFOUND;
    }
}

}  // namespace ImageDecoder
