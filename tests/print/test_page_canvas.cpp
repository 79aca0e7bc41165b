// The page canvas without a spooler: device metrics of a sheet, the settings a queue keeps, the back-side
// transforms, and pages rendered into a memory sink (marks where the arithmetic puts them, turned for
// landscape, transformed on back sides, the same whatever the strip height).
#include "platform/PageCanvas.h"
#include "platform/SpoolerTypes.h"

#include "raster_test_support.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace PageCanvas;
using rastertest::Captured;
using rastertest::MarkedPage;
using rastertest::MemorySink;

namespace {

// A4 with the virtual printer's margins (hundredths of mm).
Spooler::Media A4() {
    Spooler::Media m;
    m.pwgName = "iso_a4_210x297mm";
    m.width = 21000;
    m.length = 29700;
    m.left = m.right = 340;
    m.top = 102;
    m.bottom = 1168;
    return m;
}

TEST(PageCanvas, MetricsOfA4PortraitAndLandscape) {
    const DeviceMetrics p = ComputeMetrics(A4(), 300, 300, false);
    EXPECT_EQ(p.physWidth, 2480);
    EXPECT_EQ(p.physHeight, 3508);
    EXPECT_EQ(p.offsetX, 40);
    EXPECT_EQ(p.offsetY, 12);
    EXPECT_EQ(p.horzRes, 2400);
    EXPECT_EQ(p.vertRes, 3358);
    EXPECT_EQ(p.logPixelsX, 300);
    EXPECT_EQ(p.horzSize, 203);
    const DeviceMetrics l = ComputeMetrics(A4(), 300, 300, true);
    EXPECT_EQ(l.physWidth, 3508);
    EXPECT_EQ(l.physHeight, 2480);
    EXPECT_EQ(l.offsetX, 138);   // the sheet's bottom margin
    EXPECT_EQ(l.offsetY, 40);    // its left margin
    EXPECT_EQ(l.horzRes, 3358);
    EXPECT_EQ(l.vertRes, 2400);
    const DeviceMetrics hi = ComputeMetrics(A4(), 600, 600, false);
    EXPECT_EQ(hi.physWidth, 4961);
    EXPECT_EQ(hi.physHeight, 7016);
}

TEST(PageCanvas, BackSideTransforms) {
    struct Case {
        const char* sheetBack;
        bool tumble;
        std::pair<int, int> want;
    } cases[] = {
        {"normal", false, {1, 1}},        {"normal", true, {1, 1}},
        {"flipped", false, {1, -1}},      {"flipped", true, {-1, 1}},
        {"rotated", false, {-1, -1}},     {"rotated", true, {1, 1}},
        {"manual-tumble", false, {1, 1}}, {"manual-tumble", true, {-1, -1}},
    };
    for (const Case& c : cases) EXPECT_EQ(BackSideTransform(c.sheetBack, c.tumble), c.want) << c.sheetBack << c.tumble;
}

QueueCaps SimLike() {
    QueueCaps c;
    c.sides = {"one-sided", "two-sided-long-edge", "two-sided-short-edge"};
    c.colorModes = {"monochrome", "color"};
    c.rasterTypes = {"black_1", "sgray_8", "srgb_8"};
    c.resolutions = {{600, 600}};
    c.defaultResolution = {600, 600};
    c.copiesMax = 999;
    c.documentHandling = {"separate-documents-uncollated-copies", "separate-documents-collated-copies"};
    c.printQualities = {"draft", "normal", "high"};
    c.media = {A4()};
    return c;
}

TEST(PageCanvas, WhatAQueueKeepsOfARequest) {
    struct Case {
        const char* what;
        void (*change)(QueueCaps&);
        uint32_t field;
        void (*ask)(Settings&);
        bool kept;
    } cases[] = {
        {"duplex", nullptr, DM_DUPLEX, [](Settings& s) { s.duplex = 2; }, true},
        {"duplex, one-sided queue", [](QueueCaps& c) { c.sides = {"one-sided"}; }, DM_DUPLEX,
         [](Settings& s) { s.duplex = 2; }, false},
        {"listed resolution", nullptr, DM_PRINTQUALITY | DM_YRESOLUTION,
         [](Settings& s) { s.printQuality = 600; s.yResolution = 600; }, true},
        {"unlisted resolution", nullptr, DM_PRINTQUALITY, [](Settings& s) { s.printQuality = 300; }, false},
        {"quality code", nullptr, DM_PRINTQUALITY, [](Settings& s) { s.printQuality = -4; }, true},
        {"colour", nullptr, DM_COLOR, [](Settings& s) { s.color = 2; }, true},
        {"colour on a grey queue", [](QueueCaps& c) { c.rasterTypes = {"sgray_8"}; }, DM_COLOR,
         [](Settings& s) { s.color = 2; }, false},
        {"copies", nullptr, DM_COPIES, [](Settings& s) { s.copies = 3; }, true},
        {"too many copies", nullptr, DM_COPIES, [](Settings& s) { s.copies = 5000; }, false},
        {"collate", nullptr, DM_COLLATE, [](Settings& s) { s.collate = 1; }, true},
        {"collate, uncollated queue", [](QueueCaps& c) { c.documentHandling = {"separate-documents-uncollated-copies"}; },
         DM_COLLATE, [](Settings& s) { s.collate = 1; }, false},
        {"unknown medium", nullptr, DM_PAPERSIZE, [](Settings& s) { s.media = "iso_a3_297x420mm"; }, false},
    };
    for (const Case& c : cases) {
        QueueCaps caps = SimLike();
        if (c.change) c.change(caps);
        const Settings current = CurrentSettings(caps);
        Settings req = current;
        req.fields = c.field;
        c.ask(req);
        const Settings got = ApplySettings(caps, current, req);
        const bool same = got.duplex == req.duplex && got.printQuality == req.printQuality &&
                          got.yResolution == req.yResolution && got.color == req.color && got.copies == req.copies &&
                          got.collate == req.collate && got.media == req.media;
        EXPECT_EQ(same, c.kept) << c.what;
    }
    // A resolution the queue lacks resolves to its own; options name what the job asks for.
    Settings s = CurrentSettings(SimLike());
    s.printQuality = 300;
    EXPECT_EQ(ResolutionFor(SimLike(), s), std::make_pair(600, 600));
    s.copies = 2;
    s.collate = 1;
    s.duplex = 3;
    s.media = "iso_a4_210x297mm";
    const auto opts = JobOptions(SimLike(), s);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"media", "iso_a4_210x297mm"}, {"sides", "two-sided-short-edge"}, {"print-color-mode", "color"},
        {"copies", "2"}, {"multiple-document-handling", "separate-documents-collated-copies"}};
    EXPECT_EQ(opts, want);
}

