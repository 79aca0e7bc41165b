// The README's local print command (the program scripts/run.sh --print runs, and that script as run.sh runs
// it) on the test services' cups-pdf queue, checked by rendering each PDF back: an A4 scan without a
// resolution and a landscape one fill their sheet in their own orientation; a page that states a resolution
// at which it fits keeps its size, an A4 scan at 300 dpi to the pixel. Files it cannot read are answered and
// the others printed; a file of several pages says that only its first was printed; a refused page comes
// with docrelay's reason; two calls of the script in a row keep both PDFs.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTransform>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "docrelay_in_session.h"
#include "log_test_support.h"
#include "local_print_support.h"
#include "page_image_fixtures.h"

namespace {

using namespace local_print_test;

// A JPEG that states nothing in its JFIF header and, in its EXIF block, `dpi` and (unless 0) `orientation`.
std::string JpegWithExif(const QImage& stored, int orientation, uint32_t dpi)
{
    std::string jpeg = fixtures::Encode(stored, "jpeg", 90);
    jpeg[13] = 0;   // JFIF density: an aspect ratio only
    jpeg[14] = jpeg[16] = 0;
    jpeg[15] = jpeg[17] = 1;
    std::string tiff("MM\0*\0\0\0\x08", 8);
    const auto be = [&](uint32_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i)
            tiff.push_back(char((v >> (8 * i)) & 0xFF));
    };
    const uint16_t entries = orientation != 0 ? 4 : 3;
    const uint32_t rationals = 8 + 2 + 12u * entries + 4;
    be(entries, 2);
    if (orientation != 0) {
        be(0x0112, 2), be(3, 2), be(1, 4), be(uint32_t(orientation) << 16, 4);
    }
    be(0x011A, 2), be(5, 2), be(1, 4), be(rationals, 4);
    be(0x011B, 2), be(5, 2), be(1, 4), be(rationals + 8, 4);
    be(0x0128, 2), be(3, 2), be(1, 4), be(2u << 16, 4);
    be(0, 4);
    be(dpi, 4), be(1, 4), be(dpi, 4), be(1, 4);
    const std::string body = std::string("Exif\0\0", 6) + tiff;
    std::string app1("\xFF\xE1\0\0", 4);
    app1[2] = char((body.size() + 2) >> 8);
    app1[3] = char((body.size() + 2) & 0xFF);
    const size_t afterApp0 = 4 + (size_t(uint8_t(jpeg[4])) << 8 | uint8_t(jpeg[5]));
    return jpeg.substr(0, afterApp0) + app1 + body + jpeg.substr(afterApp0);
}

// A TIFF of `image` stating xdpi across and ydpi down, as fax machines write them.
std::string TiffAt(QImage image, double xdpi, double ydpi)
{
    image.setDotsPerMeterX(int(xdpi / 0.0254 + 0.5));
    image.setDotsPerMeterY(int(ydpi / 0.0254 + 0.5));
    return fixtures::Encode(image, "tiff");
}

std::string LocalPrint(const std::string& queue) { return std::string("'") + LOCAL_PRINT_BIN + "' '" + DOCRELAY_BIN + "' '" + VANTLERAPI_LIB + "' " + queue; }

