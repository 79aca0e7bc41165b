// What decoding one page may cost docrelay, seen from outside through the real docrelay, its print peer and
// the virtual printer: pages whose files make the decoder libraries allocate far more than any reading of
// their header charges, and decoder helpers that crash or spin. docrelay's own peak and each decoder
// helper's (as docrelay logs it once the helper's page is over) are read per page, and what a page leaves behind
// (children, descriptors, mappings of page memory files) once its document has ended.
#include <sys/types.h>
#include <unistd.h>

#include <zlib.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "docrelay_in_session.h"
#include "docrelay_print_peer.h"
#include "decoder_helpers_left.h"
#include "docrelay_proc.h"
#include "page_image_fixtures.h"
#include "platform/PageDecodeProcess.h"

using namespace std::chrono_literals;
using namespace PrintHelper::NetProtocol;
using printpeer::NumberedPage;
using printpeer::Session;

namespace {

constexpr const char* kGuid = "46a0c0de-89ab-cdef-0123-456789abcdef";

// An 8 x 6 PNG whose text chunk, right after its header, claims 1,734,960,677 bytes: libpng allocates for
// it while Qt's reader only asks the size.
std::string PngClaimingAfterHeader()
{
    const std::string png = fixtures::Encode(fixtures::Colour(8, 6), "png");
    std::string chunk = fixtures::PngChunk("tEXt", std::string("Comment\0x", 9));
    constexpr uint32_t kClaimed = 1734960677u;
    for (int i = 0; i < 4; ++i)
        chunk[i] = char((kClaimed >> (24 - 8 * i)) & 0xFF);
    const size_t afterHeader = 8 + 25;   // signature, IHDR
    return png.substr(0, afterHeader) + chunk + png.substr(afterHeader);
}

// A `side` x `side` PNG of 8-bit RGBA, all white, made row by row so that the test never holds its pixels.
std::string WhiteRgbaPng(uint32_t side)
{
    std::string ihdr(13, '\0');
    for (int i = 0; i < 4; ++i) {
        ihdr[i] = char((side >> (24 - 8 * i)) & 0xFF);
        ihdr[4 + i] = char((side >> (24 - 8 * i)) & 0xFF);
    }
    ihdr[8] = 8;   // bits a channel
    ihdr[9] = 6;   // RGBA
    z_stream z{};
    deflateInit(&z, 9);
    std::string row(1 + 4 * size_t(side), char(0xFF));
    row[0] = 0;   // no filter
    std::string idat;
    std::string out(1 << 16, '\0');
    for (uint32_t y = 0; y <= side; ++y) {
        z.next_in = reinterpret_cast<Bytef*>(row.data());
        z.avail_in = y < side ? uInt(row.size()) : 0;
        const int flush = y < side ? Z_NO_FLUSH : Z_FINISH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = uInt(out.size());
            deflate(&z, flush);
            idat.append(out.data(), out.size() - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in != 0));
    }
    deflateEnd(&z);
    return std::string("\x89PNG\r\n\x1a\n", 8) + fixtures::PngChunk("IHDR", ihdr) + fixtures::PngChunk("IDAT", idat) +
           fixtures::PngChunk("IEND", "");
}

// An icon of one entry announcing `side` x `side` whose image is `png`.
std::string IconAround(const std::string& png, int side)
{
    std::string ico(6 + 16, '\0');
    fixtures::Put16(ico, 2, 1);   // icon
    fixtures::Put16(ico, 4, 1);   // one entry
    ico[6] = char(side & 0xFF);
    ico[7] = char(side & 0xFF);
    fixtures::Put16(ico, 6 + 4, 1);    // planes
    fixtures::Put16(ico, 6 + 6, 32);   // bits per pixel
    fixtures::Put32(ico, 6 + 8, uint32_t(png.size()));
    fixtures::Put32(ico, 6 + 12, uint32_t(ico.size()));
    return ico + png;
}

// One-colour A4 at 600 dpi, as a scanner writes a text page: grey, with lines of marks.
std::string GreyA4At600Jpeg(bool progressive)
{
    QImage page(4961, 7016, QImage::Format_Grayscale8);
    page.fill(255);
    for (int y = 300; y < 6700; y += 90)
        for (int x = 300; x < 4660; ++x)
            for (int t = 0; t < 30; ++t)
                page.scanLine(y + t)[x] = uchar((x * 7 + t * 13) % 200);
    page = fixtures::WithDpi(page, 600);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(80);
    writer.setProgressiveScanWrite(progressive);
    writer.write(page);
    return data.toStdString();
}

class DocrelayDecodeBounds : public ::testing::Test, public DocrelayInSession {
protected:
    void SetUp() override
    {
        if (Env("CUPS_SERVER").empty() || Env("SERVICES_IPPEVE_OUT").empty())
            GTEST_SKIP() << kNeedsTestServices;
    }
    void Launch(const std::vector<std::string>& env = {}) { StartWithCups(kGuid, env); }
    void TearDown() override { StopAtEnd(); }

    void FaultCostsOnlyItsPage(const std::string& fault);

    // Nothing of a page's decode remains once its document has ended and its pages are freed.
    void ExpectNothingLeftBehind() { ExpectNoDecodeLeftBehind(pid); }
    // Once the session has gone, so has every helper.
    void ExpectNoHelperAfterTheSession()
    {
        EXPECT_TRUE(WaitUntil([&] { return docrelay_proc::Children(pid).empty(); }, 10s)) << "helpers left after the session";
    }
};

