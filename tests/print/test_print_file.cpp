// The print file: the layout arithmetic as tables, the page settings taken from the first page, and
// documents printed on the queues of the private cupsd, read back from the raster the virtual printer
// keeps (size, resolution, colour space, marks where the arithmetic puts them, duplex, copies), strict
// settings refused before any job exists, and a page that fails to draw.
#include "PhysPrinter.h"
#include "PrintFile.h"
#include "platform/SpoolerTypes.h"

#include "cups_fixture.h"
#include "pwg_reader.h"
#include "raster_test_support.h"
#include "recording_logger.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <set>

using rastertest::Mark;
using rastertest::MarkedPage;

namespace {

// Stands in for the server side: it returns the flags it was built with, `connected` can be
// flipped by a test, and every job-control and statistics call succeeds.
class FakeInitiator : public IDocumentInitiator {
public:
    explicit FakeInitiator(uint32_t flags) : flags_(flags) {}
    uint32_t GetNegotiatedFlags() const override { return flags_; }
    bool IsConnected() override { return connected; }
    bool SendJobControl(uint32_t, uint32_t, uint8_t) override { return true; }
    bool SendPrintStatistic(uint32_t, uint32_t, uint32_t) override { return true; }
    bool connected = true;

private:
    uint32_t flags_;
};

TEST(PrintLayout, RoundingAndPageSettingsFromTheImage) {
    // Halves round away from zero on both signs: 2.5 gives 3 and -2.5 gives -3, while 2.4999 gives
    // 2.
    EXPECT_EQ(PrintLayout::RoundHalfUp(2.5), 3);
    EXPECT_EQ(PrintLayout::RoundHalfUp(2.4999), 2);
    EXPECT_EQ(PrintLayout::RoundHalfUp(-2.5), -3);
    // Dpi comes from pixels per metre: 11811 × 0.0254 ≈ 300. Paper is in tenths of a millimetre:
    // 2480 px at 300 dpi is 8.27 in, or 210 mm, giving 2100. Width and length are always given in
    // portrait order; only `orientation` changes (1 when taller, otherwise 2).
    struct Case {
        int32_t w, h, ppm;
        bool ok;
        int16_t dpi;
        uint32_t width, length;
        uint16_t orientation;
    } cases[] = {
        {2480, 3508, 11811, true, 300, 2100, 2970, 1},
        {3508, 2480, 11811, true, 300, 2100, 2970, 2},
        {4961, 7016, 23622, true, 600, 2100, 2970, 1},
        {1000, 1000, 3937, true, 100, 2540, 2540, 2},   // square counts as landscape
        {2480, 3508, 0, false, 0, 0, 0, 0},             // no resolution in the page
        {2480, 3508, 19, false, 0, 0, 0, 0},            // rounds to 0 dpi
    };
    for (const Case& c : cases) {
        BITMAPINFOHEADER h;
        h.biWidth = c.w;
        h.biHeight = c.h;
        h.biXPelsPerMeter = h.biYPelsPerMeter = c.ppm;
        PrintLayout::ImageSettings s;
        // Only a successful case has settings worth checking.
        ASSERT_EQ(PrintLayout::SettingsFromImage(h, s), c.ok) << c.w << "x" << c.h << "@" << c.ppm;
        if (!c.ok) continue;
        EXPECT_EQ(s.printQuality, c.dpi);
        EXPECT_EQ(s.paperWidth, c.width);
        EXPECT_EQ(s.paperLength, c.length);
        EXPECT_EQ(s.orientation, c.orientation);
    }
}

TEST(PrintLayout, ResolutionChainAndMarginReduction) {
    // The vertical resolution falls back to the print quality, the image's dpi, then the device's.
    EXPECT_EQ(PrintLayout::SourceDpi(600, 300, 150, 1200), 600);
    EXPECT_EQ(PrintLayout::SourceDpi(0, 300, 150, 1200), 300);
    EXPECT_EQ(PrintLayout::SourceDpi(0, 0, 150, 1200), 150);
    EXPECT_EQ(PrintLayout::SourceDpi(0, -3, 0, 1200), 1200);   // a quality code is no resolution
    PageCanvas::DeviceMetrics m;
    m.logPixelsX = m.logPixelsY = 600;
    m.offsetX = 80;
    m.offsetY = 24;
    // A 300-dpi page on a 600-dpi device doubles, and loses twice the offset in device pixels.
    PrintLayout::Placement p = PrintLayout::Place(2480, 3508, 300, 300, m, false);
    EXPECT_FLOAT_EQ(p.scaleX, 0.5f);
    EXPECT_EQ(p.width, 4960 - 160);
    EXPECT_EQ(p.height, 7016 - 48);
    // With margins included, the doubled size is kept whole.
    p = PrintLayout::Place(2480, 3508, 300, 300, m, true);
    EXPECT_EQ(p.width, 4960);
    EXPECT_EQ(p.height, 7016);
    // A 600-dpi page on a 600-dpi device keeps its pixel size.
    p = PrintLayout::Place(4800, 6968, 600, 600, m, true);
    EXPECT_EQ(p.width, 4800);
    EXPECT_STREQ(GetPrintFileStatusName(PrintFile_CapabilityNotSupported), "PrintFile_CapabilityNotSupported");
    // A code with no name gives "Unknown".
    EXPECT_STREQ(GetPrintFileStatusName(9), "Unknown");
}

TEST(PrintLayout, TheBorderComesOffEveryPageItLeavesASize) {
    // An A4 sheet at 600 dpi: 4960 x 7016 device pixels, its printable part 80 and 24 in from each side.
    PageCanvas::DeviceMetrics m;
    m.logPixelsX = m.logPixelsY = 600;
    m.physWidth = 4960;
    m.physHeight = 7016;
    m.offsetX = 80;
    m.offsetY = 24;
    m.horzRes = 4960 - 160;
    m.vertRes = 7016 - 48;
    // Trace of the rule: the reduction applies only when each scaled side exceeds twice its offset
    // (160 across, 48 down), otherwise neither side is reduced. 16 px at 96 dpi scales to 100; 100
    // ≤ 160 across, so the height keeps 100 even though 100 > 48.
    const struct {
        const char* what;
        int w, h, dpi;
        int width, height;
    } cases[] = {
        {"the sheet's size: within the printable part", 2480, 3508, 300, 4800, 6968},
        {"larger than the sheet: twice the border off", 2600, 3600, 300, 5200 - 160, 7200 - 48},
        {"half the sheet: twice the border off too", 1240, 1754, 300, 2480 - 160, 3508 - 48},
        {"just over twice the border: one pixel left", 161, 49, 600, 1, 1},
        {"smaller than twice the border: its own size, both axes", 16, 16, 96, 100, 100},
        {"twice the border exactly on one axis: its own size", 400, 48, 600, 400, 48},
        {"one dot", 1, 1, 600, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PrintLayout::Placement p = PrintLayout::Place(c.w, c.h, c.dpi, c.dpi, m, false);
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
    }
}

TEST(PrintLayout, OddSizeWithoutCustomSizesFindsTheLargerPaper) {
    PRINTER_PAPER a4, a3;
    a4.PaperSize = 9;
    a4.PaperWidth = 2100;
    a4.PaperLength = 2970;
    a4.FormName = "A4";
    a3.PaperSize = 8;
    a3.PaperWidth = 2970;
    a3.PaperLength = 4200;
    a3.FormName = "A3";
    PRINTER_PAPER found;
    uint32_t match = 9;
    // 2200 × 3000 is larger than A4's 2100 × 2970 on both sides, so the smallest form that holds
    // it, A3, is chosen. `match` is overwritten with Larger, whatever value it held before.
    ASSERT_TRUE(PaperForms::Find({a4, a3}, 2200, 3000, found, match));
    EXPECT_EQ(found.FormName, "A3");
    EXPECT_EQ(match, static_cast<uint32_t>(PaperForms::Match::Larger));
}

TEST(PrintFile, FirstPageGivesTheSettingsOnlyWhenTheServerSentNone) {
    RecordingLogger log;
    // Flags 0 lets the first page set the page settings; with 0x02 the constructor's orientation
    // and quality stay.
    for (uint32_t flags : {0u, 0x02u}) {
        auto initiator = std::make_shared<FakeInitiator>(flags);
        // Arguments in the order Make uses: id, end-doc event, 1 copy, no printer, initiator,
        // orientation 1, length 2970, width 2100, quality 600, duplex 1, settings mode 1, no
        // collation, no emulation, no margins included, no vertical resolution.
        CPrintFile f(1, std::make_shared<EVENT_ENDDOC>(), 1, nullptr, initiator, 1, 2970, 2100, 600, 1, 1, 0, 0, 0, 0);
        BITMAPINFOHEADER h;
        h.biWidth = 3508;
        h.biHeight = 2480;
        h.biBitCount = 1;
        h.biXPelsPerMeter = h.biYPelsPerMeter = 11811;
        f.ApplyPageImageSettings(h);
        EXPECT_EQ(f.GetColorMode(), 3u);
        EXPECT_EQ(f.GetOrientation(), flags ? 1 : 2) << flags;
        // The page is 3508 × 2480 at 300 dpi, so flags 0 gives landscape (2) and 300. The paper
        // matches the constructor's 2100 × 2970 either way.
        EXPECT_EQ(f.GetPrintQuality(), flags ? 600 : 300);
        EXPECT_EQ(f.GetPaperWidth(), 2100u);
        EXPECT_EQ(f.GetPaperLength(), 2970u);
    }
}

// The colour mode follows the page's colours, not only its depth: a palette holding a colour that is not
// grey makes a colour page, which a colour queue prints in colour.
TEST(PrintFile, APaletteWithAColourMakesAColourPage) {
    // RGBQUAD stores blue, green, red, reserved, so {0, 0, 255, 0} has only red set.
    const RGBQUAD black{0, 0, 0, 0}, white{255, 255, 255, 0}, grey{128, 128, 128, 0}, red{0, 0, 255, 0};
    const struct {
        uint16_t bits;
        std::vector<RGBQUAD> colors;
        uint32_t mode;
    } cases[] = {
        {1, {black, white}, 3}, {1, {white, red}, 1}, {8, {black, grey, white}, 2},
        {8, {black, grey, red, white}, 1}, {8, {}, 2}, {24, {}, 1},
    };
    RecordingLogger log;
    for (const auto& c : cases) {
        CPrintFile f(1, std::make_shared<EVENT_ENDDOC>(), 1, nullptr, std::make_shared<FakeInitiator>(0x02u), 1, 2970,
                     2100, 600, 1, 1, 0, 0, 0, 0);
        BITMAPINFOHEADER h;
        h.biWidth = h.biHeight = 64;
        h.biBitCount = c.bits;
        f.ApplyPageImageSettings(h, c.colors);
        EXPECT_EQ(f.GetColorMode(), c.mode) << c.bits << " bits, " << c.colors.size() << " colours";
    }
}

// ---- on the private cupsd ----

std::set<std::string> OutFiles() {
    std::set<std::string> out;
    // With the variable unset there is no output folder, and the set stays empty.
    const char* dir = std::getenv("SERVICES_IPPEVE_OUT");
    if (!dir) return out;
    if (DIR* d = opendir(dir)) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            // The virtual printer names its files after the job: ours are all "Merrowind Document".
            if (n.find("merrowind_document") != std::string::npos && n.size() > 4 &&
                n.compare(n.size() - 4, 4, ".pwg") == 0)
                out.insert(std::string(dir) + "/" + n);
        }
        closedir(d);
    }
    return out;
}

