#include "platform/ImageDecoder.h"

#include "platform/DecoderWorkingMemory.h"
#include "platform/ImageDecoderFixes.h"
#include "platform/PageFile.h"
#include "platform/PageMemory.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QIODevice>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <QThread>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <type_traits>

namespace ImageDecoder {

namespace {

// The formats the original imaging component reads; anything else Qt could parse (vector drawings,
// text-based bitmaps) is not a page image.
constexpr std::array<const char*, 8> kPageFormats = {"bmp", "png", "jpeg", "jpg", "gif", "tiff", "ico", "webp"};

// Without an application object Qt takes the first thread that makes one of its objects (a reader
// does) for its main thread, and at exit the exiting thread frees that thread's bookkeeping. Were
// it a decode worker, the pool ending its threads during exit would free it a second time and
// corrupt the heap. Static initialisation runs on the process's own main thread, before any other
// thread exists: it claims the role here.
[[maybe_unused]] const QThread* const g_qtMainThread = QThread::currentThread();

void InitialiseOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Without it an image with no resolution reads at the screen's (or Qt's 100 dpi) resolution;
        // page-size arithmetic expects the imaging component's 96 dpi.
        QCoreApplication::setAttribute(Qt::AA_Use96Dpi, true);
        // Qt's own bound (128 MB by default) would refuse a 600-dpi A4 page; ours is checked first and
        // per reader, Qt's stays as a backstop for formats that cannot tell their size in advance.
        QImageReader::setAllocationLimit(int((kMaxPageBytes + (1u << 20) - 1) >> 20));
    });
}

// The layout a frame is delivered in, and its depth and name.
struct Delivered {
    QImage::Format format;
    uint32_t bitsPerPixel;
    const char* name;
};

Delivered DeliveredFor(QImage::Format f, bool hasAlpha)
{
    switch (f) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        return {QImage::Format_Mono, 1, "1bpp Indexed"};
    case QImage::Format_Indexed8:
        return {QImage::Format_Indexed8, 8, "8bpp Indexed"};
    case QImage::Format_Grayscale8:
    case QImage::Format_Grayscale16:
    case QImage::Format_Alpha8:
        return {QImage::Format_Grayscale8, 8, "8bpp Gray"};
    case QImage::Format_RGB888:
    case QImage::Format_BGR888:
        return {QImage::Format_BGR888, 24, "24bpp BGR"};
    case QImage::Format_RGB32:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBX64:
        return {QImage::Format_RGB32, 32, "32bpp BGR"};
    case QImage::Format_Invalid:
        return {QImage::Format_Invalid, 0, "unknown"};
    default:
        return hasAlpha ? Delivered{QImage::Format_ARGB32, 32, "32bpp BGRA"}
                        : Delivered{QImage::Format_RGB32, 32, "32bpp BGR"};
    }
}

// Some handlers answer the format question with a value outside the enumeration (a damaged JPEG
// header does), which Qt's own format table must never be indexed with.
bool HasAlpha(QImage::Format f)
{
    if (f <= QImage::Format_Invalid || f >= QImage::NImageFormats)
        return false;
    return QImage::toPixelFormat(f).alphaUsage() == QPixelFormat::UsesAlpha;
}

// `image`'s pixels in `format`, in fresh page memory, a band of rows at a time so that what passes through
// the heap stays small; `image` then describes the page memory (palette and resolution kept).
bool ToPageMemory(QImage& image, QImage::Format format, PageMemory& memory)
{
    const int w = image.width(), h = image.height();
    const size_t bpl = size_t(Stride(uint32_t(QImage::toPixelFormat(format).bitsPerPixel()), uint32_t(w)));
    PageMemory out(bpl * size_t(h));
    if (out.empty())
        return false;
    const int band = int(std::max<size_t>(1, (size_t(64) << 10) / std::max<size_t>(bpl, size_t(image.bytesPerLine()))));
    QList<QRgb> table;
    for (int y = 0; y < h; y += band) {
        const int n = std::min(band, h - y);
        const QImage part = image.copy(0, y, w, n).convertToFormat(format);
        if (part.isNull() || size_t(part.bytesPerLine()) != bpl)
            return false;
        std::memcpy(out.data() + bpl * size_t(y), part.constBits(), bpl * size_t(n));
        if (y == 0)
            table = part.colorTable();
    }
    QImage placed(out.data(), w, h, qsizetype(bpl), format);
    placed.setColorTable(table);
    placed.setDotsPerMeterX(image.dotsPerMeterX());
    placed.setDotsPerMeterY(image.dotsPerMeterY());
    image = std::move(placed);
    memory = std::move(out);
    return true;
}

