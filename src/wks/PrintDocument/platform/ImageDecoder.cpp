#include "platform/ImageDecoder.h"

#include "platform/PageMemory.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <QThread>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <mutex>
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
    QString path;
    uint64_t limit;
    QImageReader reader;
};

PageImageReader::PageImageReader(const std::string& path, uint64_t allocationLimit)
{
    InitialiseOnce();
    m_impl = std::make_unique<Impl>();
    m_impl->path = QString::fromStdString(path);
    m_impl->limit = std::min(allocationLimit, kMaxPageBytes);
}

PageImageReader::~PageImageReader() = default;

uint32_t PageImageReader::Open()
{
    QImageReader& r = m_impl->reader;
    r.setFileName(m_impl->path);
    r.setDecideFormatFromContent(true);   // page files are named *.dat
    r.setAutoTransform(false);            // the frame as stored, like the imaging component
    {
        QFile probe(m_impl->path);
        if (!probe.open(QIODevice::ReadOnly))
            return WINCODEC_ERR_STREAMREAD;
    }
    if (!r.canRead())
        return WINCODEC_ERR_COMPONENTNOTFOUND;
    const QByteArray format = r.format().toLower();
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
    const QSize size = m_impl->reader.size();
    if (!size.isValid() || size.isEmpty())
        return false;
    width = uint32_t(size.width());
    height = uint32_t(size.height());
    return true;
}

uint32_t PageImageReader::Read(Frame& frame, const std::function<bool()>& canceled)
{
    frame = Frame{};
    QImageReader& r = m_impl->reader;
    // The header's size is checked before any pixel memory exists, at the widest layout a frame can
    // be delivered in, so a lying header costs nothing.
    auto fits = [&](int64_t w, int64_t h) {
        return w > 0 && h > 0 && w <= 0x7FFFFFFF && h <= 0x7FFFFFFF &&
               Stride(32, uint32_t(w)) * uint64_t(h) <= m_impl->limit;
    };
    const QSize announced = r.size();
    if (announced.isValid() && !fits(announced.width(), announced.height()))
        return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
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
        if (bpl * uint64_t(announced.height()) <= m_impl->limit &&
            memory->Reserve(size_t(bpl * uint64_t(announced.height()))))
            image = QImage(memory->data(), announced.width(), announced.height(), qsizetype(bpl), announcedFormat);
    }
    if (!r.read(&image) || image.isNull())
        return WINCODEC_ERR_BADIMAGE;
    if (!fits(image.width(), image.height()))
        return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;

    const Delivered d = DeliveredFor(image.format(), image.hasAlphaChannel());
    if (d.format == QImage::Format_Invalid)
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    if (image.format() != d.format || image.constBits() != memory->data()) {
        if (!ToPageMemory(image, d.format, *memory))
            return E_OUTOFMEMORY;
    }

    if (d.format == QImage::Format_Grayscale8) {
        frame.palette.resize(256);
        for (uint32_t i = 0; i < 256; ++i)
            frame.palette[i] = 0xFF000000u | i * 0x010101u;
    } else if (d.bitsPerPixel < 24) {
        const QList<QRgb> table = image.colorTable();
        if (table.isEmpty())
            return WINCODEC_ERR_PALETTEUNAVAILABLE;
        frame.palette.assign(table.begin(), table.end());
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