// The state and title of a job of the private cupsd; 0 when not found.
int JobState(int jobId, std::string* title = nullptr) {
    cups_job_t* jobs = nullptr;
    // A null queue lists jobs of every queue. CUPS_WHICHJOBS_ALL includes finished jobs, so a
    // completed job is still found.
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
    int state = 0;
    for (int i = 0; i < n; ++i)
        if (jobs[i].id == jobId) {
            state = jobs[i].state;
            if (title) *title = jobs[i].title;
        }
    cupsFreeJobs(n, jobs);
    return state;
}

int JobCount(const char* queue) {
    cups_job_t* jobs = nullptr;
    // Counts finished jobs too, so a count taken before and after shows whether any job was
    // created.
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue, 0, CUPS_WHICHJOBS_ALL);
    cupsFreeJobs(n, jobs);
    return n;
}

// Mirrors the CPrintFile constructor's settings; tests use designated initialisers to change only
// the fields a case needs.
struct Doc {
    uint16_t orientation = 1;
    uint32_t length = 0, width = 0;
    int16_t quality = 0, yres = 0;
    uint16_t duplex = 1, settingsMode = 1, collate = 0;
    uint32_t copies = 1, marginsIncluded = 0;
    uint32_t flags = 0;
};

class PrintOnQueue : public ::testing::Test {
protected:
    void Open(const char* queue) {
        printer = std::make_shared<CPhysPrinter>(11, queue, PRINTER_ATTRIBUTE_QUEUED | PRINTER_ATTRIBUTE_LOCAL);
        ASSERT_TRUE(printer->Open());
    }
    // `emulate`: copies made by printing pages again, as for a printer that writes files.
    std::shared_ptr<CPrintFile> Make(const Doc& d, bool emulate = false) {
        // Kept as members so SetTotal reaches the same end-doc event the file was built with; each
        // Make replaces both.
        initiator = std::make_shared<FakeInitiator>(d.flags);
        endDoc = std::make_shared<EVENT_ENDDOC>();
        // A file printer always gets emulated copies, whatever `emulate` says.
        return std::make_shared<CPrintFile>(21, endDoc, d.copies, printer, initiator, d.orientation, d.length, d.width,
                                            d.quality, d.duplex, d.settingsMode, d.collate,
                                            emulate || printer->IsFilePrinter(), d.marginsIncluded, d.yres);
    }
    void SetTotal(uint32_t n) {
        // Written under the event's own mutex.
        std::lock_guard lock(endDoc->mutex);
        endDoc->TotalPages = n;
    }
    // Prints the pages and waits for the job to end; the raster pages the virtual printer kept.
    // `total`: the document's page count, when the pages handed over repeat it (collated copies).
    std::vector<PwgReader::Page> PrintAll(CPrintFile& f, const std::vector<std::shared_ptr<PAGE_BITMAP>>& pages,
                                          bool readBack = true, uint32_t total = 0) {
        // Taken first, so the new job's raster file can be told apart from earlier ones.
        const std::set<std::string> before = OutFiles();
        uint32_t jobId = 0;
        EXPECT_EQ(f.StartPrintDoc(pages.front(), &jobId), PrintFile_Success);
        // A job id of 0 means no job was made, so there is nothing to wait for or read.
        if (jobId == 0) return {};
        // Set after the job starts and before any page. For collated copies it is the document's
        // count (2) while four pages are handed over.
        SetTotal(total ? total : static_cast<uint32_t>(pages.size()));
        for (size_t i = 0; i < pages.size(); ++i) {
            uint32_t all = 0;
            EXPECT_EQ(f.PrintImage(pages[i], &all), PrintFile_Success);
            // Only the last page reports that all pages are printed.
            EXPECT_EQ(all, i + 1 == pages.size() ? 1u : 0u);
        }
        std::string title;
        // Canceled, aborted and completed are the highest IPP job states, so this waits for any
        // end; the next line then requires a completed one.
        EXPECT_TRUE(CupsFixture::WaitUntil([&] { return JobState(static_cast<int>(jobId), &title) >= IPP_JSTATE_CANCELED; },
                                           std::chrono::seconds(30)));
        EXPECT_EQ(JobState(static_cast<int>(jobId)), IPP_JSTATE_COMPLETED);
        EXPECT_EQ(title, "Merrowind Document");
        if (!readBack) return {};
        std::vector<PwgReader::Page> out;
        // Retried until the file parses into pages, since it can appear before its pages can be
        // read.
        EXPECT_TRUE(CupsFixture::WaitUntil([&] {
            for (const std::string& file : OutFiles())
                if (!before.count(file)) {
                    out = PwgReader::ReadFile(file);
                    return !out.empty();
                }
            return false;
        }));
        return out;
    }