// `image` lies in `memory` in a layout at least as deep as `format`: converted there row by row (a row
// never lands past the rows still to be read), the mapping's tail given back.
bool ConvertInPlace(QImage& image, QImage::Format format, PageMemory& memory)
{
    const int w = image.width(), h = image.height();
    const size_t from = size_t(image.bytesPerLine());
    const size_t bpl = size_t(Stride(uint32_t(QImage::toPixelFormat(format).bitsPerPixel()), uint32_t(w)));
    if (bpl > from)
        return false;
    const QImage::Format source = image.format();
    const QList<QRgb> sourceTable = image.colorTable();
    QList<QRgb> table;
    uint8_t* base = memory.data();
    for (int y = 0; y < h; ++y) {
        QImage row(static_cast<const uchar*>(base + from * size_t(y)), w, 1, qsizetype(from), source);
        row.setColorTable(sourceTable);
        const QImage out = row.convertToFormat(format);
        if (out.isNull() || size_t(out.bytesPerLine()) != bpl)
            return false;
        std::memmove(base + bpl * size_t(y), out.constBits(), bpl);
        if (y == 0)
            table = out.colorTable();
    }
    memory.Shrink(bpl * size_t(h));
    QImage placed(base, w, h, qsizetype(bpl), format);
    placed.setColorTable(table);
    placed.setDotsPerMeterX(image.dotsPerMeterX());
    placed.setDotsPerMeterY(image.dotsPerMeterY());
    image = std::move(placed);
    return true;
}

// What shows through a transparent colour is the paper.
inline QRgb OnWhite(QRgb c)
{
    const uint32_t a = uint32_t(qAlpha(c));
    if (a == 255)
        return c;
    const auto mix = [a](uint32_t v) { return (v * a + 255 * (255 - a) + 127) / 255; };
    return qRgb(int(mix(uint32_t(qRed(c)))), int(mix(uint32_t(qGreen(c)))), int(mix(uint32_t(qBlue(c)))));
}

void CompositeOntoWhite(QImage& image)
{
    if (image.format() == QImage::Format_ARGB32) {
        for (int y = 0; y < image.height(); ++y) {
            QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                row[x] = OnWhite(row[x]);
        }
    }
}

uint32_t BigEndian32(const char* b)
{
    return uint32_t(uint8_t(b[0])) << 24 | uint32_t(uint8_t(b[1])) << 16 | uint32_t(uint8_t(b[2])) << 8 | uint32_t(uint8_t(b[3]));
}

// A GIF's logical screen, from its header (width, height; none when unreadable). Qt announces the first
// frame's size but decodes onto an image as wide and high as the screen where that is larger.
std::optional<std::pair<uint32_t, uint32_t>> GifScreen(const QByteArray& content)
{
    if (content.size() < 10)
        return std::nullopt;
    const auto* h = reinterpret_cast<const unsigned char*>(content.constData());
    return std::pair{uint32_t(h[6] | h[7] << 8), uint32_t(h[8] | h[9] << 8)};
}

// libpng allocates what a chunk's length claims before it reads the chunk, so a few hundred bytes claiming
// gigabytes would cost gigabytes: every chunk up to the end must lie within the file.
bool PngChunksWithinFile(const QByteArray& content)
{
    QBuffer f;
    f.setData(content);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = f.size();
    char h[8];
    for (qint64 at = 8; at < size;) {
        if (!f.seek(at) || f.read(h, 8) != 8)
            return false;
        const uint32_t length = BigEndian32(h);
        if (length > 0x7FFFFFFFu || uint64_t(length) + 12 > uint64_t(size - at))
            return false;
        if (std::memcmp(h + 4, "IEND", 4) == 0)
            return true;
        at += 12 + qint64(length);
    }
    return true;
}

// The layout the header announces, Format_Invalid when it tells none. A handler that could not read
// its header answers with whatever its format field holds (the JPEG one leaves it unset): it is asked
// only once the header gave a size, and its answer is taken as the number it is, since a value outside
// the enumeration may not be held as one.
QImage::Format AnnouncedFormat(QImageReader& reader)
{
    if (!reader.size().isValid())
        return QImage::Format_Invalid;
    using Raw = std::underlying_type_t<QImage::Format>;
    const Raw raw = std::bit_cast<Raw>(reader.imageFormat());
    return raw < Raw(QImage::NImageFormats) ? static_cast<QImage::Format>(raw) : QImage::Format_Invalid;
}

}  // namespace