TEST(LocalPrint, PagesAreFittedToA4InTheirOwnOrientation)
{
    if (Env("CUPS_SERVER").empty())
        GTEST_SKIP() << kNeedsTestServices;
    TempDir dir;
    struct Case {
        const char* name;
        std::string image;
        bool landscape;
        int width, height;
        bool kept;
        double aspect = 0;   // of a page fitted to the sheet's width: its height on paper over its width
    };
    // Sizes of the dark part on the A4 sheet (413 x 585 pixels at 50 dpi): at least this (filled) or about
    // this (kept).
    // Standard and fine fax pages: 1728 dots at 204 dpi across (8.47 in, a little wider than A4), 98 or 196
    // lines per inch down, 11.22 in.
    const double faxAspect = (1100 / 98.0) / (1728 / 204.0);
    const Case cases[] = {
        {"a4_scan.png", WithoutResolution(fixtures::Encode(FramedPage(2480, 3508), "PNG")), false, 413, 585, false},
        {"a4_landscape.png", WithoutResolution(fixtures::Encode(FramedPage(3508, 2480), "PNG")), true, 413, 585, false},
        // 4 × 6 inches at its own 150 dpi.
        {"photo_150dpi.png", fixtures::Encode(fixtures::WithDpi(FramedPage(600, 900), 150), "PNG"), false, 200, 300, true},
        // The same photo as a camera stores it: on its side, EXIF orientation 6 (turn a quarter clockwise to view).
        {"camera.jpg", JpegWithExif(FramedPage(600, 900).transformed(QTransform().rotate(-90)), 6, 150), false, 200, 300, true},
        // Its resolution only in EXIF.
        {"exif_dpi.jpg", JpegWithExif(FramedPage(600, 900), 0, 150), false, 200, 300, true},
        {"fax_standard.tif", TiffAt(FramedPage(1728, 1100), 204, 98), false, 413, 0, false, faxAspect},
        {"fax_fine.tif", TiffAt(FramedPage(1728, 2200), 204, 196), false, 413, 0, false, faxAspect},
    };
    std::string command = LocalPrint("PDF");
    for (const Case& c : cases) {
        std::ofstream(dir.path() + "/" + c.name, std::ios::binary) << c.image;
        command += " '" + dir.path() + "/" + c.name + "'";
    }
    const auto [status, output] = RunCommand(command);
    EXPECT_EQ(status, 0) << output;
    const std::vector<std::string> pdfs = PdfsNamed(output);
    EXPECT_EQ(pdfs.size(), std::size(cases)) << output;
    for (size_t i = 0; i < std::min(pdfs.size(), std::size(cases)); ++i) {
        const Case& c = cases[i];
        TempDir render;
        const auto r = Render(pdfs[i], render.path());
        ASSERT_TRUE(r) << c.name << ": " << pdfs[i];
        EXPECT_NEAR(r->width, 413, 3) << c.name;
        EXPECT_NEAR(r->height, 585, 3) << c.name;
        const int w = r->right - r->left + 1, h = r->bottom - r->top + 1;
        if (c.kept) {
            EXPECT_NEAR(w, c.width, c.width / 25) << c.name;
            EXPECT_NEAR(h, c.height, c.height / 25) << c.name;
        } else {
            // Filling the sheet inside its unprintable border, nothing cut off: the frame's right and bottom
            // edges as far from the sheet's as its left and top.
            EXPECT_GE(w, c.width * 9 / 10) << c.name;
            EXPECT_GE(h, c.height * 9 / 10) << c.name;
            EXPECT_NEAR(r->width - 1 - r->right, r->left, 4) << c.name;
            if (c.aspect > 0)
                EXPECT_NEAR(double(h) / w, c.aspect, c.aspect * 0.015) << c.name;
            else
                EXPECT_NEAR(r->height - 1 - r->bottom, r->top, 4) << c.name;
        }
        // The page's lower right block: there on an upright page, turned a quarter onto the sheet (to its upper
        // right or lower left) for a landscape one.
        const double nearRight = r->right - 0.1 * w, nearBottom = r->bottom - 0.1 * h;
        const double nearLeft = r->left + 0.1 * w, nearTop = r->top + 0.1 * h;
        if (c.landscape) {
            EXPECT_TRUE(r->Dark(nearRight, nearTop) != r->Dark(nearLeft, nearBottom)) << c.name;
            EXPECT_FALSE(r->Dark(nearRight, nearBottom)) << c.name;
        } else {
            EXPECT_TRUE(r->Dark(nearRight, nearBottom)) << c.name;
            EXPECT_FALSE(r->Dark(nearRight, nearTop)) << c.name;
        }
    }
}

// A folder and a missing file among the pages, a three-page TIFF, an A4 scan at 300 dpi (stated in pixels a
// metre, 11811: 299.9994 dpi, and 3508 pixels, 0.04 mm longer than A4) and a page docrelay refuses. The
// temporary folder of docrelay's logs goes at the end.
TEST(LocalPrint, AnswersWhatItCannotPrintAndKeepsAStatedSize)
{
    if (Env("CUPS_SERVER").empty())
        GTEST_SKIP() << kNeedsTestServices;
    TempDir dir, tmp;
    const std::string folder = dir / "a folder", missing = dir / "missing.png", tiff = dir / "three.tif",
                      scan = dir / "scan300.png", refused = dir / "refused.png";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    WriteText(tiff, fixtures::GreyTiff({{60, 80}, {60, 80}, {60, 80}}, {72, 72, 72}));
    // A page docrelay refuses: its header claims 20000 x 20000 pixels that the file does not hold.
    WriteText(refused, fixtures::PngHeader(20000, 20000));
    // Two marks 2040 x 3068 pixels apart: 1020 x 1534 pixels apart at the PDF queue's 150 dpi when the page
    // keeps its size, 4 and 6 fewer at 301 dpi.
    QImage page(2480, 3508, QImage::Format_Grayscale8);
    page.fill(Qt::white);
    {
        QPainter p(&page);
        p.fillRect(200, 200, 40, 40, Qt::black);
        p.fillRect(2240, 3268, 40, 40, Qt::black);
    }
    WriteText(scan, fixtures::Encode(fixtures::WithDpi(page, 300), "PNG"));

    const auto [status, output] =
        RunCommand("TMPDIR='" + tmp.path() + "' " + LocalPrint("PDF") + " '" + folder + "' '" + tiff + "' '" + missing + "' '" + scan + "' '" + refused + "'");
    EXPECT_TRUE(ListNames(tmp.path()).empty()) << output;
    EXPECT_EQ(status, 2) << output;
    EXPECT_NE(output.find("cannot read " + folder + ": "), std::string::npos) << output;
    EXPECT_NE(output.find("cannot read " + missing + ": "), std::string::npos) << output;
    EXPECT_NE(output.find(tiff + ": completed, 1 page(s) printed on \"PDF\": only page 1 of 3"), std::string::npos) << output;
    EXPECT_NE(output.find(scan + ": completed, 1 page(s) printed on \"PDF\"\n"), std::string::npos) << output;
    // docrelay's reason on the lines after the refused page's.
    const size_t cancelled = output.find(refused + ": cancelled, 0 page(s) printed");
    ASSERT_NE(cancelled, std::string::npos) << output;
    EXPECT_NE(output.find("docrelay: ", cancelled), std::string::npos) << output;
    EXPECT_NE(output.find("Unable to decode page <N = 1> for printing", cancelled), std::string::npos) << output;
    const std::vector<std::string> pdfs = PdfsNamed(output);
    ASSERT_EQ(pdfs.size(), 2u) << output;

    TempDir render;
    const auto r = Render(pdfs[1], render.path(), 150);
    ASSERT_TRUE(r) << pdfs[1];
    EXPECT_NEAR(r->width, 1240, 1);
    EXPECT_NEAR(r->height, 1754, 1);
    // The marks' upper left corners: the first dark pixel of each half of the sheet.
    const auto corner = [&](int fromY, int toY) {
        std::pair<int, int> at{r->width, r->height};
        for (int y = fromY; y < toY; ++y)
            for (int x = 0; x < r->width; ++x)
                if (r->Dark(x, y)) {
                    at.first = std::min(at.first, x);
                    at.second = std::min(at.second, y);
                }
        return at;
    };
    const auto upper = corner(0, r->height / 2), lower = corner(r->height / 2, r->height);
    EXPECT_NEAR(lower.first - upper.first, 1020, 1) << pdfs[1];
    EXPECT_NEAR(lower.second - upper.second, 1534, 1) << pdfs[1];
}