    RecordingLogger log;
    std::shared_ptr<CPhysPrinter> printer;
    std::shared_ptr<FakeInitiator> initiator;
    std::shared_ptr<EVENT_ENDDOC> endDoc;
};

void ExpectMark(const PwgReader::Page& p, int left, int top, int right, int bottom) {
    // Search around where the mark belongs, so other marks stay out.
    const PwgReader::Box b = PwgReader::DarkBox(p, left - 40, top - 40, right + 41, bottom + 41);
    ASSERT_TRUE(b.Found());
    EXPECT_NEAR(b.left, left, 2);
    EXPECT_NEAR(b.top, top, 2);
    EXPECT_NEAR(b.right, right, 2);
    EXPECT_NEAR(b.bottom, bottom, 2);
}

TEST_F(PrintOnQueue, PortraitPageAt300DpiOnThe600DpiQueue) {
    Open("Sim");
    auto f = Make({});
    const std::vector<Mark> marks = {{100, 100, 200}, {2100, 150, 200}, {150, 3100, 200}};
    const auto pages = PrintAll(*f, {MarkedPage(2480, 3508, 300, marks)});
    ASSERT_EQ(pages.size(), 1u);
    const PwgReader::Page& p = pages[0];
    EXPECT_EQ(p.width, 4961u);
    EXPECT_EQ(p.height, 7016u);
    EXPECT_EQ(p.xdpi, 600u);
    EXPECT_EQ(p.ydpi, 600u);
    EXPECT_EQ(p.widthPts, 595u);
    EXPECT_EQ(p.lengthPts, 841u);   // the spooler truncates 841.9
    EXPECT_EQ(p.colorSpace, 18u);   // sGray
    EXPECT_EQ(p.bitsPerPixel, 8u);
    const PageCanvas::DeviceMetrics m = f->GetDeviceMetrics();
    EXPECT_EQ(m.logPixelsX, 600);
    // Twice the size, less twice the margins, from the printable area's corner.
    const int w = 4960 - 2 * m.offsetX, h = 7016 - 2 * m.offsetY;
    for (const Mark& k : marks) {
        const int l = m.offsetX + k.x * w / 2480, t = m.offsetY + k.y * h / 3508;
        const int r = m.offsetX + (k.x + k.size) * w / 2480 - 1, b = m.offsetY + (k.y + k.size) * h / 3508 - 1;
        ExpectMark(p, l, t, r, b);
    }
    EXPECT_EQ(f->GetPagesPrinted(), 1u);
}

