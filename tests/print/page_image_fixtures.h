// Page images for the store and decoding tests, made in memory with Qt's writers or by hand.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

inline std::string Encode(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0)
        writer.setQuality(quality);
    writer.write(image);
    return bytes.toStdString();
}

inline QImage WithDpi(QImage image, int dpi)
{
    const int dpm = int(dpi / 0.0254 + 0.5);
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    return image;
}

// A small colour page with a gradient, so every row differs.
inline QImage Colour(int w, int h, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(w, h, format);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgba(x * 255 / w, y * 255 / h, 128, 200));
    return image;
}

inline QImage Grey(int w, int h)
{
    QImage image(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.scanLine(y)[x] = uint8_t((x + y) * 7);
    return image;
}

inline QImage Mono(int w, int h)
{
    QImage image(w, h, QImage::Format_Mono);
    image.setColorCount(2);
    image.setColor(0, qRgb(255, 255, 255));
    image.setColor(1, qRgb(0, 0, 0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, (x + y) % 3 == 0);
    return image;
}

inline QImage Indexed(int w, int h, int colours)
{
    QImage image(w, h, QImage::Format_Indexed8);
    image.setColorCount(colours);
    for (int i = 0; i < colours; ++i)
        image.setColor(i, qRgb(i * 255 / colours, 255 - i * 255 / colours, (i * 37) & 255));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, uint((x + 3 * y) % colours));
    return image;
}

inline void Put16(std::string& s, size_t at, uint16_t v)
{
    s[at] = char(v & 0xFF);
    s[at + 1] = char(v >> 8);
}
inline void Put32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + i] = char((v >> (8 * i)) & 0xFF);
}

// A BMP header announcing w × h pixels at 24 bits, followed by only `dataBytes` of pixel data.
inline std::string BmpHeader(uint32_t w, uint32_t h, size_t dataBytes = 64)
{
    std::string s(54 + dataBytes, '\0');
    s[0] = 'B';
    s[1] = 'M';
    Put32(s, 2, uint32_t(s.size()));
    Put32(s, 10, 54);
    Put32(s, 14, 40);
    Put32(s, 18, w);
    Put32(s, 22, h);
    Put16(s, 26, 1);
    Put16(s, 28, 24);
    return s;
}

inline uint32_t Crc32(const std::string& data, size_t from, size_t length)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = from; i < from + length; ++i) {
        crc ^= uint8_t(data[i]);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline std::string PngChunk(const char* type, const std::string& data)
{
    std::string chunk(4, '\0');
    chunk += type;
    chunk += data;
    chunk.append(4, '\0');
    auto be32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            chunk[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
    };
    be32(0, uint32_t(data.size()));
    be32(8 + data.size(), Crc32(chunk, 4, 4 + data.size()));
    return chunk;
}

// A PNG announcing w × h pixels of 8-bit RGB whose image data is a few bytes of nothing.
inline std::string PngHeader(uint32_t w, uint32_t h)
{
    std::string ihdr(13, '\0');
    for (int i = 0; i < 4; ++i) {
        ihdr[i] = char((w >> (24 - 8 * i)) & 0xFF);
        ihdr[4 + i] = char((h >> (24 - 8 * i)) & 0xFF);
    }
    ihdr[8] = 8;   // bit depth
    ihdr[9] = 2;   // RGB
    return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) + PngChunk("IDAT", std::string(16, 'x')) +
           PngChunk("IEND", "");
}

// `png` with a chunk before its IEND whose length field claims `claimed` bytes while it holds `data`.
inline std::string WithChunkClaiming(const std::string& png, const char* type, uint32_t claimed, const std::string& data)
{
    std::string chunk = PngChunk(type, data);
    for (int i = 0; i < 4; ++i)
        chunk[i] = char((claimed >> (24 - 8 * i)) & 0xFF);
    const size_t iend = png.rfind("IEND") - 4;
    return png.substr(0, iend) + chunk + png.substr(iend);
}

// A small baseline JPEG whose frame header announces w × h pixels.
inline std::string JpegClaiming(uint16_t w, uint16_t h)
{
    std::string jpeg = Encode(Grey(8, 8), "jpeg", 50);
    const size_t sof = jpeg.find("\xFF\xC0");
    jpeg[sof + 5] = char(h >> 8);
    jpeg[sof + 6] = char(h & 0xFF);
    jpeg[sof + 7] = char(w >> 8);
    jpeg[sof + 8] = char(w & 0xFF);
    return jpeg;
}

// A PNG without its resolution chunk.
inline std::string WithoutPhys(std::string png)
{
    const size_t at = png.find("pHYs");
    if (at != std::string::npos && at >= 4)
        png.erase(at - 4, 4 + 4 + 9 + 4);
    return png;
}

// A little-endian baseline TIFF of 8-bit grey pages, uncompressed; page i is sizes[i] pixels and
// `dpi[i]` dots per inch.
inline std::string GreyTiff(const std::vector<std::pair<uint16_t, uint16_t>>& sizes, const std::vector<uint32_t>& dpi)
{
    std::string s("II*\0\0\0\0\0", 8);
    size_t linkAt = 4;   // where the offset of the next IFD goes
    for (size_t p = 0; p < sizes.size(); ++p) {
        const auto [w, h] = sizes[p];
        const uint32_t pixelsAt = uint32_t(s.size());
        for (uint32_t i = 0; i < uint32_t(w) * h; ++i)
            s.push_back(char(i * 13 + p * 100));
        if (s.size() % 2)
            s.push_back('\0');
        const uint32_t ratAt = uint32_t(s.size());
        s.append(16, '\0');
        Put32(s, ratAt, dpi[p]);
        Put32(s, ratAt + 4, 1);
        Put32(s, ratAt + 8, dpi[p]);
        Put32(s, ratAt + 12, 1);
        const uint32_t ifdAt = uint32_t(s.size());
        Put32(s, linkAt, ifdAt);
        struct Entry {
            uint16_t tag, type;
            uint32_t count, value;
        };
        const Entry entries[] = {
            {256, 3, 1, w},          {257, 3, 1, h},       {258, 3, 1, 8},          {259, 3, 1, 1},
            {262, 3, 1, 1},          {273, 4, 1, pixelsAt}, {277, 3, 1, 1},         {278, 3, 1, h},
            {279, 4, 1, uint32_t(w) * h}, {282, 5, 1, ratAt}, {283, 5, 1, ratAt + 8}, {296, 3, 1, 2},
        };
        const uint16_t n = uint16_t(std::size(entries));
        s.append(2 + n * 12 + 4, '\0');
        Put16(s, ifdAt, n);
        for (uint16_t i = 0; i < n; ++i) {
            const size_t e = ifdAt + 2 + i * 12;
            Put16(s, e, entries[i].tag);
            Put16(s, e + 2, entries[i].type);
            Put32(s, e + 4, entries[i].count);
            if (entries[i].type == 3)
                Put16(s, e + 8, uint16_t(entries[i].value));
            else
                Put32(s, e + 8, entries[i].value);
        }
        linkAt = ifdAt + 2 + n * 12;
    }
    return s;
}

}  // namespace fixtures
