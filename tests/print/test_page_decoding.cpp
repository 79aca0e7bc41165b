// Page decoding: depth, colour table, resolution and block size over images of every kind a print
// server sends, the first frame of a multi-page file, clean failures for what is not an image or is
// too large, and cancellation.
#include "FileStorage.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <QPainter>

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>
#include <stop_token>

#include "log_test_support.h"
#include "platform/PageDecodeProcess.h"
#include "page_image_fixtures.h"
#include "recording_logger.h"

using namespace fixtures;

namespace {

// `image` as the decoder delivers it at `bpp`: what is transparent composited onto white.
QImage AsDelivered(QImage image, int bpp)
{
    if (bpp == 8)
        return image.convertToFormat(QImage::Format_Grayscale8);
    QImage out(image.size(), QImage::Format_ARGB32);
    out.fill(Qt::white);
    QPainter(&out).drawImage(0, 0, image.convertToFormat(QImage::Format_ARGB32));
    return out;
}

// The largest difference of two rows' bytes.
int RowDifference(const uint8_t* a, const uint8_t* b, size_t bytes)
{
    int most = 0;
    for (size_t i = 0; i < bytes; ++i)
        most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    return most;
}

struct Decoded {
    TempDir dir;
    RecordingLogger log;
    PageBitmapPtr page;