TEST_F(PrintOnQueue, LandscapeColourPageIsTurnedOntoThePortraitSheet) {
    Open("Sim");
    auto f = Make({.marginsIncluded = 1});
    auto page = MarkedPage(3508, 2480, 300, {{100, 100, 200}}, 24);
    // Makes a patch whose pixels are not grey, which is what HasChroma finds in the output.
    for (int y = 1000; y < 1100; ++y)   // a red patch
        for (int x = 1000; x < 1100; ++x) page->bits[y * page->Stride() + x * 3] = 0;
    const auto pages = PrintAll(*f, {page});
    ASSERT_EQ(pages.size(), 1u);
    const PwgReader::Page& p = pages[0];
    EXPECT_EQ(p.width, 4961u);
    EXPECT_EQ(p.height, 7016u);
    EXPECT_EQ(p.colorSpace, 19u);   // sRGB
    EXPECT_EQ(p.bitsPerPixel, 24u);
    EXPECT_TRUE(p.HasChroma());
    const PageCanvas::DeviceMetrics m = f->GetDeviceMetrics();
    // The device draws the page landscape at 7016 wide, and the output is a portrait sheet, so the
    // drawing is turned.
    EXPECT_EQ(m.physWidth, 7016);
    // Device (lx, ly) lies at sheet (ly, 7015 - lx).
    const int lx0 = m.offsetX + 200, lx1 = m.offsetX + 599, ly0 = m.offsetY + 200, ly1 = m.offsetY + 599;
    ExpectMark(p, ly0, 7015 - lx1, ly1, 7015 - lx0);
}

