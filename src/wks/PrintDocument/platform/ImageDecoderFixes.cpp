#include "platform/ImageDecoderFixes.h"

#include "platform/ImageDecoder.h"
#include "platform/PageMemory.h"
#include "platform/TiffContent.h"

#include "platform/PageFile.h"

#include <QIODevice>

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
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

uint32_t LittleEndian32(const unsigned char* b)
{
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// An RGB PNG of 16 bits a sample, starting `start` bytes into the content, whose transparent colour is given
// by a tRNS chunk (Qt reads the grey ones right).
bool IsDeepRgbPngWithTransparentColour(const QByteArray& content, qint64 start)
{
    ContentReader f(content);
    unsigned char h[33];
    if (!f.seek(start) || f.read(reinterpret_cast<char*>(h), 33) != 33 ||
        std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) != 0 || BigEndian32(h + 8) != 13 || std::memcmp(h + 12, "IHDR", 4) != 0)
        return false;
    const unsigned depth = h[24], colourType = h[25];
    if (depth != 16 || colourType != 2)
        return false;
    // The transparent colour comes before the first image data.
    for (qint64 at = start + 33; f.seek(at);) {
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

// Where the image of an icon's (or cursor's) first entry, the one Qt's reader decodes, starts in the file; -1
// when the directory cannot be read.
qint64 IconEntryOffset(const QByteArray& content)
{
    ContentReader f(content);
    unsigned char h[6 + 16];
    if (f.read(reinterpret_cast<char*>(h), sizeof h) != qint64(sizeof h) || h[0] != 0 ||
        h[1] != 0 || (h[4] == 0 && h[5] == 0))
        return -1;
    return qint64(LittleEndian32(h + 6 + 12));
}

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
uint32_t DecodePng(const QByteArray& content, qint64 start, uint32_t width, uint32_t height, uint64_t limit,
                   PageMemory& memory, QImage& image)
{
    const uint64_t stride = uint64_t(width) * 4;
    if (stride * height > limit)
        return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    PngFile f(content);
    if (!f.info || start < 0 || start > f.content.size())
        return WINCODEC_ERR_STREAMREAD;
    f.at = size_t(start);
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

// The end of a GIF's first image, walking its blocks: false when the file ends before that image's data does.
bool GifFirstImageWhole(ContentReader& f)
{
    unsigned char h[13];
    if (f.read(reinterpret_cast<char*>(h), 13) != 13)
        return false;
    qint64 at = 13 + ((h[10] & 0x80) ? 3 * (qint64(2) << (h[10] & 7)) : 0);
    const qint64 size = f.size();
    // Sub-blocks, each a length byte and that many bytes, until one of length 0.
    auto skipBlocks = [&]() {
        for (unsigned char n = 1; n != 0; at += n) {
            if (!f.seek(at) || f.read(reinterpret_cast<char*>(&n), 1) != 1)
                return false;
            ++at;
        }
        return at <= size;
    };
    for (;;) {
        unsigned char b[10];
        if (!f.seek(at) || f.read(reinterpret_cast<char*>(b), 1) != 1)
            return false;
        if (b[0] == 0x3B)   // the trailer: no image, which the reader refuses itself
            return true;
        if (b[0] == 0x21) {
            at += 2;   // introducer and label
            if (!skipBlocks())
                return false;
        } else if (b[0] == 0x2C) {
            if (f.read(reinterpret_cast<char*>(b + 1), 9) != 9)
                return false;
            at += 10 + ((b[9] & 0x80) ? 3 * (qint64(2) << (b[9] & 7)) : 0) + 1;   // descriptor, colours, code size
            return skipBlocks();
        } else {
            return true;   // not a block: the reader's own error
        }
    }
}

// An uncompressed BMP's rows lie from its pixel offset on, each padded to 32 bits.
bool BmpRowsWhole(ContentReader& f)
{
    unsigned char h[34] = {};
    if (f.read(reinterpret_cast<char*>(h), 34) < 26)
        return true;
    const uint32_t offset = LittleEndian32(h + 10), headerSize = LittleEndian32(h + 14);
    uint64_t width = 0, height = 0, bpp = 0, compression = 0;
    if (headerSize == 12) {
        width = uint32_t(h[18] | h[19] << 8);
        height = uint32_t(h[20] | h[21] << 8);
        bpp = uint32_t(h[24] | h[25] << 8);
    } else {
        width = uint64_t(std::abs(int64_t(int32_t(LittleEndian32(h + 18)))));
        height = uint64_t(std::abs(int64_t(int32_t(LittleEndian32(h + 22)))));
        bpp = uint32_t(h[28] | h[29] << 8);
        compression = LittleEndian32(h + 30);
    }
    // Run-length and embedded JPEG or PNG data tell their own ends.
    if (compression != 0 && compression != 3 && compression != 6)
        return true;
    return uint64_t(offset) + ((bpp * width + 31) / 32) * 4 * height <= uint64_t(f.size());
}

// A JPEG's scans end with its end marker (FF D9, which the coded data never holds: a data byte FF is sent as
// FF 00); libjpeg fills a file cut short with grey and calls it a warning. The segments up to the first
// scan are walked by their lengths (a thumbnail inside them has an end marker of its own), then the end
// marker is looked for from the file's end back. Huffman-coded scans take at least one bit for each block
// (its DC difference), so scans shorter than that end before their image does, whatever marker follows.
bool JpegScansWhole(ContentReader& f)
{
    unsigned char b[4];
    if (f.read(reinterpret_cast<char*>(b), 2) != 2 || b[0] != 0xFF || b[1] != 0xD8)
        return true;   // not a JPEG's start: the reader's own error
    qint64 scan = -1;
    uint64_t blocks = 0;
    for (int segments = 0; segments < 4096 && scan < 0; ++segments) {
        if (f.read(reinterpret_cast<char*>(b), 2) != 2)
            return false;
        if (b[0] != 0xFF)
            return true;
        if (b[1] == 0x01 || (b[1] >= 0xD0 && b[1] <= 0xD8) || b[1] == 0xFF) {
            if (b[1] == 0xFF && !f.seek(f.pos() - 1))
                return true;
            continue;
        }
        if (b[1] == 0xD9 || f.read(reinterpret_cast<char*>(b + 2), 2) != 2)
            return b[1] == 0xD9;
        const qint64 next = f.pos() + qint64(uint32_t(b[2]) << 8 | b[3]) - 2;
        // Baseline, extended and progressive Huffman frames (not lossless, not arithmetic-coded).
        if (b[1] == 0xC0 || b[1] == 0xC1 || b[1] == 0xC2) {
            unsigned char h[6 + 3 * 255];
            if (f.read(reinterpret_cast<char*>(h), 6) != 6 || f.read(reinterpret_cast<char*>(h + 6), 3 * h[5]) != 3 * h[5])
                return false;
            const uint64_t height = uint32_t(h[1]) << 8 | h[2], width = uint32_t(h[3]) << 8 | h[4];
            uint32_t hMax = 1, vMax = 1;
            for (unsigned c = 0; c < h[5]; ++c) {
                hMax = std::max<uint32_t>(hMax, h[6 + 3 * c + 1] >> 4);
                vMax = std::max<uint32_t>(vMax, h[6 + 3 * c + 1] & 0x0F);
            }
            for (unsigned c = 0; c < h[5]; ++c) {
                const uint64_t hs = h[6 + 3 * c + 1] >> 4, vs = h[6 + 3 * c + 1] & 0x0F;
                blocks += (width * hs + 8 * hMax - 1) / (8 * hMax) * ((height * vs + 8 * vMax - 1) / (8 * vMax));
            }
        }
        if (b[1] == 0xDA)
            scan = next;
        else if (!f.seek(next))
            return false;
    }
    if (scan < 0)
        return true;
    if (uint64_t(f.size() - scan) * 8 < blocks)
        return false;
    constexpr qint64 kChunk = 64 << 10;
    QByteArray chunk;
    for (qint64 end = f.size(); end > scan;) {
        const qint64 from = std::max(scan, end - kChunk);
        if (!f.seek(from))
            return false;
        chunk = f.read(end - from + (end < f.size() ? 1 : 0));   // one byte of overlap: a marker across chunks
        for (qsizetype i = chunk.size() - 2; i >= 0; --i)
            if (uint8_t(chunk[i]) == 0xFF && uint8_t(chunk[i + 1]) == 0xD9)
                return true;
        end = from;
    }
    return false;
}

// A content read with its first `cut` bytes replaced by `head`.
class SplicedFile : public QIODevice {
public:
    SplicedFile(QByteArray content, QByteArray head, qint64 cut)
        : m_content(std::move(content)), m_head(std::move(head)), m_cut(cut)
    {
    }
    bool Open() { return open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_content.size() - m_cut + m_head.size(); }

protected:
    qint64 readData(char* data, qint64 max) override
    {
        const qint64 at = pos();
        qint64 n = 0;
        if (at < m_head.size()) {
            n = std::min<qint64>(max, m_head.size() - at);
            std::memcpy(data, m_head.constData() + at, size_t(n));
        }
        if (n < max) {
            m_content.seek(at + n - m_head.size() + m_cut);
            const qint64 r = m_content.read(data + n, max - n);
            if (r > 0)
                n += r;
            else if (n == 0)
                return r;
        }
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    ContentReader m_content;
    QByteArray m_head;
    qint64 m_cut;
};

}  // namespace

bool EndsEarly(const QByteArray& content, const QByteArray& format)
{
    ContentReader f(content);
    const bool jpeg = format == "jpeg" || format == "jpg";
    if (format != "gif" && format != "bmp" && !jpeg)
        return false;
    if (jpeg)
        return !JpegScansWhole(f);
    return format == "gif" ? !GifFirstImageWhole(f) : !BmpRowsWhole(f);
}

std::unique_ptr<QIODevice> WidenedBmp(const QByteArray& content)
{
    constexpr qint64 kWide = 108;
    QByteArray head = content.left(14 + 56);
    if (head.size() < 14 + 52 || !head.startsWith("BM"))
        return nullptr;
    // Read before the header grows: growing it may move its bytes.
    const auto* b = reinterpret_cast<const unsigned char*>(head.constData());
    const uint32_t headerSize = LittleEndian32(b + 14);
    const uint32_t fileSize = LittleEndian32(b + 2);
    const uint32_t pixelOffset = LittleEndian32(b + 10);
    if (headerSize != 52 && headerSize != 56)
        return nullptr;
    const uint32_t grow = uint32_t(kWide) - headerSize;
    head.truncate(14 + qsizetype(headerSize));
    head.append(QByteArray(qsizetype(grow), '\0'));
    auto put32 = [&](qsizetype at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            head[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    put32(2, fileSize + grow);
    put32(10, pixelOffset + grow);   // the pixels move with the header's end
    put32(14, uint32_t(kWide));
    put32(14 + 56, 0x73524742);                 // colour space: sRGB
    auto device = std::make_unique<SplicedFile>(content, head, 14 + qint64(headerSize));
    if (!device->Open())
        return nullptr;
    return device;
}

DecodeRoute DecodeRouteFor(const QByteArray& content, const QByteArray& format)
{
    if (format == "tiff" && IsGreyTiffWithAlpha(content))
        return DecodeRoute::Libtiff;
    // What Qt's PNG reader gets wrong it gets wrong inside an icon too: the content decides, not its container.
    if (format == "png" && IsDeepRgbPngWithTransparentColour(content, 0))
        return DecodeRoute::Libpng;
    if (format == "ico") {
        const qint64 entry = IconEntryOffset(content);
        if (entry > 0 && IsDeepRgbPngWithTransparentColour(content, entry))
            return DecodeRoute::LibpngInIcon;
    }
    return DecodeRoute::Qt;
}

uint32_t DecodeWithLibrary(DecodeRoute route, const QByteArray& content, uint32_t width, uint32_t height, uint64_t limit,
                           PageMemory& memory, QImage& image)
{
    switch (route) {
    case DecodeRoute::Libtiff:
        return DecodeTiff(content, width, height, limit, memory, image);
    case DecodeRoute::Libpng:
        return DecodePng(content, 0, width, height, limit, memory, image);
    case DecodeRoute::LibpngInIcon:
        return DecodePng(content, IconEntryOffset(content), width, height, limit, memory, image);
    default:
        return WINCODEC_ERR_COMPONENTNOTFOUND;
    }
}

}  // namespace ImageDecoder