struct PageImageReader::Impl {
    std::shared_ptr<const PageFile> file;   // null when it cannot be read
    QByteArray content;
    QBuffer buffer;
    uint64_t limit;
    std::unique_ptr<QIODevice> widened;   // what the reader reads instead of the content, when it is set
    QByteArray format;                   // as the content told it at Open: some handlers forget it later
    QImageReader reader;
};

PageImageReader::PageImageReader(const std::string& path, uint64_t allocationLimit)
    : PageImageReader(PageFile::FromPath(QString::fromStdString(path)), allocationLimit)
{
}

PageImageReader::PageImageReader(std::shared_ptr<const PageFile> file, uint64_t allocationLimit)
{
    InitialiseOnce();
    m_impl = std::make_unique<Impl>();
    m_impl->file = std::move(file);
    if (m_impl->file)
        m_impl->content = m_impl->file->Bytes();
    m_impl->limit = std::min(allocationLimit, kMaxPageCharge);
}

PageImageReader::~PageImageReader() = default;

uint32_t PageImageReader::Open()
{
    QImageReader& r = m_impl->reader;
    if (!m_impl->file)
        return WINCODEC_ERR_STREAMREAD;
    m_impl->buffer.setData(m_impl->content);
    if (!m_impl->buffer.open(QIODevice::ReadOnly))
        return WINCODEC_ERR_STREAMREAD;
    if ((m_impl->widened = WidenedBmp(m_impl->content)))
        r.setDevice(m_impl->widened.get());
    else
        r.setDevice(&m_impl->buffer);
    r.setDecideFormatFromContent(true);   // page files are named *.dat
    r.setAutoTransform(false);            // the frame as stored, like the imaging component
    if (!r.canRead())
        return WINCODEC_ERR_COMPONENTNOTFOUND;
    const QByteArray format = m_impl->format = r.format().toLower();
    const bool known = std::any_of(kPageFormats.begin(), kPageFormats.end(),
                                   [&](const char* f) { return format == f; });
    return known ? S_OK : WINCODEC_ERR_COMPONENTNOTFOUND;
}

uint32_t PageImageReader::FrameCount(uint32_t& count)
{
    const int n = m_impl->reader.imageCount();
    count = n > 0 ? uint32_t(n) : 1;
    return S_OK;
}

uint32_t PageImageReader::PixelFormat(uint32_t& bitsPerPixel, std::string& name)
{
    const QImage::Format f = AnnouncedFormat(m_impl->reader);
    const Delivered d = DeliveredFor(f, HasAlpha(f));
    bitsPerPixel = d.bitsPerPixel;
    name = d.name;
    return S_OK;
}

bool PageImageReader::AnnouncedSize(uint32_t& width, uint32_t& height)
{
    // A top-down BMP announces its height negative; it decodes at the height's magnitude.
    const QSize size = m_impl->reader.size();
    const int64_t w = std::abs(int64_t(size.width())), h = std::abs(int64_t(size.height()));
    if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF)
        return false;
    width = uint32_t(w);
    height = uint32_t(h);
    if (m_impl->format == "gif") {
        const auto screen = GifScreen(m_impl->content);
        if (!screen)
            return false;
        width = std::max(width, screen->first);
        height = std::max(height, screen->second);
    }
    return true;
}

uint64_t PageImageReader::DecodeBytes()
{
    uint32_t w = 0, h = 0;
    if (!AnnouncedSize(w, h))
        return 0;
    const QImage::Format f = AnnouncedFormat(m_impl->reader);
    const Delivered d = DeliveredFor(f, HasAlpha(f));
    const uint64_t delivered = Stride(d.bitsPerPixel != 0 ? d.bitsPerPixel : 32, w) * h;
    const QByteArray format = m_impl->format;
    const uint64_t working = WorkingBytes(m_impl->content, format, w, h);
    // A handler that tells no layout ahead (the WebP one) is taken to decode in the layout it delivers.
    const uint64_t decoded =
        f == QImage::Format_Invalid ? delivered : Stride(uint32_t(QImage::toPixelFormat(f).bitsPerPixel()), w) * h;
    // These handlers fill the image they are given; the others make their own, copied over beside it.
    const bool fillsGiven = format == "png" || format == "jpeg" || format == "jpg" || format == "bmp" || format == "tiff";
    // A deeper layout is converted where it was decoded; a shallower one needs the delivered copy beside it.
    return (fillsGiven && decoded >= delivered ? decoded : decoded + delivered) + working;
}