struct Drawn {
    std::shared_ptr<Captured> c = std::make_shared<Captured>();
    std::unique_ptr<Document> doc;
    explicit Drawn(const PageSetup& s) : doc(std::make_unique<Document>(std::make_unique<MemorySink>(c), s, 7)) {}
};

PageSetup SheetSetup(RasterType t = RasterType::Sgray8, bool landscape = false, int strip = 256) {
    PageSetup s;
    s.sheet = A4();
    s.xdpi = s.ydpi = 300;
    s.type = t;
    s.landscape = landscape;
    s.stripRows = strip;
    return s;
}

void DrawOne(Document& d, const PAGE_BITMAP& page, int w, int h) {
    ASSERT_GT(d.StartPage(), 0);
    ASSERT_EQ(d.StretchImage(0, 0, w, h, rastertest::View(page), 0, page.header.biHeight), page.header.biHeight);
    ASSERT_GT(d.EndPage(), 0);
}

void ExpectBox(const PwgReader::Page& p, int l, int t, int r, int b, int tol = 0) {
    const PwgReader::Box box = PwgReader::DarkBox(p, 0, 0, p.width, p.height);
    ASSERT_TRUE(box.Found());
    EXPECT_NEAR(box.left, l, tol);
    EXPECT_NEAR(box.top, t, tol);
    EXPECT_NEAR(box.right, r, tol);
    EXPECT_NEAR(box.bottom, b, tol);
}