TEST_F(PrintOnQueue, PageAt600DpiWithMarginsIncludedAndDuplexWithCopiesMadeHere) {
    Open("Sim");
    Doc d;
    d.marginsIncluded = 1;
    d.duplex = DMDUP_VERTICAL;
    d.copies = 2;
    d.flags = 0x02;
    d.quality = 600;
    d.width = 2100;
    d.length = 2970;
    auto f = Make(d);
    const auto a = MarkedPage(4800, 6968, 600, {{300, 400, 100}}, 8, 21, 1);
    const auto b = MarkedPage(4800, 6968, 600, {{1000, 2000, 100}}, 8, 21, 2);
    const auto pages = PrintAll(*f, {a, b});
    // No queue makes copies of a raster stream: each page is repeated in it.
    ASSERT_EQ(pages.size(), 4u);
    // True although `emulate` was false and the queue is no file printer, so the print file chose
    // emulation itself.
    EXPECT_TRUE(f->IsEmulateCopies());
    EXPECT_TRUE(pages[0].duplex);
    EXPECT_FALSE(pages[0].tumble);
    EXPECT_EQ(pages[1].crossFeed, 1);   // this queue takes back sides as they are
    EXPECT_EQ(pages[1].feed, 1);
    const PageCanvas::DeviceMetrics m = f->GetDeviceMetrics();
    for (int i : {0, 1})
        ExpectMark(pages[i], m.offsetX + 300, m.offsetY + 400, m.offsetX + 399, m.offsetY + 499);
    for (int i : {2, 3})
        ExpectMark(pages[i], m.offsetX + 1000, m.offsetY + 2000, m.offsetX + 1099, m.offsetY + 2099);
}