// The shapes that once took docrelay past its page budget: each costs at most its page, the small files
// under 96 MB docrelay and its helper together. A progressive page prints: its helper takes no more than
// the page's charge (its coefficients among it) and the allowance, docrelay no more than 1.2 times what
// it takes for the baseline twin.
TEST_F(DocrelayDecodeBounds, EveryDecoderIsBoundedByWhatItsPageMayTake)
{
    const std::string claiming = PngClaimingAfterHeader();
    const std::string bigPng = WhiteRgbaPng(9000);
    struct Case {
        const char* what;
        std::string bytes;
        bool small;   // a small file: the page is refused, and costs less than 96 MB in all
    };
    const Case cases[] = {
        {"PNG whose text chunk right after its header claims 1.7 GB", claiming, true},
        {"icon around that PNG", IconAround(claiming, 8), true},
        {"icon whose 16 x 16 entry holds a 9000 x 9000 PNG", IconAround(bigPng, 16), true},
        {"baseline JPEG, grey A4 at 600 dpi", GreyA4At600Jpeg(false), false},
        {"progressive JPEG, grey A4 at 600 dpi", GreyA4At600Jpeg(true), false},
    };
    Launch();
    std::optional<Session> session(std::in_place);
    Session& s = *session;
    OpenPrinters(s, {"Sim"});
    uint32_t virt = 461;
    uint64_t baselineDocrelay = 0, baselineHelper = 0;
    for (size_t i = 0; i < std::size(cases); ++i, ++virt) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
        ASSERT_TRUE(s.Document(virt, printers["Sim"], {c.bytes}));
        const auto final = s.Final(virt, kSanitizerSlowdown * 120s);
        ASSERT_TRUE(final) << Log();
        // The helper's page is over before the page is handed out or refused.
        EXPECT_TRUE(WaitUntil([&] { return HelperPeakKiB(i + 1) != 0; }, kSanitizerSlowdown * 10s)) << "no helper peak logged";
        const uint64_t docrelayKiB = docrelay_proc::StatusKiB(pid, "VmHWM"), helperKiB = HelperPeakKiB(i + 1);
        const bool printed = final->first == JobControl_Completed;
        std::printf("%s (%zu bytes): %s; peak docrelay %llu KiB, its decoder helper %llu KiB\n", c.what,
                    c.bytes.size(), printed ? "printed" : "refused", (unsigned long long)docrelayKiB,
                    (unsigned long long)helperKiB);
        if (c.small) {
            EXPECT_FALSE(printed);
            if (kMemoryFiguresAreDocrelays) {
                EXPECT_LT(docrelayKiB + helperKiB, 96u * 1024);
            }
        } else if (i + 1 < std::size(cases)) {
            EXPECT_TRUE(printed) << Log();
            baselineDocrelay = docrelayKiB;
            baselineHelper = helperKiB;
        } else {
            EXPECT_TRUE(printed) << Log();
            const uint64_t charge = PageChargeBytes(i + 1);
            // A sanitizer's shadow memory is in the helper's figure too.
            if (kMemoryFiguresAreDocrelays) {
                EXPECT_GT(charge, baselineHelper * 1024) << "the coefficients are not charged";
                EXPECT_LE(double(docrelayKiB), 1.2 * double(baselineDocrelay));
                EXPECT_LE(helperKiB * 1024, charge + ImageDecoder::kDecodeAllowance);
            }
        }
        if (!printed) {
            EXPECT_TRUE(LogHas("Unable to decode page <N = 1> for printing")) << Log();
        }
        ExpectNothingLeftBehind();
    }
    session.reset();
    ExpectNoHelperAfterTheSession();
}

// A decoder that crashes, or spins past its time bound, costs its page only: the document ends as an
// undecodable page ends, and the next is printed by the same docrelay.
void DocrelayDecodeBounds::FaultCostsOnlyItsPage(const std::string& fault)
{
    char dir[] = "/tmp/decoder-fault-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string flag = std::string(dir) + "/once";
    // Only the helper that finds the flag file meets the fault.
    std::ofstream(flag) << "once";
    // The page's time bound is shortened to seconds.
    Launch({"DOCRELAY_DECODER_FAULT=" + fault + ":" + flag, "DOCRELAY_DECODE_SECONDS=3"});
    std::optional<Session> session(std::in_place);
    Session& s = *session;
    OpenPrinters(s, {"Sim"});
    const pid_t docrelay = pid;
    ASSERT_TRUE(s.Document(471, printers["Sim"], {NumberedPage(1)}));
    auto final = s.Final(471, kSanitizerSlowdown * 120s);
    ASSERT_TRUE(final) << Log();
    EXPECT_EQ(final->first, JobControl_Cancel) << Log();
    EXPECT_FALSE(std::ifstream(flag).good()) << "no helper met the fault";
    EXPECT_TRUE(LogHas("Unable to decode page <N = 1> for printing")) << Log();
    ExpectNothingLeftBehind();
    ASSERT_NO_FATAL_FAILURE(ExpectTheNextDocumentPrints(s, 472, NumberedPage(2), docrelay));
    session.reset();
    ExpectNoHelperAfterTheSession();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

TEST_F(DocrelayDecodeBounds, AHelperThatCrashesCostsOnlyItsPage)
{
    FaultCostsOnlyItsPage("crash");
    EXPECT_TRUE(LogHas("WINCODEC_ERR_INTERNALERROR")) << Log();
}

TEST_F(DocrelayDecodeBounds, AHelperPastItsTimeBoundCostsOnlyItsPage)
{
    FaultCostsOnlyItsPage("spin");
    EXPECT_TRUE(LogHas("timeout")) << Log();
}

}  // namespace