TEST(PageCanvas, PortraitMarkLandsAtTheMarginOffsetInEveryRasterType) {
    for (RasterType t : {RasterType::Sgray8, RasterType::Srgb8, RasterType::Black1}) {
        Drawn d(SheetSetup(t));
        const auto page = MarkedPage(2400, 3358, 300, {{100, 200, 50}}, t == RasterType::Srgb8 ? 24 : 8);
        DrawOne(*d.doc, *page, 2400, 3358);
        ASSERT_EQ(d.c->pages.size(), 1u);
        const PwgReader::Page& p = d.c->pages[0];
        EXPECT_EQ(p.width, 2480u);
        EXPECT_EQ(p.height, 3508u);
        ExpectBox(p, 140, 212, 189, 261);
        EXPECT_EQ(p.Grey(0, 0), 255) << RasterTypeName(t);        // paper stays white
        if (t == RasterType::Black1) {
            EXPECT_EQ(p.rows[212 * p.bytesPerLine + 140 / 8] & (0x80 >> (140 % 8)), 0x80 >> (140 % 8));
        }
        EXPECT_FALSE(p.HasChroma());
    }
}

TEST(PageCanvas, ScaledDrawingKeepsProportions) {
    Drawn d(SheetSetup());
    const auto page = MarkedPage(1200, 1679, 150, {{50, 100, 25}});
    DrawOne(*d.doc, *page, 2400, 3358);
    ExpectBox(d.c->pages[0], 140, 212, 189, 261, 1);
}

TEST(PageCanvas, LandscapeIsTurnedIntoThePortraitSheet) {
    Drawn d(SheetSetup(RasterType::Sgray8, true));
    EXPECT_EQ(d.doc->Metrics().physWidth, 3508);
    const auto page = MarkedPage(3358, 2400, 300, {{100, 200, 50}});
    DrawOne(*d.doc, *page, 3358, 2400);
    const PwgReader::Page& p = d.c->pages[0];
    EXPECT_EQ(p.width, 2480u);   // the raster stays portrait
    EXPECT_EQ(p.height, 3508u);
    // Device (lx, ly) = (138 + x, 40 + y) lies at sheet (ly, 3507 - lx).
    ExpectBox(p, 240, 3507 - 287, 289, 3507 - 238);
}

TEST(PageCanvas, BackSidesFollowTheQueuesSheetBack) {
    PageSetup s = SheetSetup();
    s.sides = "two-sided-long-edge";
    s.sheetBack = "rotated";
    Drawn d(s);
    const auto page = MarkedPage(2400, 3358, 300, {{100, 200, 50}});
    DrawOne(*d.doc, *page, 2400, 3358);
    DrawOne(*d.doc, *page, 2400, 3358);
    ASSERT_EQ(d.c->headers.size(), 2u);
    EXPECT_FALSE(d.c->headers[0].backSide);
    EXPECT_TRUE(d.c->headers[1].backSide);
    EXPECT_EQ(d.c->headers[1].crossFeed, -1);
    EXPECT_EQ(d.c->headers[1].feed, -1);
    ExpectBox(d.c->pages[0], 140, 212, 189, 261);
    ExpectBox(d.c->pages[1], 2479 - 189, 3507 - 261, 2479 - 140, 3507 - 212);
}

TEST(PageCanvas, StripHeightDoesNotChangeThePage) {
    const auto page = MarkedPage(777, 1001, 100, {{10, 20, 30}, {700, 900, 60}});
    for (bool landscape : {false, true}) {
        std::vector<uint8_t> first;
        for (int strip : {1, 7, 256, 5000}) {
            Drawn d(SheetSetup(RasterType::Sgray8, landscape, strip));
            DrawOne(*d.doc, *page, 2000, 2900);
            if (first.empty()) first = d.c->pages[0].rows;
            else EXPECT_EQ(d.c->pages[0].rows, first) << strip << landscape;
        }
    }
}

TEST(PageCanvas, CallsOutOfOrderFailAndAnUnfinishedDocumentIsAborted) {
    auto c = std::make_shared<Captured>();
    {
        Document d(std::make_unique<MemorySink>(c), SheetSetup(), 1);
        const auto page = MarkedPage(10, 10, 300, {});
        EXPECT_EQ(d.StretchImage(0, 0, 10, 10, rastertest::View(*page), 0, 10), 0);   // no page started
        EXPECT_EQ(d.EndPage(), 0);
        ASSERT_GT(d.StartPage(), 0);
        EXPECT_EQ(d.StartPage(), 0);
        EXPECT_EQ(d.StretchImage(0, 0, 10, 10, rastertest::View(*page), 5, 10), 0);   // rows past the image
    }
    EXPECT_TRUE(c->aborted);
    EXPECT_FALSE(c->finished);
}