// scripts/run.sh --print as it runs once built: on services that are up it prints without starting them
// again, so the PDF of the call before stays where it was, under a job number of its own; the services' and
// the channel broker's chatter stays in the log folder.
TEST(LocalPrint, TwoCallsOfTheScriptKeepBothPdfs)
{
    if (Env("CUPS_SERVER").empty() || Env("SERVICES_STATE").empty())
        GTEST_SKIP() << kNeedsTestServices;
    TempDir dir;
    const std::string page = dir / "page.png";
    WriteText(page, WithoutResolution(fixtures::Encode(FramedPage(620, 877), "PNG")));
    const std::string command = "PRINT_SERVICES_STATE='" + Env("SERVICES_STATE") + "' PRINT_CUPS_PORT='" +
                                Env("SERVICES_CUPS_PORT") + "' PRINT_IPPEVE_PORT='" + Env("SERVICES_IPPEVE_PORT") +
                                "' BUILD_DIR='" BUILD_DIR "' VERBOSE=0 sh '" RUN_LOCAL_SCRIPT "' --print '" + page + "'";
    std::vector<std::string> pdfs;
    for (int call = 0; call < 2; ++call) {
        const auto [status, output] = RunCommand(command);
        EXPECT_EQ(status, 0) << output;
        const std::vector<std::string> named = PdfsNamed(output);
        ASSERT_EQ(named.size(), 1u) << output;
        pdfs.push_back(named.front());
        for (const char* chatter : {"lpadmin", "peer <", "peer >", "services-up"})
            EXPECT_EQ(output.find(chatter), std::string::npos) << output;
    }
    EXPECT_NE(pdfs[0], pdfs[1]);
    for (const auto& pdf : pdfs) {
        struct stat st {};
        EXPECT_EQ(stat(pdf.c_str(), &st), 0) << pdf;
    }
}

// A queue docrelay does not list (a mistyped PRINT_QUEUE) is answered with the queues it does list.
TEST(LocalPrint, AWrongQueueIsAnsweredWithTheQueuesThatExist)
{
    if (Env("CUPS_SERVER").empty())
        GTEST_SKIP() << kNeedsTestServices;
    TempDir dir;
    const std::string page = dir / "page.png";
    WriteText(page, WithoutResolution(fixtures::Encode(FramedPage(62, 88), "PNG")));
    const auto [status, output] = RunCommand(LocalPrint("NoSuchQueue") + " '" + page + "'");
    EXPECT_EQ(status, 1) << output;
    std::smatch listed;
    ASSERT_TRUE(std::regex_search(output, listed, std::regex("queue \"NoSuchQueue\" not in docrelay's printer list \\(its queues: ([^)]*)\\)")))
        << output;
    const std::string queues = ", " + listed[1].str() + ",";
    for (const char* queue : {"PDF", "Sim"})
        EXPECT_NE(queues.find(std::string(", ") + queue + ","), std::string::npos) << output;
}

}  // namespace