// Which of the marked pages a raster page is: its mark's left edge.
int MarkOf(const PwgReader::Page& p) { return PwgReader::DarkBox(p, 0, 0, p.width, p.height).left; }

TEST_F(PrintOnQueue, EmulatedCopiesUncollatedRepeatEachPageCollatedRepeatTheDocument) {
    Open("Sim");
    const auto a = MarkedPage(1240, 1754, 150, {{100, 100, 40}}, 8, 21, 1);
    const auto b = MarkedPage(1240, 1754, 150, {{600, 100, 40}}, 8, 21, 2);
    // Uncollated emulation repeats each page, giving a a b b, and GetPagesPrinted counts all four.
    auto f = Make({.copies = 2}, true);
    auto pages = PrintAll(*f, {a, b});
    ASSERT_EQ(pages.size(), 4u);
    const int ma = MarkOf(pages[0]), mb = MarkOf(pages[2]);
    EXPECT_NE(ma, mb);
    EXPECT_EQ(MarkOf(pages[1]), ma);
    EXPECT_EQ(MarkOf(pages[3]), mb);
    EXPECT_EQ(f->GetPagesPrinted(), 4u);
    // Collated: the store hands the whole document out again; each page goes once.
    f = Make({.collate = 1, .copies = 2}, true);
    // The total of 2 tells the file that four handed pages are two copies of a two-page document,
    // so each is printed once, giving a b a b.
    pages = PrintAll(*f, {a, b, a, b}, true, 2);
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(MarkOf(pages[0]), ma);
    EXPECT_EQ(MarkOf(pages[1]), mb);
    EXPECT_EQ(MarkOf(pages[2]), ma);
    EXPECT_EQ(MarkOf(pages[3]), mb);
}

TEST_F(PrintOnQueue, FilePrinterEmulatesUncollatedCopies) {
    Open("PDF");
    ASSERT_TRUE(printer->IsFilePrinter());
    auto f = Make({.copies = 3});
    // Three copies of two pages give six printed pages, with one emulation line per source page.
    // No raster is read back.
    PrintAll(*f, {MarkedPage(1240, 1754, 150, {{10, 10, 50}}, 8, 21, 1), MarkedPage(1240, 1754, 150, {}, 8, 21, 2)}, false);
    EXPECT_TRUE(f->IsEmulateCopies());
    EXPECT_EQ(f->GetPagesPrinted(), 6u);
    EXPECT_TRUE(f->IsAllPagesPrinted());
    EXPECT_EQ(log.CountContaining("Emulate multiple copies: NumCopies = 3"), 2u);
}