// A page whose pixels `fill` gives: 8-bit grey with its palette, or 24-bit blue-green-red (`fill` then
// answers 0xRRGGBB).
template <typename Fill>
std::shared_ptr<PAGE_BITMAP> PaintedPage(int w, int h, int dpi, int bpp, Fill fill) {
    auto page = MarkedPage(w, h, dpi, {}, bpp);
    const size_t stride = page->Stride();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = page->bits + y * stride + x * (bpp / 8);
            const uint32_t v = fill(x, y);
            if (bpp == 8) {
                px[0] = static_cast<uint8_t>(v);
            } else {
                px[0] = static_cast<uint8_t>(v);
                px[1] = static_cast<uint8_t>(v >> 8);
                px[2] = static_cast<uint8_t>(v >> 16);
            }
        }
    return page;
}

// The page drawn at (0, 0) of the printable area as w × h in one stretching mode; its grey level at
// device pixel (x, y), wherever the sheet puts that pixel.
struct Stretched {
    Drawn d;
    bool landscape;
    Stretched(const PAGE_BITMAP& page, int w, int h, int mode, bool landscape_ = false,
              RasterType t = RasterType::Sgray8)
        : d(SheetSetup(t, landscape_)), landscape(landscape_) {
        EXPECT_EQ(d.doc->SetStretchMode(mode), BLACKONWHITE);
        DrawOne(*d.doc, page, w, h);
    }
    std::pair<unsigned, unsigned> Sheet(int x, int y) const {
        const DeviceMetrics& m = d.doc->Metrics();
        const int lx = m.offsetX + x, ly = m.offsetY + y;
        if (!landscape) return {static_cast<unsigned>(lx), static_cast<unsigned>(ly)};
        return {static_cast<unsigned>(ly), static_cast<unsigned>(m.physWidth - 1 - lx)};   // turned as above
    }
    int Grey(int x, int y) const {
        const auto [sx, sy] = Sheet(x, y);
        return d.c->pages.at(0).Grey(sx, sy);
    }
    uint32_t Rgb(int x, int y) const {
        const auto [sx, sy] = Sheet(x, y);
        const PwgReader::Page& p = d.c->pages.at(0);
        const uint8_t* px = &p.rows[sy * p.bytesPerLine + sx * 3];
        return uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
    }
};

TEST(PageCanvas, StretchModeIsKeptOnlyForKnownModes) {
    Drawn d(SheetSetup());
    EXPECT_EQ(d.doc->StretchMode(), BLACKONWHITE);
    EXPECT_EQ(d.doc->SetStretchMode(HALFTONE), BLACKONWHITE);
    EXPECT_EQ(d.doc->SetStretchMode(0), 0);
    EXPECT_EQ(d.doc->SetStretchMode(5), 0);
    EXPECT_EQ(d.doc->SetStretchMode(COLORONCOLOR), HALFTONE);
    EXPECT_EQ(d.doc->StretchMode(), COLORONCOLOR);
}

// A 600-dpi page shrunk onto 300 dpi: one-pixel lines on odd rows and columns fall between the pixels that
// nearest-pixel scaling takes. Halftone averages each 2 × 2 block, so they stay, at half strength.
TEST(PageCanvas, HalftoneKeepsThinLinesOfAShrunkPageNearestPixelDropsThem) {
    const auto page = PaintedPage(400, 400, 600, 8, [](int x, int y) { return x == 201 || y == 101 ? 0u : 255u; });
    struct Case {
        int mode;
        int line;   // grey of the lines' destination pixels, away from their crossing
    } cases[] = {{BLACKONWHITE, 255}, {COLORONCOLOR, 255}, {HALFTONE, 128}};
    for (bool landscape : {false, true})
        for (const Case& c : cases) {
            Stretched s(*page, 200, 200, c.mode, landscape);
            const std::string what = "mode " + std::to_string(c.mode) + (landscape ? " landscape" : " portrait");
            for (int i : {0, 37, 120, 199}) {
                EXPECT_EQ(s.Grey(i, 50), c.line) << what << " row line at column " << i;
                EXPECT_EQ(s.Grey(100, i), c.line) << what << " column line at row " << i;
                EXPECT_EQ(s.Grey(i, 49), 255) << what;
                EXPECT_EQ(s.Grey(i, 51), 255) << what;
            }
            EXPECT_EQ(s.Grey(100, 50), c.mode == HALFTONE ? 64 : 255) << what;   // three of four pixels black
        }
}