uint32_t PageImageReader::Read(Frame& frame, const std::function<bool()>& canceled)
{
    frame = Frame{};
    QImageReader& r = m_impl->reader;
    // What decoding takes is checked before any pixel memory exists, so a lying header costs nothing.
    auto fits = [&](int64_t w, int64_t h, uint64_t bytes) {
        return w > 0 && h > 0 && w <= 0x7FFFFFFF && h <= 0x7FFFFFFF && bytes <= m_impl->limit;
    };
    // A frame whose size its header does not tell could take any memory: Qt's handlers then allocate
    // what the rest of the file claims.
    const QSize announced = r.size();
    if (uint32_t w = 0, h = 0; !AnnouncedSize(w, h) || !fits(w, h, DecodeBytes()))
        return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    if (m_impl->format == "png" && !PngChunksWithinFile(m_impl->content))
        return WINCODEC_ERR_BADIMAGE;
    if (EndsEarly(m_impl->content, m_impl->format))
        return WINCODEC_ERR_BADIMAGE;
    if (canceled && canceled())
        return E_ABORT;

    // The frame is decoded straight into page memory: the common handlers fill an image that already has
    // the size and layout they announced. One that makes its own image leaves it in the heap, and its
    // pixels are copied over below.
    auto memory = std::make_shared<PageMemory>();
    QImage image;
    const QImage::Format announcedFormat = AnnouncedFormat(r);
    if (announced.isValid() && announcedFormat != QImage::Format_Invalid) {
        const uint64_t bpl = Stride(uint32_t(QImage::toPixelFormat(announcedFormat).bitsPerPixel()),
                                    uint32_t(announced.width()));
        if (!memory->Reserve(size_t(bpl * uint64_t(announced.height()))))
            return E_OUTOFMEMORY;
        image = QImage(memory->data(), announced.width(), announced.height(), qsizetype(bpl), announcedFormat);
    }
    if (const DecodeRoute route = DecodeRouteFor(m_impl->content, m_impl->format); route != DecodeRoute::Qt) {
        if (const uint32_t hr = DecodeWithLibrary(route, m_impl->content, uint32_t(announced.width()),
                                                  uint32_t(announced.height()), m_impl->limit, *memory, image))
            return hr;
    } else if (!r.read(&image) || image.isNull()) {
        return WINCODEC_ERR_BADIMAGE;
    }
    if (!fits(image.width(), image.height(), uint64_t(image.sizeInBytes())))
        return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;

    const Delivered d = DeliveredFor(image.format(), image.hasAlphaChannel());
    if (d.format == QImage::Format_Invalid)
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    const bool inPageMemory = image.constBits() == memory->data();
    if (image.format() != d.format || !inPageMemory) {
        const bool converted = inPageMemory && image.depth() >= QImage::toPixelFormat(d.format).bitsPerPixel()
                                   ? ConvertInPlace(image, d.format, *memory)
                                   : ToPageMemory(image, d.format, *memory);
        if (!converted)
            return E_OUTOFMEMORY;
    }
    CompositeOntoWhite(image);

    if (d.format == QImage::Format_Grayscale8) {
        frame.palette.resize(256);
        for (uint32_t i = 0; i < 256; ++i)
            frame.palette[i] = 0xFF000000u | i * 0x010101u;
    } else if (d.bitsPerPixel < 24) {
        const QList<QRgb> table = image.colorTable();
        if (table.isEmpty())
            return WINCODEC_ERR_PALETTEUNAVAILABLE;
        frame.palette.reserve(size_t(table.size()));
        for (QRgb c : table)
            frame.palette.push_back(OnWhite(c));
    }

    frame.width = uint32_t(image.width());
    frame.height = uint32_t(image.height());
    frame.bitsPerPixel = d.bitsPerPixel;
    frame.stride = uint32_t(image.bytesPerLine());
    frame.xPelsPerMeter = image.dotsPerMeterX();
    frame.yPelsPerMeter = image.dotsPerMeterY();
    if (frame.stride != Stride(frame.bitsPerPixel, frame.width))
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    frame.bits = memory->data();
    frame.owner = std::move(memory);
    return S_OK;
}

}  // namespace ImageDecoder
