// Documents printed end to end through docrelay itself: the print server's peer over the loopback
// channel library, the private cupsd with its virtual IPP printer (whose kept raster is read back page
// by page) and its PDF queue; the server's and the local user's job commands, a queue deleted mid-job,
// and the statistic and final command of each document.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "docrelay_print_peer.h"
#include "docrelay_in_session.h"
#include "platform/Spooler.h"
#include "platform/SpoolerTypes.h"

using namespace std::chrono_literals;
using namespace PrintHelper::NetProtocol;
using printpeer::NumberedPage;
using printpeer::PageNumberOf;
using printpeer::Session;

namespace {

using print_server_peer::Broker;

constexpr const char* kGuid = "0badc0de-89ab-cdef-0123-456789abcdef";

std::set<std::string> Files(const std::string& dir) { return print_server_peer::ListFolder(dir); }

int Shell(const std::string& command) { return std::system(command.c_str()); }


// The CUPS jobs of a queue that are not finished, oldest first.
std::vector<uint32_t> ActiveJobs(const std::string& queue)
{
    std::vector<uint32_t> ids;
    if (auto printer = Spooler::Printer::Open(queue))
        if (auto jobs = printer->GetJobs(true))
            for (const auto& j : *jobs)
                ids.push_back(j.id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::optional<Spooler::JobInfo> Job(const std::string& queue, uint32_t id)
{
    auto printer = Spooler::Printer::Open(queue);
    return printer ? printer->GetJob(id) : std::nullopt;
}

// A queue of the test's own on the virtual printer, removed at the end.
struct TempQueue {
    explicit TempQueue(std::string n) : name(std::move(n))
    {
        EXPECT_TRUE(CupsFixture::AddEverywhereQueue(name, Env("SERVICES_IPPEVE_URI"))) << name;
    }
    ~TempQueue() { Shell("lpadmin -x " + name + " 2>/dev/null"); }
    std::string name;
};

class DocrelayPrinting : public ::testing::Test, public DocrelayInSession {
protected:
    void SetUp() override
    {
        if (Env("CUPS_SERVER").empty() || Env("SERVICES_IPPEVE_OUT").empty())
            GTEST_SKIP() << kNeedsTestServices;
        out = Env("SERVICES_IPPEVE_OUT");
        before = Files(out);
    }
    void Launch() { StartInSession(kGuid, {"CUPS_SERVER=" + Env("CUPS_SERVER")}); }
    void TearDown() override
    {
        if (pid > 0) {
            // The process must end; its exit status is checked on its own below.
            exitCode = StopThroughExit(30s);
            EXPECT_TRUE(exitCode.has_value()) << Log();
        }
    }
    // The rasters the virtual printer kept since the test began, oldest job first.
    std::vector<std::string> NewRasters()
    {
        std::vector<std::pair<int, std::string>> found;
        for (const auto& name : Files(out))
            if (!before.count(name) && name.size() > 4 && name.substr(name.size() - 4) == ".pwg")
                found.emplace_back(std::atoi(name.c_str()), out + "/" + name);
        std::sort(found.begin(), found.end());
        std::vector<std::string> paths;
        for (auto& f : found)
            paths.push_back(f.second);
        return paths;
    }
    // A two-page document whose first page printed before its queue stopped: its CUPS job, complete and
    // pending (0 and a failure when it cannot be had).
    uint32_t CompleteOnStoppedQueue(Session& s, const std::string& queue, uint32_t virt, uint32_t docId)
    {
        const uint32_t printer = printers[queue];
        EXPECT_TRUE(s.Start(virt, printer));
        EXPECT_TRUE(s.Page(virt, 1, NumberedPage(1)));
        EXPECT_TRUE(LogHas("DocId: " + std::to_string(docId) + ", EventPageAdded"));
        EXPECT_EQ(Shell("cupsdisable " + queue), 0);
        EXPECT_TRUE(s.Page(virt, 2, NumberedPage(2)));
        EXPECT_TRUE(s.End(virt, 2));
        std::vector<uint32_t> jobs;
        const bool pending = WaitUntil([&] {
            auto j = Job(queue, (jobs = ActiveJobs(queue)).empty() ? 0 : jobs.back());
            return j && j->state == 3;
        }, kSanitizerSlowdown * 10s);
        EXPECT_TRUE(pending) << Log();
        return pending ? jobs.back() : 0;
    }
    std::vector<int> PagesOf(const std::string& path)
    {
        std::vector<int> numbers;
        for (const auto& p : PwgReader::ReadFile(path))
            numbers.push_back(PageNumberOf(p));
        return numbers;
    }

    std::optional<int> exitCode;
    std::string out;
    std::set<std::string> before;
};

TEST_F(DocrelayPrinting, ThreePagesPrintInOrderAndReportTheirStatistic)
{
    Launch();
    Session s;
    OpenPrinters(s, {"Sim"});
    const std::vector<std::string> pages{NumberedPage(1), NumberedPage(2), NumberedPage(3)};
    ASSERT_TRUE(s.Document(11, printers["Sim"], pages));
    auto final = s.Final(11);
    ASSERT_TRUE(final) << Log();
    EXPECT_EQ(final->first, JobControl_Completed) << Log();
    EXPECT_EQ(final->second, 0);
    EXPECT_EQ(s.Statistic(11), 3u);
    ASSERT_TRUE(WaitUntil([&] { return NewRasters().size() == 1; }, kSanitizerSlowdown * 10s));
    EXPECT_EQ(PagesOf(NewRasters()[0]), (std::vector<int>{1, 2, 3}));
    // The document's folder is gone once it printed.
    EXPECT_TRUE(LogHas("CPrintManager::CleanupDocument: (323)<DocId: 1> end."));
}

TEST_F(DocrelayPrinting, ARefusedDuplicateStartLeavesTheLiveDocumentToFinish)
{
    Launch();
    Session s;
    OpenPrinters(s, {"Sim"});
    ASSERT_TRUE(s.Start(21, printers["Sim"]));
    ASSERT_TRUE(s.Page(21, 1, NumberedPage(1)));
    ASSERT_TRUE(LogHas("EventPageAdded")) << Log();
    // A second start with the same VirtDocID whose document-name list is damaged: refused.
    NET_START_DOCUMENT again;
    again.VirtDocID = 21;
    again.PrinterID = printers["Sim"];
    again.Copies = 1;
    VariableDataWriter w;
    w.AddMultiStringItem(NET_ITEM_DOCUMENT_NAME, {"duplicate"});
    std::vector<uint8_t> names = w.Finish();
    PutLE32(names.data() + 4 + 2, 0x7FFFFFFFu);   // the item's size, far past the list
    ASSERT_TRUE(s.conn.Send(cmdStartDocument, 0, EncodeStartDocument(again, 0x77, names)));
    ASSERT_TRUE(LogHas("Unable to get document name")) << Log();
    ASSERT_TRUE(s.Page(21, 2, NumberedPage(2)));
    ASSERT_TRUE(s.End(21, 2));
    auto final = s.Final(21);
    ASSERT_TRUE(final) << Log();
    EXPECT_EQ(final->first, JobControl_Completed) << Log();
    for (const auto& [command, status] : s.Commands(21))
        EXPECT_NE(command, JobControl_Cancel) << "status " << int(status);
    ASSERT_TRUE(WaitUntil([&] { return NewRasters().size() == 1; }, kSanitizerSlowdown * 10s));
    EXPECT_EQ(PagesOf(NewRasters()[0]), (std::vector<int>{1, 2}));
}

TEST_F(DocrelayPrinting, DocumentsOfOnePrinterInOrderAndOfTwoPrintersAtOnce)
{
    Launch();
    Session s;
    OpenPrinters(s, {"Sim", "PDF"});
    // Two documents for Sim back to back, one for PDF in between.
    ASSERT_TRUE(s.Start(21, printers["Sim"]));
    ASSERT_TRUE(s.Page(21, 1, NumberedPage(1)));
    ASSERT_TRUE(s.Start(22, printers["Sim"]));
    ASSERT_TRUE(s.Page(22, 1, NumberedPage(4)));
    ASSERT_TRUE(s.Document(23, printers["PDF"], {NumberedPage(1), NumberedPage(2)}));
    ASSERT_TRUE(s.Page(21, 2, NumberedPage(2)));
    ASSERT_TRUE(s.End(21, 2));
    ASSERT_TRUE(s.Page(22, 2, NumberedPage(5)));
    ASSERT_TRUE(s.End(22, 2));
    for (uint32_t virt : {21u, 22u, 23u}) {
        auto final = s.Final(virt);
        ASSERT_TRUE(final) << virt << Log();
        EXPECT_EQ(final->first, JobControl_Completed) << virt;
        EXPECT_EQ(s.Statistic(virt), 2u) << virt;
    }
    ASSERT_TRUE(WaitUntil([&] { return NewRasters().size() == 2; }, kSanitizerSlowdown * 10s));
    const auto rasters = NewRasters();
    EXPECT_EQ(PagesOf(rasters[0]), (std::vector<int>{1, 2}));
    EXPECT_EQ(PagesOf(rasters[1]), (std::vector<int>{4, 5}));
}

// cupsd holds and releases only a job whose document is complete (releasing one still coming in aborts it):
// the commands go to a job that waits on a stopped queue of its own.
TEST_F(DocrelayPrinting, ServerPauseResumeAndCancelReachTheCupsJob)
{
    TempQueue queue("Held18");
    Launch();
    Session s;
    OpenPrinters(s, {queue.name});
    const uint32_t printer = printers[queue.name];
    uint32_t id = 0;
    ASSERT_NE(id = CompleteOnStoppedQueue(s, queue.name, 31, 1), 0u);

    ASSERT_TRUE(s.Command(31, JobControl_Pause));
    EXPECT_TRUE(WaitUntil([&] { auto j = Job(queue.name, id); return j && j->state == 4; }, kSanitizerSlowdown * 10s));
    ASSERT_TRUE(LogHas("RemoteCommand: 1[JOB_CONTROL_PAUSE]. Skip sending [JobControl_Pause]")) << Log();
    ASSERT_TRUE(s.Command(31, JobControl_Resume));
    EXPECT_TRUE(WaitUntil([&] { auto j = Job(queue.name, id); return j && j->state == 3; }, kSanitizerSlowdown * 10s));
    ASSERT_TRUE(LogHas("RemoteCommand: 2[JOB_CONTROL_RESUME]. Skip sending [JobControl_Resume]")) << Log();

    // A cancel while the document still streams.
    ASSERT_TRUE(s.Start(32, printer));
    ASSERT_TRUE(s.Page(32, 1, NumberedPage(1)));
    ASSERT_TRUE(LogHas("DocId: 2, EventPageAdded"));
    const uint32_t second = ActiveJobs(queue.name).back();
    ASSERT_NE(second, id);
    ASSERT_TRUE(s.Command(32, JobControl_Cancel));
    EXPECT_TRUE(WaitUntil([&] { auto j = Job(queue.name, second); return j && j->state == 7; }, kSanitizerSlowdown * 10s));
    EXPECT_TRUE(LogHas("CPrintManager::CleanupDocument: (323)<DocId: 2> end.", 20s)) << Log();

    ASSERT_EQ(Shell("cupsenable " + queue.name), 0);
    auto final = s.Final(31);
    ASSERT_TRUE(final) << Log();
    EXPECT_EQ(s.Commands(31), (std::vector<std::pair<uint32_t, uint8_t>>{{JobControl_Completed, 0}}));
    EXPECT_EQ(s.Statistic(31), 2u);
    // The server's own commands are not echoed back, its cancel included.
    EXPECT_TRUE(LogHas("RemoteCommand: 5[JOB_CONTROL_DELETE]. Skip sending [JobControl_Cancel]", 20s)) << Log();
    EXPECT_TRUE(s.Commands(32).empty());
}

TEST_F(DocrelayPrinting, LocalHoldReleaseAndCancelReachTheServerOnce)
{
    TempQueue queue("Hold18");
    Launch();
    constexpr auto kEvent = kSanitizerSlowdown * 10s;
    Session s;
    OpenPrinters(s, {queue.name});
    const uint32_t printer = printers[queue.name];
    uint32_t job = 0;
    ASSERT_NE(job = CompleteOnStoppedQueue(s, queue.name, 41, 1), 0u);
    const std::string id = std::to_string(job);
    std::vector<uint32_t> jobs;
    ASSERT_EQ(Shell("lp -i " + id + " -H hold >/dev/null"), 0);
    ASSERT_TRUE(WaitUntil([&] { return s.Commands(41).size() == 1; }, kEvent)) << Log();
    // Held again: still paused, nothing more to say.
    ASSERT_EQ(Shell("lp -i " + id + " -H indefinite >/dev/null 2>&1"), 0);
    ASSERT_EQ(Shell("lp -i " + id + " -H resume >/dev/null"), 0);
    ASSERT_TRUE(WaitUntil([&] { return s.Commands(41).size() == 2; }, kEvent)) << Log();
    ASSERT_EQ(Shell("cupsenable " + queue.name), 0);
    auto final = s.Final(41);
    ASSERT_TRUE(final) << Log();
    EXPECT_EQ(s.Commands(41), (std::vector<std::pair<uint32_t, uint8_t>>{
                                  {JobControl_Pause, 0}, {JobControl_Resume, 0}, {JobControl_Completed, 0}}));
    EXPECT_EQ(s.Statistic(41), 2u);

    // A job cancelled locally ends as Cancel, without a statistic.
    ASSERT_TRUE(s.Start(42, printer));
    ASSERT_TRUE(s.Page(42, 1, NumberedPage(1)));
    ASSERT_TRUE(LogHas("DocId: 2, EventPageAdded"));
    ASSERT_TRUE(WaitUntil([&] { return !(jobs = ActiveJobs(queue.name)).empty(); }, kEvent));
    ASSERT_EQ(Shell("cancel " + std::to_string(jobs.back())), 0);
    final = s.Final(42, 2 * kEvent);
    ASSERT_TRUE(final) << Log();
    EXPECT_EQ(s.Commands(42), (std::vector<std::pair<uint32_t, uint8_t>>{{JobControl_Cancel, 0}}));
    EXPECT_FALSE(s.Statistic(42));
}

TEST_F(DocrelayPrinting, CopiesOnTheFilePrinterAreStreamedAndCounted)
{
    Launch();
    Session s;
    OpenPrinters(s, {"PDF"});
    ASSERT_TRUE(s.Document(51, printers["PDF"], {NumberedPage(1), NumberedPage(2), NumberedPage(3)}, 2, 0));
    ASSERT_TRUE(s.Document(52, printers["PDF"], {NumberedPage(1), NumberedPage(2), NumberedPage(3)}, 2, 1));
    for (uint32_t virt : {51u, 52u}) {
        auto final = s.Final(virt);
        ASSERT_TRUE(final) << Log();
        EXPECT_EQ(final->first, JobControl_Completed) << virt << Log();
        EXPECT_EQ(s.Statistic(virt), 6u) << virt;
    }
    // Uncollated copies repeat each page at once; collated ones the whole sequence.
    EXPECT_TRUE(LogHas("Emulate multiple copies: NumCopies = 2"));
}

TEST_F(DocrelayPrinting, DeletingTheQueueMidJobEndsEachOfItsJobsAsCancel)
{
    TempQueue temp("Gone18");
    const std::string queue = temp.name;
    Launch();
    Session s;
    OpenPrinters(s, {queue});
    ASSERT_TRUE(s.Start(61, printers[queue]));
    ASSERT_TRUE(s.Page(61, 1, NumberedPage(1)));
    ASSERT_TRUE(s.Start(62, printers[queue]));
    ASSERT_TRUE(s.Page(62, 1, NumberedPage(2)));
    // The second waits behind the first, which is still coming in.
    ASSERT_TRUE(LogHas("AddPrintTask: (173)Attempting to add print file task... DocId: 2"));
    ASSERT_TRUE(WaitUntil([&] { return ActiveJobs(queue).size() == 1; }, kSanitizerSlowdown * 10s)) << Log();
    ASSERT_EQ(Shell("lpadmin -x " + queue), 0);
    for (uint32_t virt : {61u, 62u}) {
        auto final = s.Final(virt, 30s);
        ASSERT_TRUE(final) << virt << Log();
        EXPECT_EQ(final->first, JobControl_Cancel) << virt;
        EXPECT_FALSE(s.Statistic(virt)) << virt;
        EXPECT_EQ(s.Commands(virt).size(), 1u) << virt;
    }
}

// After pages were decoded on worker threads, docrelay must still end with status 0: Qt's thread data of a
// decode worker once was freed twice at exit.
TEST_F(DocrelayPrinting, ExitsCleanlyAfterPrinting)
{
    Launch();
    {
        Session s;
        OpenPrinters(s, {"Sim"});
        ASSERT_TRUE(s.Document(71, printers["Sim"], {NumberedPage(1), NumberedPage(2)}));
        ASSERT_TRUE(s.Final(71));
    }
    TearDown();
    EXPECT_EQ(exitCode, 0);
}

// Pages of a few hundred bytes that claim much more, and a page of 16 bits a channel larger than what Sim
// can print once decoded (A3 at 600 dpi: 557 MB at the 8 bytes a pixel it is decoded in; Sim's largest
// paper, legal, at its 600 dpi is 171 MB of pixels, and decoding a page there may take three times that):
// each is refused without taking its claim.
TEST_F(DocrelayPrinting, PagesClaimingMoreThanTheyHoldOrThePrinterPrintsTakeNoMemory)
{
    QImage deep(7016, 9921, QImage::Format_RGBA64);
    deep.fill(QColor(40, 90, 200));
    const std::pair<const char*, std::string> pages[] = {
        {"PNG of 8 x 6 whose text chunk claims 1.7 GB",
         fixtures::WithChunkClaiming(fixtures::Encode(fixtures::Colour(8, 6), "png"), "tEXt", 1734960677u,
                                     std::string("Comment\0x", 9))},
        {"JPEG announcing A3 at 1200 dpi", fixtures::JpegClaiming(14032, 19843)},
        {"16-bit RGBA PNG of A3 at 600 dpi", fixtures::Encode(fixtures::WithDpi(deep, 600), "png")},
    };
    deep = QImage();
    Launch();
    Session s;
    OpenPrinters(s, {"Sim"});
    const auto peakKiB = [&] {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("VmHWM:", 0) == 0)
                return std::stoull(line.substr(6));
        return 0ull;
    };
    // The refusal is logged before the server is told, but the log's own thread writes it: it may reach the
    // file a little after the document's end reaches the server.
    constexpr const char* kRefused = "Unable to decode page <N = 1> for printing";
    uint32_t virt = 81;
    size_t refused = 0;
    for (const auto& [what, bytes] : pages) {
        SCOPED_TRACE(what);
        const uint64_t before = peakKiB();
        ASSERT_TRUE(s.Document(virt, printers["Sim"], {bytes}));
        const auto final = s.Final(virt);
        const uint64_t after = peakKiB();
        std::printf("%s (%zu bytes): docrelay's peak %llu KiB before, %llu KiB after\n", what, bytes.size(),
                    (unsigned long long)before, (unsigned long long)after);
        ASSERT_TRUE(final) << Log();
        EXPECT_EQ(final->first, JobControl_Cancel);
        if (kMemoryFiguresAreDocrelays) {
            EXPECT_LT(after, before + 32 * 1024);
        }
        ++refused;
        EXPECT_TRUE(WaitUntil([&] { return LogCount(kRefused) == refused; }, kSanitizerSlowdown * 10s)) << Log();
        ++virt;
    }
    EXPECT_EQ(LogCount(kRefused), std::size(pages)) << Log();
}

// An image tool's transparent background is stored as black with alpha 0: the sheet must come out white
// with only the page's black square on it.
TEST_F(DocrelayPrinting, ATransparentBackgroundPrintsAsThePaper)
{
    QImage image(2480, 3508, QImage::Format_ARGB32);
    image.fill(qRgba(0, 0, 0, 0));
    QPainter(&image).fillRect(1040, 1554, 400, 400, Qt::black);
    Launch();
    Session s;
    OpenPrinters(s, {"Sim"});
    ASSERT_TRUE(s.Document(91, printers["Sim"], {fixtures::Encode(fixtures::WithDpi(image, 300), "png")}));
    const auto final = s.Final(91);
    ASSERT_TRUE(final) << Log();
    EXPECT_EQ(final->first, JobControl_Completed) << Log();
    ASSERT_TRUE(WaitUntil([&] { return NewRasters().size() == 1; }, kSanitizerSlowdown * 20s));
    const auto raster = PwgReader::ReadFile(NewRasters()[0]);
    ASSERT_EQ(raster.size(), 1u);
    const PwgReader::Page& sheet = raster[0];
    uint64_t dark = 0, seen = 0;
    for (unsigned y = 0; y < sheet.height; y += 4)
        for (unsigned x = 0; x < sheet.width; x += 4, ++seen)
            dark += sheet.Grey(x, y) < 128;
    const double share = double(dark) / double(seen);
    std::printf("dark share of the sheet: %.1f %%\n", 100 * share);
    // The square is 400 x 400 of the page's 2480 x 3508 pixels (1.8 %).
    EXPECT_LT(share, 0.03);
    EXPECT_GT(share, 0.01);
    const auto box = PwgReader::DarkBox(sheet, 0, 0, int(sheet.width), int(sheet.height));
    ASSERT_TRUE(box.Found());
    EXPECT_NEAR(box.right - box.left, 400 * int(sheet.xdpi) / 300, 400 * int(sheet.xdpi) / 300 / 20);
}

}  // namespace