// Halftone's blocks cover every source pixel once at any ratio, so a one-pixel line shows wherever it lies
// and the page keeps its overall tone; enlarged, halftone is nearest pixel like the other modes.
TEST(PageCanvas, HalftoneBlocksCoverEverySourcePixelAtAnyRatio) {
    struct Case {
        int src, dst;
    } cases[] = {{600, 300}, {600, 400}, {600, 240}, {601, 300}, {300, 300}, {150, 300}};
    for (const Case& c : cases)
        for (int at : {0, 1, 2, 3, 4, c.src / 2, c.src - 1}) {
            const auto page = PaintedPage(c.src, 8, 300, 8, [&](int x, int) { return x == at ? 0u : 255u; });
            Stretched half(*page, c.dst, 8, HALFTONE);
            Stretched nearest(*page, c.dst, 8, COLORONCOLOR);
            if (c.dst >= c.src) {
                for (int x = 0; x < c.dst; ++x) ASSERT_EQ(half.Grey(x, 3), nearest.Grey(x, 3)) << c.src << " onto " << c.dst;
                continue;
            }
            // Shrunk: the line darkens exactly one destination pixel, by its share of the block it falls in
            // (a block holds ⌊ratio⌋ or ⌈ratio⌉ source pixels).
            std::vector<int> dark;
            for (int x = 0; x < c.dst; ++x)
                if (half.Grey(x, 3) < 255) dark.push_back(x);
            ASSERT_EQ(dark.size(), 1u) << c.src << " onto " << c.dst << ", line at " << at;
            const double share = (255 - half.Grey(dark[0], 3)) / 255.0;
            const int lo = c.src / c.dst, hi = (c.src + c.dst - 1) / c.dst;
            EXPECT_TRUE(std::abs(share - 1.0 / lo) < 0.003 || std::abs(share - 1.0 / hi) < 0.003)
                << c.src << " onto " << c.dst << ", line at " << at << ": share " << share;
            EXPECT_NEAR(dark[0], at * c.dst / c.src, 1) << c.src << " onto " << c.dst << ", line at " << at;
        }
}

// Colour pages average each channel; colour-on-colour keeps the pixels it lands on.
TEST(PageCanvas, HalftoneAveragesColourChannelsColourOnColourKeepsPixels) {
    const auto page = PaintedPage(64, 64, 600, 24, [](int x, int) { return x % 2 ? 0x0000FFu : 0xFF0000u; });
    Stretched half(*page, 32, 32, HALFTONE, false, RasterType::Srgb8);
    Stretched nearest(*page, 32, 32, COLORONCOLOR, false, RasterType::Srgb8);
    for (int x : {0, 5, 31}) {
        EXPECT_EQ(half.Rgb(x, 7), 0x800080u) << x;     // red and blue, half each
        EXPECT_EQ(nearest.Rgb(x, 7), 0xFF0000u) << x;  // the even (red) columns
    }
}


// The rows of a page at 600 dpi in colour are megabytes; they go out in strips that must not be heap
// memory, or the heap of the thread that prints keeps a strip's worth of space after every document (glibc's
// mmap threshold rises to the largest block freed, so later strips would come from the arenas).
TEST(PageCanvas, StripsAreNotHeapMemory) {
    {
        std::vector<uint8_t> earlier(24u << 20, 1);   // as after an earlier large block
        ASSERT_EQ(earlier[12345], 1);
    }
    class Counting final : public IRasterSink {
    public:
        bool BeginPage(const PageHeader&) override { return true; }
        bool WriteRows(const uint8_t*, size_t count) override { return (rows += count) > 0; }
        bool Finish() override { return true; }
        void Abort() override {}
        size_t rows = 0;
    };
    auto sink = std::make_unique<Counting>();
    Counting& counted = *sink;
    PageSetup setup = SheetSetup(RasterType::Srgb8);
    setup.xdpi = setup.ydpi = 600;
    Document doc(std::move(sink), setup, 3);
    const auto page = MarkedPage(40, 40, 300, {{10, 10, 10}});
    const size_t before = mallinfo2().uordblks;
    DrawOne(doc, *page, 4000, 4000);
    const size_t strip = size_t(4961) * 3 * 256;
    EXPECT_EQ(counted.rows, 7016u);
    EXPECT_LT(mallinfo2().uordblks, before + strip / 8) << "heap grew by " << (mallinfo2().uordblks - before);
}

}  // namespace