TEST_F(PrintOnQueue, StrictSettingsTheQueueCannotHonourCreateNoJob) {
    struct Case {
        const char* queue;
        Doc doc;
        const char* line;
    } cases[] = {
        {"PDF", {.duplex = DMDUP_VERTICAL, .settingsMode = 2}, "Printer capabilities not supported: 0x1000[DM_DUPLEX]"},
        {"Sim", {.length = 2970, .width = 2100, .quality = 300, .settingsMode = 2, .flags = 0x02},
         "Some print settings did not apply"},
        {"Sim", {.length = 3000, .width = 2200, .settingsMode = 2, .flags = 0x02}, "not supported. Skip print"},
    };
    for (const Case& c : cases) {
        Open(c.queue);
        const int jobs = JobCount(c.queue);
        auto f = Make(c.doc);
        uint32_t jobId = 0;
        EXPECT_EQ(f->StartPrintDoc(MarkedPage(2480, 3508, 300, {}), &jobId), PrintFile_CapabilityNotSupported) << c.line;
        EXPECT_EQ(jobId, 0u);
        EXPECT_EQ(f->GetJobId(), -1);
        // An unchanged count shows that the refusal came before any job was created.
        EXPECT_EQ(JobCount(c.queue), jobs) << c.line;
        EXPECT_GE(log.CountContaining(c.line), 1u) << c.line;
        // The queue still answers after the refusal.
        EXPECT_EQ(CupsFixture::Run({"lpstat", "-o", c.queue}), 0);
    }
}

TEST_F(PrintOnQueue, NonStrictOddSizeGoesOnTheLargerPaperWithAWarning) {
    Open("Sim");
    auto f = Make({.length = 3000, .width = 2200, .flags = 0x02});
    const auto pages = PrintAll(*f, {MarkedPage(1200, 1600, 150, {})});
    // The same odd size as the strict case, without strict mode: the larger paper is used and one
    // warning is logged.
    EXPECT_EQ(log.CountContaining("not supported. The most suitable paper size is selected"), 1u);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NE(pages[0].media.find("legal"), std::string::npos);   // the larger size this queue has
}

TEST_F(PrintOnQueue, PageWithoutAResolutionIsSizedAndDrawnAtTheDevices) {
    Open("Sim");
    auto f = Make({.marginsIncluded = 1});
    auto page = MarkedPage(4961, 7016, 600, {{500, 500, 100}});
    // With no resolution in the page, quality falls back to the device's 600. 4961 × 7016 px at
    // 600 dpi gives 2100 × 2970 paper, and marks land 1:1.
    page->header.biXPelsPerMeter = page->header.biYPelsPerMeter = 0;
    const auto pages = PrintAll(*f, {page});
    EXPECT_EQ(f->GetPrintQuality(), 600);
    EXPECT_EQ(f->GetPaperWidth(), 2100u);
    EXPECT_EQ(f->GetPaperLength(), 2970u);
    ASSERT_EQ(pages.size(), 1u);
    const PageCanvas::DeviceMetrics m = f->GetDeviceMetrics();
    ExpectMark(pages[0], m.offsetX + 500, m.offsetY + 500, m.offsetX + 599, m.offsetY + 599);
}

TEST_F(PrintOnQueue, PageThatFailsToDrawIsAFailedPageNotAPrintedOne) {
    Open("Sim");
    auto f = Make({});
    auto good = MarkedPage(620, 877, 75, {});
    uint32_t jobId = 0;
    ASSERT_EQ(f->StartPrintDoc(good, &jobId), PrintFile_Success);
    SetTotal(1);
    auto broken = MarkedPage(620, 877, 75, {});
    // The page keeps its header but has no pixel data.
    broken->bits = nullptr;   // no pixels to draw
    // Set to 9 so the test can see PrintImage overwrite it with 0.
    uint32_t all = 9;
    EXPECT_EQ(f->PrintImage(broken, &all), PrintFile_Fail);
    EXPECT_EQ(all, 0u);
    EXPECT_EQ(f->GetPagesPrinted(), 0u);
    EXPECT_FALSE(f->IsAllPagesPrinted());
    // The job must still be ended after the failed page; the wait accepts any final state, not
    // only completed.
    f->EndPrintDoc();
    EXPECT_TRUE(CupsFixture::WaitUntil([&] { return JobState(static_cast<int>(jobId)) >= IPP_JSTATE_CANCELED; },
                                       std::chrono::seconds(30)));
}

}  // namespace