    explicit Decoded(const std::string& bytes, std::stop_token token = {})
    {
        const std::string path = dir / "001.dat";
        WriteText(path, bytes);
        page = CFileStorage::DecodeDocumentPage(7, 3, path, token);
    }
};

TEST(PageDecoding, Table)
{
    struct Case {
        const char* what;
        std::string bytes;
        uint16_t bpp;
        uint32_t colours;
        int32_t ppm;
        int w, h;
    };
    const Case cases[] = {
        {"PNG 1 bit with palette", Encode(WithDpi(Mono(33, 5), 300), "png"), 1, 2, 11811, 33, 5},
        {"PNG 8 bit with palette", Encode(WithDpi(Indexed(20, 9, 200), 600), "png"), 8, 200, 23622, 20, 9},
        {"PNG 8 bit grey, no palette", Encode(WithDpi(Grey(17, 4), 150), "png"), 8, 256, 5906, 17, 4},
        {"PNG 24 bit (delivered as 32)", Encode(WithDpi(Colour(9, 7, QImage::Format_RGB888), 600), "png"), 32, 0, 23622, 9, 7},
        {"PNG 32 bit with alpha", Encode(WithDpi(Colour(9, 7, QImage::Format_ARGB32), 72), "png"), 32, 0, 2835, 9, 7},
        {"JPEG grey", Encode(WithDpi(Grey(16, 16), 600), "jpeg", 90), 8, 256, 23622, 16, 16},
        {"JPEG colour", Encode(WithDpi(Colour(16, 8), 300), "jpeg", 90), 32, 0, 11811, 16, 8},
        {"BMP 24 bit", Encode(WithDpi(Colour(5, 3), 600), "bmp"), 32, 0, 23622, 5, 3},
        {"BMP 8 bit with palette", Encode(WithDpi(Indexed(6, 2, 4), 600), "bmp"), 8, 4, 23622, 6, 2},
        {"two-page TIFF: first frame", GreyTiff({{4, 3}, {2, 2}}, {600, 100}), 8, 256, 23622, 4, 3},
        {"PNG without resolution: 96 dpi", WithoutPhys(Encode(Colour(3, 3), "png")), 32, 0, 3780, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d(c.bytes);
        ASSERT_TRUE(d.page);
        const BITMAPINFOHEADER& h = d.page->header;
        EXPECT_EQ(h.biBitCount, c.bpp);
        EXPECT_EQ(h.biWidth, c.w);
        EXPECT_EQ(h.biHeight, c.h);
        EXPECT_EQ(h.biPlanes, 1);
        EXPECT_EQ(h.biCompression, 0u);
        EXPECT_EQ(h.biClrUsed, c.colours);
        EXPECT_EQ(h.biClrImportant, c.colours);
        EXPECT_EQ(d.page->colors.size(), c.colours);
        EXPECT_EQ(d.page->infoSize, 40 + 4 * c.colours);
        EXPECT_EQ(h.biXPelsPerMeter, c.ppm);
        EXPECT_EQ(h.biYPelsPerMeter, c.ppm);
        EXPECT_EQ(d.page->pageNumber, 3u);
        EXPECT_EQ(d.page->documentId, 7u);
        ASSERT_NE(d.page->bits, nullptr);
        EXPECT_EQ(d.page->Stride(), ((c.bpp * c.w + 31) >> 3) & ~3);
        EXPECT_EQ(d.log.CountContaining("End. Result: 1 "), 1u);
    }
}

// The pixels are those of the file, top row first, in the bitmap's byte order.
TEST(PageDecoding, PixelLayout)
{
    {
        const QImage src = Grey(10, 6);
        Decoded d(Encode(src, "png"));
        ASSERT_TRUE(d.page);
        for (int y = 0; y < 6; ++y)
            EXPECT_EQ(std::memcmp(d.page->bits + y * d.page->Stride(), src.constScanLine(y), 10), 0) << "row " << y;
        EXPECT_EQ(d.page->colors[200].rgbRed, 200);
        EXPECT_EQ(d.page->colors[200].rgbBlue, 200);
    }
    {
        QImage src(2, 2, QImage::Format_RGB32);
        src.fill(qRgb(10, 20, 30));
        src.setPixel(1, 1, qRgb(200, 100, 50));
        Decoded d(Encode(src, "png"));
        ASSERT_TRUE(d.page);
        const uint8_t* last = d.page->bits + d.page->Stride() + 4;   // row 1, pixel 1: blue, green, red
        EXPECT_EQ(last[0], 50);
        EXPECT_EQ(last[1], 100);
        EXPECT_EQ(last[2], 200);
        EXPECT_EQ(d.page->bits[0], 30);
    }
    {
        Decoded d(Encode(Mono(9, 2), "png"));
        ASSERT_TRUE(d.page);
        // Pixel (0,0) is set (index 1, black), the most significant bit first.
        EXPECT_EQ(d.page->bits[0] & 0x80, 0x80);
        EXPECT_EQ(d.page->colors[1].rgbRed, 0);
        EXPECT_EQ(d.page->colors[0].rgbRed, 255);
    }
}

// A 600-dpi A4 page in colour is larger than Qt's own default bound and must still decode.
TEST(PageDecoding, FullPageAt600Dpi)
{
    QImage page(4960, 7016, QImage::Format_RGB32);
    page.fill(qRgb(250, 250, 250));
    Decoded d(Encode(WithDpi(page, 600), "png"));
    ASSERT_TRUE(d.page);
    EXPECT_EQ(d.page->header.biWidth, 4960);
    EXPECT_EQ(d.page->header.biXPelsPerMeter, 23622);
}

TEST(PageDecoding, Failures)
{
    struct Case {
        const char* what;
        std::string bytes;
        const char* line;
    };
    const Case cases[] = {
        {"not an image", std::string("%PDF-1.4 this is no picture\n", 28), "(643)Unable to create instance <IWICBitmapDecoder>"},
        {"a drawing, not a bitmap", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>", "(643)"},
        {"BMP claiming 100000 x 100000", BmpHeader(100000, 100000), "(832)Error copying pixels in DIB "},
        {"PNG claiming 100000 x 100000", PngHeader(100000, 100000), "(672)Page too large for its printer"},
        // Its charge, 4 bytes a pixel, just past what decoding any page may take.
        {"PNG just over the page bound", PngHeader(14032, 3 * 19843 + 1), "(672)Page too large for its printer"},
        {"PNG cut short", Encode(Colour(40, 40), "png").substr(0, 60), "(832)"},
        {"empty file", "", "(643)"},
        {"a bare JPEG start marker", std::string("\xFF\xD8", 2), "(832)"},
        {"JPEG whose header gives no pixel format",
         QByteArray::fromBase64(
             "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgICAgMCAgIDAwMDBAYEBAQEBAgGBgUGCQgKCgkICQkKDA8MCgsOCwkJDREN"
             "Dg8QEBEQCgwSExIQEw8QEBD/wAALCAAIAAgBAREA/8QAFAABAAAAAAAAAAAAAAAAAAAAAf/EABcAAAAAAAAACRAAAwEAAAAA"
             "AAAAAAAAAAAAABlmo//aAAgBAQAAPwAaZR6n/9k=").toStdString(),
         "End. Result: 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d(c.bytes);
        EXPECT_FALSE(d.page);
        EXPECT_EQ(d.log.CountContaining(c.line), 1u);
        EXPECT_EQ(d.log.CountContaining("End. Result: 0 "), 1u);
    }
    RecordingLogger log;
    EXPECT_FALSE(CFileStorage::DecodeDocumentPage(1, 1, "/nonexistent/001.dat", {}));
    EXPECT_FALSE(CFileStorage::DecodeDocumentPage(1, 1, "", {}));
    EXPECT_EQ(log.CountContaining("File: invalid parameter] End. Result: 0"), 1u);
}

// A GIF whose first frame is 1 x 4113 pixels on a logical screen 32775 wide (found by the fuzzer).
constexpr const char* kWideGif =
    "R0lGODlhB4AAAAAmACwAAAEAAQAQEAAAAQAgAGgEAAAWAAAAKAAAABAAAAAgAAAAAQAgAAAAAAAABAAAAAAAAAAAAAAAAAAAAAAAAP8AAP//AAD/"
    "/wAA//8AAP//AAD//wAA//8AAP//AAD//wAA//8AAP//AAD//wAA//8AAAABAAEA//8AAP//AAD//wAA/+4AEf/uABH/7gAR/+4AEf8AEBAAAAEA"
    "IABoBAAAFgAAACgAAAAQAAAAIAAAAAEAIAAAAAAAAAQAAAAAAAAAAAAAAAAAAAAAAAD/AAD//wAA//8AAP//AAD//wAA//8AAP//AAD//wAA//8A"
    "AP//AAD//wAA//8AAP//AAD//wDuAAD/";

// An image over the reader's bound fails before any pixel memory is taken: the last question before
// that, whether to go on, is never asked. A top-down BMP too, whose header gives its height negative, and
// an image whose header tells no size at all.
TEST(PageDecoding, BoundCheckedBeforePixelMemory)
{
    std::string topDown = Encode(Colour(1000, 1000), "bmp");
    const int32_t height = -1000;
    topDown.replace(22, 4, reinterpret_cast<const char*>(&height), 4);   // BITMAPINFOHEADER biHeight, little-endian
    for (const auto& [what, bytes, limit, expected] :
         {std::tuple{"PNG", Encode(Colour(1000, 1000), "png"), uint64_t(1) << 20, ImageDecoder::WINCODEC_ERR_IMAGESIZEOUTOFRANGE},
          std::tuple{"PNG", Encode(Colour(1000, 1000), "png"), uint64_t(4) << 20, ImageDecoder::S_OK},
          std::tuple{"top-down BMP", topDown, uint64_t(1) << 20, ImageDecoder::WINCODEC_ERR_IMAGESIZEOUTOFRANGE},
          std::tuple{"top-down BMP", topDown, uint64_t(4) << 20, ImageDecoder::S_OK},
          // Its header tells no height; the handler would make a 17671 x 12184 image of the rest.
          std::tuple{"GIF telling no size", QByteArray::fromBase64("R0lGODlhB0WYL2AgACwAJgAAKwEAAOk7").toStdString(),
                     uint64_t(1) << 20, ImageDecoder::WINCODEC_ERR_IMAGESIZEOUTOFRANGE},
          // It announces its one frame, 1 x 4113, and decodes onto its screen, 32775 wide.
          std::tuple{"GIF wider than its frame",
                     QByteArray::fromBase64(kWideGif).toStdString(), uint64_t(64) << 20,
                     ImageDecoder::WINCODEC_ERR_IMAGESIZEOUTOFRANGE}}) {
        SCOPED_TRACE(std::string(what) + " within " + std::to_string(limit));
        TempDir dir;
        const std::string path = dir / "001.dat";
        WriteText(path, bytes);
        ImageDecoder::PageImageReader reader(path, limit);
        ASSERT_EQ(reader.Open(), ImageDecoder::S_OK);
        ImageDecoder::Frame frame;
        bool asked = false;
        EXPECT_EQ(reader.Read(frame, [&] { return asked = true, false; }), expected);
        EXPECT_EQ(asked, expected == ImageDecoder::S_OK);
        EXPECT_EQ(frame.bits != nullptr, expected == ImageDecoder::S_OK);
    }
}

TEST(PageDecoding, Canceled)
{
    {
        // Cancelled between the header and the pixels: the second check point.
        TempDir dir;
        const std::string path = dir / "001.dat";
        WriteText(path, Encode(Colour(8, 8), "png"));
        ImageDecoder::PageImageReader reader(path);
        ASSERT_EQ(reader.Open(), ImageDecoder::S_OK);
        ImageDecoder::Frame frame;
        EXPECT_EQ(reader.Read(frame, [] { return true; }), ImageDecoder::E_ABORT);
        EXPECT_EQ(frame.bits, nullptr);
    }
    std::stop_source source;
    source.request_stop();
    Decoded d(Encode(Colour(4, 4), "png"), source.get_token());
    EXPECT_FALSE(d.page);
    EXPECT_EQ(d.log.CountContaining("(626)Decoding task has been canceled."), 1u);
    EXPECT_EQ(d.log.CountContaining("[DocId: 7, PageNum: 3, File: " + d.dir.path() + "/001.dat] End. Result: 0 [CANCELED]"), 1u);
}


// Pages come and go for as long as the print client runs: their pixels must not be heap memory, or the
// heap of every thread that handles one keeps a page's worth of space (glibc's mmap threshold rises to
// the largest block freed, so later pages would come from the arenas). Whatever layout the decoder
// delivers, the pixels are the image's own.
TEST(PageDecoding, PixelsAreNotHeapMemory)
{
    // A large block freed, as after an earlier page: the threshold is now above a page's size.
    {
        std::vector<uint8_t> earlier(24u << 20, 1);
        ASSERT_EQ(earlier[12345], 1);
    }
    struct Case {
        const char* what;
        QImage image;
        const char* format;
    };
    const Case cases[] = {
        {"PNG 32 bit, decoded in place", Colour(1200, 1000), "png"},
        {"PNG 8 bit grey, decoded in place", Grey(1200, 1000), "png"},
        {"TIFF premultiplied alpha, layout changed", Colour(1200, 1000, QImage::Format_ARGB32_Premultiplied), "tiff"},
        {"PNG 16 bit per channel, layout changed", Colour(1200, 1000, QImage::Format_RGBA64), "png"},
        {"WebP, the reader's own image", Colour(1200, 1000), "webp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = Encode(WithDpi(c.image, 300), c.format);
        const size_t before = mallinfo2().uordblks;
        Decoded d(bytes);
        const size_t during = mallinfo2().uordblks;
        ASSERT_TRUE(d.page);
        const size_t pageBytes = size_t(d.page->Stride()) * size_t(d.page->header.biHeight);
        ASSERT_GT(pageBytes, 1u << 20);
        EXPECT_LT(during, before + pageBytes / 8) << "heap grew by " << (during - before) << " bytes";

        const QImage want = AsDelivered(QImage::fromData(QByteArray(bytes.data(), qsizetype(bytes.size()))),
                                        d.page->header.biBitCount);
        ASSERT_EQ(want.width(), d.page->header.biWidth);
        ASSERT_EQ(uint32_t(want.bytesPerLine()), d.page->Stride());
        for (int y = 0; y < want.height(); y += 97)
            ASSERT_LE(RowDifference(want.constScanLine(y), d.page->bits + size_t(y) * d.page->Stride(), d.page->Stride()), 1)
                << "row " << y;
    }
}

// The peak of this process's resident memory, from a reset on.
struct ResidentPeak {
    static uint64_t Reset()
    {
        std::ofstream("/proc/self/clear_refs") << "5";
        return KiB();
    }
    static uint64_t KiB()
    {
        std::ifstream in("/proc/self/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("VmHWM:", 0) == 0)
                return std::stoull(line.substr(6));
        return 0;
    }
    const uint64_t start = Reset();
    // Under memory pressure the kernel may take back resident pages (the libraries' code) after the reset,
    // so that the peak read later is below the start: nothing grew then.
    uint64_t Grown() const
    {
        const uint64_t now = KiB();
        return now > start ? (now - start) * 1024 : 0;
    }
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryFiguresAreOurs = false;   // the sanitizer's shadow and quarantine would be measured
#else
constexpr bool kMemoryFiguresAreOurs = true;
#endif

// A4 at 600 dpi: the bound of a page on a printer whose largest paper is A4 and whose finest resolution is
// 600 dpi.
constexpr uint64_t kA4At600 = ImageDecoder::PageBytes(2100, 2970, 600, 600);

// Decoding a page takes no more memory than its charge, whatever its file claims: a chunk that claims
// more than the file holds is refused before the PNG library allocates for it, a page of 16 bits a
// channel is charged (and bounded) at the 8 bytes a pixel it is decoded in, and a header announcing more
// than the printer can print is refused before any pixel memory is taken.
TEST(PageDecoding, APageCostsNoMoreThanItsCharge)
{
    EXPECT_EQ(kA4At600, uint64_t(4961) * 7016 * 4);
    QImage deep(3000, 2000, QImage::Format_RGBA64);
    deep.fill(QColor(10, 200, 30));
    struct Case {
        const char* what;
        std::string bytes;
        uint64_t budget;   // bytes of page memory free for it
        uint64_t cost;     // what the decode may take; 0: refused
    };
    const Case cases[] = {
        {"PNG of 8 x 6 whose text chunk claims 1.7 GB",
         WithChunkClaiming(Encode(Colour(8, 6), "png"), "tEXt", 1734960677u, std::string("Comment\0x", 9)), 2 * kA4At600, 0},
        {"289-byte JPEG announcing A3 at 1200 dpi", JpegClaiming(14032, 19843), 2 * kA4At600, 0},
        {"16-bit RGBA PNG, room for its charge", Encode(deep, "png"), 2 * kA4At600, 3000u * 2000 * 8},
        {"16-bit RGBA PNG, room only for it at 4 bytes a pixel", Encode(deep, "png"), 3000u * 2000 * 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        RecordingLogger log;
        WriteText(dir / "001.dat", c.bytes);
        const auto budget = CPageBudget::Create(c.budget);
        const ResidentPeak peak;
        const PageBitmapPtr page = CFileStorage::DecodeDocumentPage(1, 1, dir / "001.dat", {}, *budget, kA4At600);
        const uint64_t grown = peak.Grown();
        std::printf("%s: %zu bytes, resident peak grew by %llu KiB\n", c.what, c.bytes.size(), (unsigned long long)(grown >> 10));
        EXPECT_EQ(page != nullptr, c.cost != 0);
        if (kMemoryFiguresAreOurs) {
            EXPECT_LE(grown, c.cost + (8u << 20));
        }
        if (page) {
            EXPECT_EQ(page->header.biBitCount, 32);
            EXPECT_EQ(budget->InUse(), uint64_t(page->Stride()) * 2000) << "the charge once decoded is the page";
            EXPECT_EQ(page->bits[1], 200);
        } else {
            EXPECT_EQ(budget->InUse(), 0u);
        }
    }
}

// What is transparent prints as the paper: every format that carries alpha delivers its pixels, or its
// palette, composited onto white.
TEST(PageDecoding, TransparencyIsThePaper)
{
    QImage image(4, 2, QImage::Format_ARGB32);
    image.fill(qRgba(0, 0, 0, 0));               // transparent black, as image tools store a clear background
    image.setPixel(1, 0, qRgba(0, 0, 0, 255));   // black
    image.setPixel(2, 0, qRgba(255, 0, 0, 128)); // red, half transparent
    image.setPixel(3, 1, qRgba(0, 0, 255, 255)); // blue
    QImage indexed(4, 2, QImage::Format_Indexed8);
    indexed.setColorTable({qRgba(0, 0, 0, 0), qRgba(0, 0, 0, 255), qRgba(255, 0, 0, 128), qRgba(0, 0, 255, 255)});
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 2; ++y)
            indexed.setPixel(x, y, y == 0 && x < 3 ? uint(x) : x == 3 && y == 1 ? 3u : 0u);
    struct Case {
        const char* what;
        std::string bytes;
        bool partial;   // carries partial transparency
    };
    const Case cases[] = {
        {"PNG 32 bit", Encode(image, "png"), true},
        {"PNG with palette and transparency", Encode(indexed, "png"), true},
        {"TIFF with alpha", Encode(image, "tiff"), true},
        {"WebP lossless", Encode(image, "webp", 100), true},
        // Qt writes no GIF: the same picture made by ImageMagick, its transparent colour black.
        {"GIF with a transparent colour",
         QByteArray::fromBase64("R0lGODlhBAACAPEAAAAAAAAA/wAAAAAAACH5BAEAAAIALAAAAAAEAAIAAAIEFIQYBQA7").toStdString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d(c.bytes);
        ASSERT_TRUE(d.page);
        const auto rgb = [&](int x, int y) {
            const PAGE_BITMAP& p = *d.page;
            const uint8_t* row = p.bits + size_t(y) * p.Stride();
            if (p.header.biBitCount == 32)
                return QColor(row[x * 4 + 2], row[x * 4 + 1], row[x * 4]);
            const RGBQUAD& e = p.colors.at(p.header.biBitCount == 8 ? row[x] : (row[x >> 3] >> (7 - (x & 7))) & 1);
            return QColor(e.rgbRed, e.rgbGreen, e.rgbBlue);
        };
        EXPECT_EQ(rgb(0, 0), QColor(Qt::white));
        EXPECT_EQ(rgb(3, 0), QColor(Qt::white));
        EXPECT_EQ(rgb(1, 0), QColor(Qt::black));
        EXPECT_EQ(rgb(3, 1), QColor(Qt::blue));
        if (c.partial) {
            EXPECT_EQ(rgb(2, 0).red(), 255);
            EXPECT_NEAR(rgb(2, 0).green(), 127, 2);
            EXPECT_NEAR(rgb(2, 0).blue(), 127, 2);
        }
    }
}

// The decoder helpers alive now: this process's children.
std::set<pid_t> HelpersAlive()
{
    std::set<pid_t> pids;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream children(task.path() / "children");
        for (pid_t pid = 0; children >> pid;)
            pids.insert(pid);
    }
    return pids;
}

// The helpers that decoded pages, as the reader logs each page it hands one.
std::set<pid_t> HelpersOfPages(RecordingLogger& log)
{
    const std::string key = "decoder helper <";
    std::set<pid_t> pids;
    for (const auto& line : log.Lines())
        if (const size_t at = line.text.find(key); at != std::string::npos && line.text.find("of its document <") != std::string::npos)
            pids.insert(pid_t(std::stol(line.text.substr(at + key.size()))));
    return pids;
}

// The helper's peak the last decode logged, in KiB.
uint64_t LastHelperPeakKiB(RecordingLogger& log)
{
    const std::string key = "Decoder helper's peak: ";
    uint64_t kib = 0;
    for (const auto& line : log.Lines())
        if (const size_t at = line.text.find(key); at != std::string::npos)
            kib = std::stoull(line.text.substr(at + key.size()));
    return kib;
}

// A helper decodes the pages of one document only: another document's page, though its helper waits
// for more pages of the same bound, gets a helper of its own, and the first document's next page its own
// helper again.
TEST(PageDecoding, AHelperDecodesOneDocumentOnly)
{
    ImageDecoder::EndWaitingHelpers();
    TempDir dir;
    RecordingLogger log;
    const std::string path = dir / "page.dat";
    WriteText(path, Encode(WithDpi(Colour(200, 100), 300), "png"));
    const std::pair<uint32_t, uint32_t> pages[] = {{7, 1}, {8, 1}, {7, 2}};
    std::vector<std::set<pid_t>> helpers;
    for (const auto& [document, page] : pages) {
        ASSERT_TRUE(CFileStorage::DecodeDocumentPage(document, page, path, {}));
        std::set<pid_t> now = HelpersOfPages(log);
        for (const std::set<pid_t>& before : helpers)
            for (pid_t p : before)
                now.erase(p);
        helpers.push_back(now);
    }
    EXPECT_EQ(helpers[0].size(), 1u);
    EXPECT_EQ(helpers[1].size(), 1u) << "the second document's page had the first one's helper";
    EXPECT_TRUE(helpers[2].empty()) << "the first document's second page had a helper of its own";
    ImageDecoder::EndWaitingHelpers();
}

// One helper decodes page after page, whatever their formats: each page's pixels stay as they were
// decoded while the helper goes on to the next pages (they lie in a file it shared), and each page's peak
// is its own, not that of the largest page before it.
TEST(PageDecoding, OneHelperDecodesPageAfterPage)
{
    ImageDecoder::EndWaitingHelpers();
    struct Case {
        const char* what;
        QImage image;
        const char* format;
    };
    const Case cases[] = {
        {"large PNG", Colour(3000, 2000), "png"},
        {"JPEG", Colour(800, 600), "jpeg"},
        {"grey TIFF", Grey(600, 400), "tiff"},
        {"small PNG", Colour(100, 80), "png"},
        {"WebP", Colour(640, 480), "webp"},
        {"BMP", Colour(300, 200), "bmp"},
    };
    TempDir dir;
    RecordingLogger log;
    std::vector<std::string> files;
    std::vector<PageBitmapPtr> pages;
    std::vector<uint64_t> peaks;
    std::set<pid_t> helpers;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        files.push_back(Encode(WithDpi(c.image, 300), c.format));
        const std::string path = dir / (std::to_string(pages.size()) + ".dat");
        WriteText(path, files.back());
        pages.push_back(CFileStorage::DecodeDocumentPage(7, uint32_t(pages.size() + 1), path, {}));
        ASSERT_TRUE(pages.back());
        peaks.push_back(LastHelperPeakKiB(log));
    }
    // Another helper waits, started ahead for the next document; it decoded none of these pages.
    helpers = HelpersOfPages(log);
    EXPECT_EQ(helpers.size(), 1u) << "the pages had helpers of their own";
    // Once the helpers have ended, all they gave back is gone: what is left of the pages is theirs.
    ImageDecoder::EndWaitingHelpers();
    EXPECT_TRUE(HelpersAlive().empty());
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const PAGE_BITMAP& page = *pages[i];
        const QImage want = AsDelivered(QImage::fromData(QByteArray(files[i].data(), qsizetype(files[i].size()))),
                                        page.header.biBitCount);
        ASSERT_EQ(want.width(), page.header.biWidth);
        ASSERT_EQ(uint32_t(want.bytesPerLine()), page.Stride());
        for (int y = 0; y < want.height(); y += 7)
            ASSERT_LE(RowDifference(want.constScanLine(y), page.bits + size_t(y) * page.Stride(), page.Stride()), 1)
                << "row " << y;
    }
    // The large page's pixels alone are 23 MiB.
    EXPECT_LT(peaks[3] + 16 * 1024, peaks[0]) << "small page's peak " << peaks[3] << " KiB, large page's " << peaks[0];
}

}  // namespace
