#include "platform/DecoderWorkingMemory.h"

#include "platform/PageFile.h"
#include "platform/TiffContent.h"

#include <algorithm>
#include <cstring>

namespace ImageDecoder {

namespace {

uint32_t BigEndian16(const unsigned char* b) { return uint32_t(b[0]) << 8 | b[1]; }
uint32_t LittleEndian32(const unsigned char* b)
{
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// libjpeg's whole-image coefficient buffer, when the image needs one: from the frame header (SOFn) and
// the first scan's header (SOS). Segments are skipped by their lengths; a file that ends or goes wrong
// before its first scan keeps nothing (its decode fails there).
uint64_t JpegCoefficientBytes(ContentReader& f, uint32_t height)
{
    unsigned char b[4];
    if (f.read(reinterpret_cast<char*>(b), 2) != 2 || b[0] != 0xFF || b[1] != 0xD8)
        return 0;
    bool multiScan = false;
    uint32_t x = 0, y = 0, components = 0;
    unsigned char sampling[256][2] = {};
    for (int segments = 0; segments < 4096; ++segments) {
        if (f.read(reinterpret_cast<char*>(b), 2) != 2 || b[0] != 0xFF)
            return 0;
        unsigned marker = b[1];
        while (marker == 0xFF) {   // fill bytes
            if (f.read(reinterpret_cast<char*>(b), 1) != 1)
                return 0;
            marker = b[0];
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;   // no length
        if (marker == 0xD9 || f.read(reinterpret_cast<char*>(b), 2) != 2)
            return 0;
        const uint32_t length = BigEndian16(b);
        if (length < 2)
            return 0;
        const qint64 next = f.pos() + qint64(length) - 2;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            unsigned char h[6 + 3 * 255];
            if (length < 8 || f.read(reinterpret_cast<char*>(h), 6) != 6)
                return 0;
            y = BigEndian16(h + 1);
            x = BigEndian16(h + 3);
            components = h[5];
            if (components == 0 || length < 8 + 3 * components ||
                f.read(reinterpret_cast<char*>(h + 6), 3 * components) != qint64(3 * components))
                return 0;
            for (uint32_t c = 0; c < components; ++c) {
                sampling[c][0] = h[6 + 3 * c + 1] >> 4;
                sampling[c][1] = h[6 + 3 * c + 1] & 0x0F;
            }
            // Progressive (SOF2, SOF6, SOF10, SOF14): every scan refines the whole image.
            multiScan = (marker & 0x03) == 0x02;
        } else if (marker == 0xDA) {
            if (components == 0 || f.read(reinterpret_cast<char*>(b), 1) != 1)
                return 0;
            // A first scan that leaves components out: the others follow in scans of their own.
            multiScan = multiScan || b[0] < components;
            break;
        }
        if (!f.seek(next))
            return 0;
    }
    if (!multiScan)
        return 0;
    if (y == 0)   // the height comes at the end of the first scan (DNL)
        y = height;
    uint32_t hMax = 1, vMax = 1;
    for (uint32_t c = 0; c < components; ++c) {
        if (sampling[c][0] < 1 || sampling[c][0] > 4 || sampling[c][1] < 1 || sampling[c][1] > 4)
            return 0;   // refused by libjpeg before it allocates
        hMax = std::max<uint32_t>(hMax, sampling[c][0]);
        vMax = std::max<uint32_t>(vMax, sampling[c][1]);
    }
    uint64_t bytes = 0;
    for (uint32_t c = 0; c < components; ++c) {
        const uint64_t h = sampling[c][0], v = sampling[c][1];
        const uint64_t wide = (uint64_t(x) * h + 8 * hMax - 1) / (8 * hMax), high = (uint64_t(y) * v + 8 * vMax - 1) / (8 * vMax);
        bytes += (wide + h - 1) / h * h * ((high + v - 1) / v * v) * 64 * 2;
    }
    return bytes;
}

// libwebp's own pictures and Qt's copy of the file. The chunks name what the image holds: lossless data
// (VP8L), an alpha plane (ALPH), frames (ANMF, composited by Qt on a canvas of its own).
uint64_t WebpBytes(ContentReader& f, uint32_t width, uint32_t height)
{
    unsigned char h[12];
    if (f.read(reinterpret_cast<char*>(h), 12) != 12 || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WEBP", 4) != 0)
        return 0;
    bool lossless = false, alpha = false, animated = false;
    for (int chunks = 0; chunks < 4096; ++chunks) {
        unsigned char c[8];
        if (f.read(reinterpret_cast<char*>(c), 8) != 8)
            break;
        const uint64_t size = LittleEndian32(c + 4);
        qint64 next = f.pos() + qint64(size + (size & 1));
        if (std::memcmp(c, "VP8L", 4) == 0)
            lossless = true;
        else if (std::memcmp(c, "ALPH", 4) == 0)
            alpha = true;
        else if (std::memcmp(c, "ANMF", 4) == 0) {
            animated = true;
            next = f.pos() + 16;   // its frame's chunks follow its 16 bytes
        }
        if (!f.seek(next))
            break;
    }
    const uint64_t pixels = uint64_t(width) * height;
    // The lossless decoder's picture has 17 rows of cache beside the image's own.
    const uint64_t picture = 4 * (pixels + 17 * uint64_t(width));
    // The lossy decoder keeps a few macroblock rows of samples.
    uint64_t bytes = uint64_t(f.size()) + 128 * uint64_t(width);
    if (lossless)
        bytes += picture;
    if (alpha)
        bytes += pixels + picture;
    if (animated)
        bytes += 4 * pixels;
    return bytes;
}

// The largest strip (or tile) as stored and as decoded.
uint64_t TiffStripBytes(const QByteArray& content)
{
    // The directory alone is read here: the offsets and counts of the strips, and the tags.
    TiffFile f(content, uint64_t(64) << 20);
    TIFF* tiff = f.tiff;
    if (!tiff)
        return 0;
    const bool tiled = TIFFIsTiled(tiff);
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    uint64_t bytes = tiled ? uint64_t(TIFFTileSize64(tiff)) : uint64_t(TIFFStripSize64(tiff));
    // Stored samples are read into the caller's buffer; compressed ones through a buffer of their own.
    if (compression != COMPRESSION_NONE) {
        uint64_t stored = 0;
        const uint32_t n = std::min<uint32_t>(TIFFNumberOfStrips(tiff), 1u << 20);
        for (uint32_t i = 0; i < n; ++i)
            stored = std::max(stored, TIFFGetStrileByteCount(tiff, i));
        bytes += stored;
    }
    return bytes;
}

}  // namespace

uint64_t WorkingBytes(const QByteArray& content, const QByteArray& format, uint32_t width, uint32_t height)
{
    if (format == "tiff")
        return TiffStripBytes(content);
    ContentReader f(content);
    if (format == "jpeg" || format == "jpg")
        return JpegCoefficientBytes(f, height);
    if (format == "webp")
        return WebpBytes(f, width, height);
    if (format == "ico")
        return uint64_t(f.size());
    return 0;
}

}  // namespace ImageDecoder
