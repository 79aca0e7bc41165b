// What a print server and a user see of each document printed end to end through docrelay itself (the
// print server's peer over the loopback channel library, the private cupsd), checked by what the printer
// received: the virtual printer's own job record over IPP and its kept raster read back page by page,
// and the cups-pdf queue's PDF rendered back. Copies on each kind of queue, the order of a printer's
// documents, the server's pause and resume at each moment of a document, a stalled and a dead cupsd,
// failed documents, lost notifications, the documents of a connection that closed, a server that goes
// quiet in the middle of a document and a queued document that the server cancels.
#include <signal.h>
#include <unistd.h>
#include <cups/cups.h>

#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "cups_fixture.h"
#include "docrelay_print_peer.h"
#include "docrelay_in_session.h"
#include "platform/Spooler.h"
#include "platform/SpoolerTypes.h"

using namespace std::chrono_literals;
using namespace PrintHelper::NetProtocol;
using printpeer::NumberedPage;
using printpeer::PageNumberOf;
using printpeer::Session;
using Commands = std::vector<std::pair<uint32_t, uint8_t>>;

namespace {

constexpr const char* kGuid = "0badc0de-89ab-cdef-0123-456789abc029";

int Shell(const std::string& command) { return std::system(command.c_str()); }

std::vector<Spooler::JobInfo> Jobs(const std::string& queue)
{
    std::vector<Spooler::JobInfo> out;
    if (auto printer = Spooler::Printer::Open(queue))
        if (auto jobs = printer->GetJobs(false))
            out = *jobs;
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return out;
}

std::optional<Spooler::JobInfo> Job(const std::string& queue, uint32_t id)
{
    auto printer = Spooler::Printer::Open(queue);
    return printer ? printer->GetJob(id) : std::nullopt;
}

bool Held(const std::optional<Spooler::JobInfo>& j)
{
    return j && j->state == IPP_JSTATE_HELD &&
           std::find(j->reasons.begin(), j->reasons.end(), "job-incoming") == j->reasons.end();
}

bool Finished(const std::optional<Spooler::JobInfo>& j) { return j && j->state >= IPP_JSTATE_CANCELED; }

// When CUPS completed a job of the queue (0 while it has not).
time_t CompletedAt(const std::string& queue, uint32_t id)
{
    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
    time_t at = 0;
    for (int i = 0; i < n; ++i)
        if (uint32_t(jobs[i].id) == id && jobs[i].state == IPP_JSTATE_COMPLETED)
            at = jobs[i].completed_time;
    cupsFreeJobs(n, jobs);
    return at;
}

// The test services' cupsd, by the PID its script keeps (0 when unknown).
pid_t CupsdPid()
{
    std::ifstream pidFile(Env("SERVICES_STATE") + "/cupsd.pid");
    pid_t cupsd = 0;
    pidFile >> cupsd;
    return cupsd;
}

// Stops a process (SIGSTOP) for as long as it lives: it goes on (SIGCONT) whatever happens meanwhile.
struct Stopped {
    explicit Stopped(pid_t p) : pid(p) { stopped = kill(pid, SIGSTOP) == 0; }
    ~Stopped() { Continue(); }
    bool Continue() { return std::exchange(stopped, false) ? kill(pid, SIGCONT) == 0 : true; }
    pid_t pid;
    bool stopped = false;
};

bool Incoming(const std::optional<Spooler::JobInfo>& j)
{
    return j && j->state < IPP_JSTATE_CANCELED &&
           std::find(j->reasons.begin(), j->reasons.end(), "job-incoming") != j->reasons.end();
}

// The test services made afresh, as scripts/services-up.sh makes them (cupsd's job numbers start again).
bool RemakeServices()
{
    return Shell("sh " SOURCE_DIR "/scripts/services-up.sh >/dev/null 2>&1") == 0;
}

// Milliseconds since `from`, for the figures the tests print.
long long MsSince(std::chrono::steady_clock::time_point from)
{
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from).count());
}

// When docrelay logged its first line that holds every one of `parts`, in milliseconds of its clock (its
// lines begin "YYYY.MM.DD HH:MM:SS.mmm"); -1 when it logged none.
long long LoggedAt(const std::string& log, const std::vector<std::string>& parts)
{
    for (size_t begin = 0; begin < log.size();) {
        const size_t end = std::min(log.find('\n', begin), log.size());
        const std::string_view line(log.data() + begin, end - begin);
        if (std::all_of(parts.begin(), parts.end(), [&](const std::string& p) { return line.find(p) != line.npos; })) {
            std::tm tm{};
            int ms = 0;
            if (std::sscanf(log.c_str() + begin, "%d.%d.%d %d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                            &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) != 7)
                return -1;
            tm.tm_year -= 1900;
            tm.tm_mon -= 1;
            return timegm(&tm) * 1000LL + ms;
        }
        begin = end + 1;
    }
    return -1;
}

// Whether a process is gone: ended, or ended and not yet reaped by whoever adopted it.
bool Gone(pid_t p)
{
    if (kill(p, 0) != 0)
        return true;
    std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    return close == std::string::npos || line.compare(close, 3, ") Z") == 0;
}

// The test services' cupsd, stopped (`stopped`), made to end without answering what it was sent meanwhile
// (it writes its queues as it ends), its jobs and their count removed, then started again on the same
// configuration: as after a spool cleared or a container made afresh, the queues are there and job numbers
// start again from 1.
bool RestartCupsdWithoutJobs(Stopped& stopped)
{
    const std::string state = Env("SERVICES_STATE"), cups = state + "/cups";
    // The end is pending before cupsd runs again: it leaves its wait and ends before reading anything.
    if (kill(stopped.pid, SIGTERM) != 0 || !stopped.Continue())
        return false;
    if (!WaitUntil([&] { return Gone(stopped.pid); }, 10s))
        return false;
    std::error_code e;
    for (const auto& entry : std::filesystem::directory_iterator(cups + "/spool", e)) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && (name[0] == 'c' || name[0] == 'd') && entry.is_regular_file())
            std::filesystem::remove(entry.path(), e);
    }
    std::filesystem::remove(cups + "/cache/job.cache", e);
    if (Shell("cupsd -f -c '" + cups + "/conf/cupsd.conf' -s '" + cups + "/conf/cups-files.conf' >>'" + state +
              "/cupsd.out' 2>&1 & echo $! >'" + state + "/cupsd.pid'") != 0)
        return false;
    return WaitUntil([] { return Spooler::Printer::Open("Sim") != nullptr; }, 10s);
}

// A queue of the test's own, removed at the end: IPP Everywhere on the virtual printer, or the PPD of a
// driver that sends the virtual printer PWG raster.
struct TempQueue {
    explicit TempQueue(std::string n, const std::string& model = "everywhere") : name(std::move(n))
    {
        if (model == "everywhere")
            EXPECT_TRUE(CupsFixture::AddEverywhereQueue(name, Env("SERVICES_IPPEVE_URI"))) << name;
        else
            EXPECT_EQ(Shell("lpadmin -p " + name + " -E -v " + Env("SERVICES_IPPEVE_URI") + " -m " + model + " 2>/dev/null"), 0);
    }
    ~TempQueue() { Shell("lpadmin -x " + name + " 2>/dev/null"); }
    std::string name;
};

// The virtual printer's own record of one of its jobs: an integer attribute, -1 when absent.
int PrinterJobInteger(int printerJobId, const char* name)
{
    http_t* http = httpConnect2("localhost", std::atoi(Env("SERVICES_IPPEVE_PORT").c_str()), nullptr, AF_UNSPEC,
                                HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    if (!http)
        return -2;
    ipp_t* req = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, Env("SERVICES_IPPEVE_URI").c_str());
    ippAddInteger(req, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", printerJobId);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "all");
    ipp_t* resp = cupsDoRequest(http, req, "/ipp/print");
    int value = -2;
    if (resp && ippGetStatusCode(resp) <= IPP_STATUS_OK_EVENTS_COMPLETE) {
        ipp_attribute_t* a = ippFindAttribute(resp, name, IPP_TAG_INTEGER);
        value = a ? ippGetInteger(a, 0) : -1;
    }
    ippDelete(resp);
    httpClose(http);
    return value;
}

// A light page of noise (nothing in it reads as dark) with the numbered square: large as raster.
std::string NoisyPage(int number)
{
    QImage image(827, 1169, QImage::Format_Grayscale8);
    QRandomGenerator random(uint32_t(number) * 7919u);
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x)
            row[x] = uchar(180 + random.bounded(76));
    }
    QPainter p(&image);
    p.fillRect(60 + 80 * (number - 1), 100, 60, 60, Qt::black);
    p.end();
    return fixtures::Encode(fixtures::WithDpi(image, 100), "PNG");
}

// The pages of a PDF, rendered back in grey at 50 dpi: the page number each shows (0 when none).
std::vector<int> PdfPageNumbers(const std::string& pdf, const std::string& dir)
{
    const std::string prefix = dir + "/page";
    if (Shell("pdftoppm -gray -r 50 '" + pdf + "' '" + prefix + "'") != 0)
        return {};
    std::vector<int> numbers;
    std::vector<std::string> names = ListNames(dir);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        if (name.rfind("page", 0) != 0 || name.size() < 4 || name.substr(name.size() - 4) != ".pgm")
            continue;
        QImage image(QString::fromStdString(dir + "/" + name));
        int found = 0;
        for (int n = 1; n <= 8 && !found; ++n)
            if (qGray(image.pixel(int((60 + 80 * (n - 1) + 30) * 0.5), int(130 * 0.5))) < 128)
                found = n;
        numbers.push_back(found);
    }
    return numbers;   // pdftoppm numbers its files with leading zeros: the names sort in page order
}

class DocrelayJobs : public ::testing::Test, public DocrelayInSession {
protected:
    void SetUp() override
    {
        if (Env("CUPS_SERVER").empty() || Env("SERVICES_IPPEVE_OUT").empty())
            GTEST_SKIP() << kNeedsTestServices;
        out = Env("SERVICES_IPPEVE_OUT");
        Mark();
    }
    void Launch(const std::string& cupsServer = Env("CUPS_SERVER"), std::vector<std::string> extra = {})
    {
        extra.push_back("CUPS_SERVER=" + cupsServer);
        StartInSession(kGuid, extra);
    }
    void TearDown() override
    {
        if (pid > 0) {
            EXPECT_TRUE(StopThroughExit(30s).has_value()) << Log();
        }
    }
    // From now on NewRasters() lists what the virtual printer receives.
    void Mark() { before = print_server_peer::ListFolder(out); }
    std::vector<std::string> NewRasters()
    {
        std::vector<std::pair<int, std::string>> found;
        for (const auto& name : print_server_peer::ListFolder(out))
            if (!before.count(name) && name.size() > 4 && name.substr(name.size() - 4) == ".pwg")
                found.emplace_back(std::atoi(name.c_str()), name);
        std::sort(found.begin(), found.end());
        std::vector<std::string> names;
        for (auto& f : found)
            names.push_back(f.second);
        return names;
    }
    std::vector<int> PagesOf(const std::string& name)
    {
        std::vector<int> numbers;
        for (const auto& p : PwgReader::ReadFile(out + "/" + name))
            numbers.push_back(PageNumberOf(p));
        return numbers;
    }
    // The CUPS job docrelay made for a document (0 when none yet).
    uint32_t CupsJobOf(uint32_t docId)
    {
        const std::string log = Log();
        const std::regex line("DocId: " + std::to_string(docId) + ",[^\n]*Print job started\\. JobId = ([0-9]+)");
        std::smatch m;
        return std::regex_search(log, m, line) ? uint32_t(std::stoul(m[1])) : 0;
    }
    // The first document of the run, `virt`, started on `printer` with page 1 (`first`: a large one keeps
    // cupsd reading), which has gone into its job: docrelay waits for more.
    void StartArriving(Session& s, uint32_t virt, const std::string& printer, const std::string& first = NumberedPage(1))
    {
        ASSERT_TRUE(s.Start(virt, printers[printer]));
        ASSERT_TRUE(s.Page(virt, 1, first));
        ASSERT_TRUE(LogHas("DocId: 1, EventPageAdded", 20s)) << Log();
    }
    // docrelay started on cupsd at `cupsServer`, and its first document `virt` on Sim with a large page 1
    // that has gone into its job.
    void StartALargeDocumentOnSim(Session& s, uint32_t virt, const std::string& cupsServer = Env("CUPS_SERVER"))
    {
        Launch(cupsServer);
        ASSERT_NO_FATAL_FAILURE(OpenPrinters(s, {"Sim"}));
        ASSERT_NO_FATAL_FAILURE(StartArriving(s, virt, "Sim", NoisyPage(1)));
    }
    // Large pages `from` to `to` of document `virt`.
    void SendLargePages(Session& s, uint32_t virt, uint32_t from, uint32_t to)
    {
        for (uint32_t n = from; n <= to; ++n)
            ASSERT_TRUE(s.Page(virt, n, NoisyPage(int(n))));
    }
    // The rest of document `virt` (large pages 2 to `pages`, then its end) sent while cupsd does not read or
    // answer: the document fails and its server hears Cancel.
    void SendTheRestToAStoppedCupsd(Session& s, uint32_t virt, uint32_t pages)
    {
        ASSERT_NO_FATAL_FAILURE(SendLargePages(s, virt, 2, pages));
        ASSERT_TRUE(s.End(virt, pages));
        auto final = s.Final(virt, 40s);
        ASSERT_TRUE(final) << Log();
        EXPECT_EQ(*final, (std::pair<uint32_t, uint8_t>{JobControl_Cancel, netError_Fail}));
    }
    // Job `job` of `queue` ends cancelled in CUPS within `limit`; the milliseconds that took.
    std::optional<long long> CancelledWithin(const std::string& queue, uint32_t job, std::chrono::milliseconds limit)
    {
        const auto from = std::chrono::steady_clock::now();
        std::optional<Spooler::JobInfo> seen;
        const bool cancelled = WaitUntil([&] {
            seen = Job(queue, job);
            return seen && seen->state == IPP_JSTATE_CANCELED;
        }, limit);
        EXPECT_TRUE(cancelled) << "job " << job << " state " << (seen ? seen->state : -1) << "\n" << Log();
        return cancelled ? std::optional<long long>(MsSince(from)) : std::nullopt;
    }
    bool Started(uint32_t virt) { return LogHas("New document <VirtID = " + std::to_string(virt) + ">"); }
    // Page `page` of document `docId` has gone into its job.
    bool PagePrinted(uint32_t docId, int page)
    {
        const std::regex line("DocId: " + std::to_string(docId) + ", Printer: [^\n]*PrintedPage: " + std::to_string(page) + ", JobId");
        return WaitUntil([&] { return std::regex_search(Log(), line); }, 20s);
    }

    std::string out;
    std::set<std::string> before;
};

std::vector<int> Expected(bool collate)
{
    return collate ? std::vector<int>{1, 2, 3, 1, 2, 3} : std::vector<int>{1, 1, 2, 2, 3, 3};
}

// Copies 2 of three pages, collated and not, on an IPP Everywhere queue, on a PPD driver's queue (both
// feeding the virtual printer) and on the cups-pdf queue: each copy printed once, in the asked order, and
// reported as Completed with 6 pages.
TEST_F(DocrelayJobs, CopiesArePrintedCollatedOrNotOnEveryKindOfQueue)
{
    TempQueue driver("Drv29", "drv:///cupsfilters.drv/pwgrast.ppd");
    Launch();
    Session s;
    OpenPrinters(s, {"Sim", "PDF", driver.name});
    const std::vector<std::string> pages{NumberedPage(1), NumberedPage(2), NumberedPage(3)};
    uint32_t virt = 100, docId = 0;
    for (const std::string queue : {"Sim", driver.name.c_str(), "PDF"}) {
        for (const uint16_t collate : {0, 1}) {
            const std::string name = queue + (collate ? " collated" : " uncollated");
            ++virt;
            ++docId;
            Mark();
            // The test services' cups-pdf writes into a folder of theirs; a file from an earlier case under
            // the same job number (services made afresh) is told apart by its time.
            const std::string folder = Env("SERVICES_PDF_OUT");
            ASSERT_FALSE(folder.empty()) << kNeedsTestServices;
            const auto caseStart = std::filesystem::file_time_type::clock::now() - 1s;
            ASSERT_TRUE(s.Document(virt, printers[queue], pages, 2, collate));
            auto final = s.Final(virt);
            ASSERT_TRUE(final) << name << Log();
            EXPECT_EQ(*final, (std::pair<uint32_t, uint8_t>{JobControl_Completed, 0})) << name;
            EXPECT_EQ(s.Statistic(virt), 6u) << name;
            const uint32_t job = CupsJobOf(docId);
            ASSERT_NE(job, 0u) << name;
            if (queue == "PDF") {
                // cups-pdf names its file after the job.
                std::string pdf;
                ASSERT_TRUE(WaitUntil([&] {
                    for (const auto& n : ListNames(folder))
                        if (std::error_code e; n.find("-job_" + std::to_string(job) + ".pdf") != std::string::npos &&
                                               std::filesystem::last_write_time(folder + "/" + n, e) >= caseStart && !e)
                            pdf = folder + "/" + n;
                    return !pdf.empty();
                }, 20s)) << name;
                TempDir render;
                EXPECT_EQ(PdfPageNumbers(pdf, render.path()), Expected(collate)) << name;
                continue;
            }
            ASSERT_TRUE(WaitUntil([&] { return NewRasters().size() == 1; }, 20s)) << name;
            const std::string raster = NewRasters()[0];
            EXPECT_EQ(PagesOf(raster), Expected(collate)) << name;
            // The printer makes no copies of its own on top: its job asked for none.
            const int copies = PrinterJobInteger(std::atoi(raster.c_str()), "copies");
            EXPECT_TRUE(copies == -1 || copies == 1) << name << ": copies " << copies;
        }
    }
}

// Three documents for one printer, the first still arriving while the later two are complete: they
// print in the order they started. A document for another printer meanwhile prints at once.
TEST_F(DocrelayJobs, DocumentsOfOnePrinterPrintInTheOrderTheyStarted)
{
    Launch();
    Session s;
    OpenPrinters(s, {"Sim", "PDF"});
    ASSERT_TRUE(s.Start(201, printers["Sim"]));
    ASSERT_TRUE(s.Page(201, 1, NumberedPage(1)));
    ASSERT_TRUE(s.Document(202, printers["Sim"], {NumberedPage(4), NumberedPage(5)}));
    ASSERT_TRUE(s.Document(203, printers["Sim"], {NumberedPage(6)}));
    ASSERT_TRUE(s.Document(204, printers["PDF"], {NumberedPage(7)}));
    auto other = s.Final(204);
    ASSERT_TRUE(other) << Log();
    EXPECT_EQ(other->first, JobControl_Completed);
    ASSERT_TRUE(s.Page(201, 2, NumberedPage(2)));
    ASSERT_TRUE(s.Page(201, 3, NumberedPage(3)));
    ASSERT_TRUE(s.End(201, 3));
    for (uint32_t virt : {201u, 202u, 203u}) {
        auto final = s.Final(virt);
        ASSERT_TRUE(final) << virt << Log();
        EXPECT_EQ(final->first, JobControl_Completed) << virt;
    }
    ASSERT_TRUE(WaitUntil([&] { return NewRasters().size() == 3; }, 20s));
    const auto rasters = NewRasters();
    EXPECT_EQ(PagesOf(rasters[0]), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(PagesOf(rasters[1]), (std::vector<int>{4, 5}));
    EXPECT_EQ(PagesOf(rasters[2]), (std::vector<int>{6}));
}

// The server pauses a three-page document and resumes it, at each moment of the document. Steps: S start,
// 1-3 a page, E end, P pause, R resume, D/N disable/enable the queue, H check that the complete job is
// held and nothing printed. Each prints whole, once, after its resume, and the server hears only
// Completed (its own commands are not echoed).
TEST_F(DocrelayJobs, ServerPauseAndResumeAtAnyMomentPrintTheDocumentWholeOnce)
{
    struct Case {
        const char* name;
        const char* steps;
    } cases[] = {
        {"pause before the first page, resume after the end", "SP123EHR"},
        {"pause after page 1, resume after page 2", "S1P2R3E"},
        {"pause between pages, resume after the end", "S12P3EHR"},
        {"pause and resume between pages", "S1PR23E"},
        {"pause after the end, resume later", "DS123EPNHR"},
    };
    TempQueue queue("Pause29");
    Launch();
    Session s;
    OpenPrinters(s, {queue.name});
    uint32_t virt = 300, docId = 0;
    for (const Case& c : cases) {
        ++virt;
        ++docId;
        size_t pauses = 0;
        Mark();
        auto job = [&] {
            const auto jobs = Jobs(queue.name);
            return jobs.empty() ? std::optional<Spooler::JobInfo>{} : Job(queue.name, jobs.back().id);
        };
        for (const char* step = c.steps; *step; ++step) {
            switch (*step) {
                case 'S':
                    ASSERT_TRUE(s.Start(virt, printers[queue.name]));
                    ASSERT_TRUE(Started(virt)) << c.name;
                    break;
                case 'E': ASSERT_TRUE(s.End(virt, 3)); break;
                case 'P':
                    pauses = LogCount("Skip sending [JobControl_Pause]");
                    ASSERT_TRUE(s.Command(virt, JobControl_Pause));
                    break;
                case 'R':
                    // The pause has reached the job and come back as its state: only then the resume.
                    ASSERT_TRUE(WaitUntil([&] { return LogCount("Skip sending [JobControl_Pause]") > pauses; }, 20s))
                        << c.name << Log();
                    ASSERT_TRUE(s.Command(virt, JobControl_Resume));
                    break;
                case 'D': ASSERT_EQ(Shell("cupsdisable " + queue.name), 0); break;
                case 'N': ASSERT_EQ(Shell("cupsenable " + queue.name), 0); break;
                case 'H':
                    ASSERT_TRUE(WaitUntil([&] { return Held(job()); }, 20s)) << c.name << Log();
                    EXPECT_TRUE(NewRasters().empty()) << c.name;
                    break;
                default: {
                    const int n = *step - '0';
                    ASSERT_TRUE(s.Page(virt, uint32_t(n), NumberedPage(n)));
                    // The page has gone into the job before the next step.
                    ASSERT_TRUE(PagePrinted(docId, n)) << c.name << Log();
                    break;
                }
            }
        }
        auto final = s.Final(virt, 60s);
        ASSERT_TRUE(final) << c.name << Log();
        EXPECT_EQ(s.Commands(virt), (Commands{{JobControl_Completed, 0}})) << c.name;
        EXPECT_EQ(s.Statistic(virt), 3u) << c.name;
        ASSERT_TRUE(WaitUntil([&] { return !NewRasters().empty(); }, 20s)) << c.name;
        ASSERT_EQ(NewRasters().size(), 1u) << c.name;
        EXPECT_EQ(PagesOf(NewRasters()[0]), (std::vector<int>{1, 2, 3})) << c.name;
        auto last = job();
        EXPECT_TRUE(last && last->state == IPP_JSTATE_COMPLETED) << c.name;
    }
}

// cupsd stops reading for a few seconds, long after the document started, while large pages stream: the
// document prints whole.
TEST_F(DocrelayJobs, AStallOfCupsdIsWaitedOut)
{
    CupsFixture::CupsProxy proxy(64 * 1024, true);
    Session s;
    ASSERT_NO_FATAL_FAILURE(StartALargeDocumentOnSim(s, 401, proxy.Address()));
    // Past the bound of one request since the job's stream began.
    std::this_thread::sleep_for(6s);
    proxy.Silence();
    ASSERT_NO_FATAL_FAILURE(SendLargePages(s, 401, 2, 5));
    ASSERT_TRUE(WaitUntil([&] { return proxy.Unread() > 0; }, 20s));
    std::this_thread::sleep_for(2500ms);   // the stall itself
    proxy.Resume();
    ASSERT_TRUE(s.End(401, 5));
    auto final = s.Final(401, 120s);
    ASSERT_TRUE(final) << Log();
    EXPECT_EQ(final->first, JobControl_Completed) << Log();
    ASSERT_TRUE(WaitUntil([&] { return NewRasters().size() == 1; }, 20s));
    EXPECT_EQ(PagesOf(NewRasters()[0]), (std::vector<int>{1, 2, 3, 4, 5}));
}

// cupsd stops for good in the middle of a document: the document fails within the named bound (a job
// stream that makes no progress for 5 s fails, its job is cancelled within 5 s more) and the server
// hears Cancel.
TEST_F(DocrelayJobs, ADeadCupsdFailsTheDocumentWithinItsBound)
{
    CupsFixture::CupsProxy proxy(64 * 1024, true);
    Session s;
    ASSERT_NO_FATAL_FAILURE(StartALargeDocumentOnSim(s, 501, proxy.Address()));
    proxy.Silence();
    const auto stalled = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(SendLargePages(s, 501, 2, 4));
    ASSERT_TRUE(s.End(501, 4));
    auto final = s.Final(501, 30s);
    const long long took = MsSince(stalled);
    ASSERT_TRUE(final) << Log();
    EXPECT_EQ(*final, (std::pair<uint32_t, uint8_t>{JobControl_Cancel, netError_Fail}));
    std::printf("dead cupsd: the server heard Cancel %lld ms after cupsd stopped\n", took);
    EXPECT_LT(took, 15000);
    proxy.Resume();   // cupsd is back for the exit
}

// The private cupsd itself stops (SIGSTOP) in the middle of a document, so that the cancel made when the
// document fails gets no answer; once cupsd goes on, the job ends cancelled in CUPS rather than staying held
// with its document still coming in.
TEST_F(DocrelayJobs, AJobGivenUpWhileCupsdWasStoppedIsCancelledOnceCupsdAnswers)
{
    const pid_t cupsd = CupsdPid();
    ASSERT_GT(cupsd, 0) << "no cupsd.pid under $SERVICES_STATE";
    Session s;
    ASSERT_NO_FATAL_FAILURE(StartALargeDocumentOnSim(s, 801));
    const uint32_t job = CupsJobOf(1);
    ASSERT_NE(job, 0u) << Log();
    Stopped stopped(cupsd);
    ASSERT_TRUE(stopped.stopped);
    ASSERT_NO_FATAL_FAILURE(SendTheRestToAStoppedCupsd(s, 801, 4));
    ASSERT_TRUE(stopped.Continue());
    const auto took = CancelledWithin("Sim", job, 45s);
    ASSERT_TRUE(took);
    std::printf("stopped cupsd: job %u cancelled in CUPS %lld ms after cupsd went on\n", job, *took);
}

// A printer's papers are read again as each document starts. A reading that fails (cupsd not answering in
// time, as here, or a connection it dropped) must not cost the user the document while the papers are
// known from before: it prints on them, and its server hears that it completed.
TEST_F(DocrelayJobs, ADocumentStartsOnTheKnownPapersWhenReadingThemFails)
{
    const pid_t cupsd = CupsdPid();
    ASSERT_GT(cupsd, 0) << "no cupsd.pid under $SERVICES_STATE";
    Launch();
    Session s;
    OpenPrinters(s, {"Sim"});
    {
        Stopped stopped(cupsd);
        ASSERT_TRUE(stopped.stopped);
        ASSERT_TRUE(s.Document(1401, printers["Sim"], {NumberedPage(1)}));
        ASSERT_TRUE(LogHas("CPhysPrinter::GetPapers: (947)", 30s)) << Log();
    }
    auto final = s.Final(1401, 60s);
    ASSERT_TRUE(final) << Log();
    EXPECT_EQ(*final, (std::pair<uint32_t, uint8_t>{JobControl_Completed, 0})) << Log();
    ASSERT_TRUE(WaitUntil([&] { return NewRasters().size() == 1; }, 20s));
    EXPECT_EQ(PagesOf(NewRasters()[0]), (std::vector<int>{1}));
}

// A busy cupsd sends an answer's head and, a moment later, its body (it starts the job in between), or it
// takes the whole document and the connection is lost before its answer: the document prints once, its
// server hears that it completed, and no job of it is left in CUPS.
TEST_F(DocrelayJobs, ASlowOrLostAnswerOfCupsdCostsNoDocument)
{
    using Fault = CupsFixture::CupsProxy::Fault;
    CupsFixture::CupsProxy proxy(0, true);
    Launch(proxy.Address());
    Session s;
    ASSERT_NO_FATAL_FAILURE(OpenPrinters(s, {"Sim"}));
    const struct {
        const char* moment;
        int op;
        Fault fault;
    } cases[] = {
        {"the job's creation answered slowly", IPP_OP_CREATE_JOB, Fault::SlowAnswer},
        {"the whole document answered slowly", IPP_OP_SEND_DOCUMENT, Fault::SlowAnswer},
        {"the answer to the whole document lost", IPP_OP_SEND_DOCUMENT, Fault::CutAnswer},
    };
    uint32_t virt = 1500;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.moment);
        Mark();
        const std::vector<Spooler::JobInfo> before = Jobs("Sim");
        const uint32_t lastBefore = before.empty() ? 0 : before.back().id;
        const int faults = proxy.Faults();
        proxy.InjectNext(c.op, c.fault);
        ASSERT_TRUE(s.Document(++virt, printers["Sim"], {NumberedPage(1), NumberedPage(2)}));
        auto final = s.Final(virt, 60s);
        ASSERT_TRUE(final) << Log();
        EXPECT_EQ(proxy.Faults(), faults + 1);
        EXPECT_EQ(*final, (std::pair<uint32_t, uint8_t>{JobControl_Completed, 0})) << Log();
        if (!WaitUntil([&] { return NewRasters().size() == 1; }, 20s)) {
            ADD_FAILURE() << "nothing printed";
            continue;
        }
        EXPECT_EQ(PagesOf(NewRasters()[0]), (std::vector<int>{1, 2}));
        EXPECT_TRUE(WaitUntil([&] {
            const std::vector<Spooler::JobInfo> jobs = Jobs("Sim");
            return std::none_of(jobs.begin(), jobs.end(), [&](const auto& j) { return j.id > lastBefore && !Finished(j); });
        }, 20s)) << "a job of the document is left in CUPS";
    }
}

// A document whose second page cannot be decoded is cancelled at the server and nothing of it prints:
// its CUPS job is cancelled, not completed with the first page.
TEST_F(DocrelayJobs, AFailedDocumentIsAbortedAndNothingOfItPrints)
{
    Launch();
    Session s;
    OpenPrinters(s, {"Sim"});
    ASSERT_TRUE(s.Document(601, printers["Sim"], {NumberedPage(1), std::string(64, 'x'), NumberedPage(3)}));
    auto final = s.Final(601);
    ASSERT_TRUE(final) << Log();
    EXPECT_EQ(*final, (std::pair<uint32_t, uint8_t>{JobControl_Cancel, netError_Fail}));
    const uint32_t job = CupsJobOf(1);
    ASSERT_NE(job, 0u);
    ASSERT_TRUE(WaitUntil([&] { return Finished(Job("Sim", job)); }, 20s));
    EXPECT_EQ(Job("Sim", job)->state, IPP_JSTATE_CANCELED);
    EXPECT_TRUE(NewRasters().empty());
}

// The job's notifications go elsewhere (a local user moved it to another queue, where it prints): docrelay
// still learns its end and reports it.
TEST_F(DocrelayJobs, AJobWhoseFinalNotificationsAreMissedIsStillReported)
{
    TempQueue queue("Move29");
    Launch();
    Session s;
    OpenPrinters(s, {queue.name});
    ASSERT_EQ(Shell("cupsdisable " + queue.name), 0);
    ASSERT_TRUE(s.Document(701, printers[queue.name], {NumberedPage(1), NumberedPage(2)}));
    uint32_t job = 0;
    ASSERT_TRUE(WaitUntil([&] {
        job = CupsJobOf(1);
        auto j = job ? Job(queue.name, job) : std::nullopt;
        return j && j->state == IPP_JSTATE_PENDING;
    }, 20s)) << Log();
    ASSERT_EQ(Shell("lpmove " + std::to_string(job) + " Sim"), 0);
    auto final = s.Final(701, 60s);
    ASSERT_TRUE(final) << Log();
    EXPECT_EQ(*final, (std::pair<uint32_t, uint8_t>{JobControl_Completed, 0}));
    EXPECT_EQ(s.Statistic(701), 2u);
    ASSERT_TRUE(WaitUntil([&] { return NewRasters().size() == 1; }, 20s));
    EXPECT_EQ(PagesOf(NewRasters()[0]), (std::vector<int>{1, 2}));
}

// The connection closes while one document is printing and another waits behind it: the first is
// dropped, the second ends without ever getting a CUPS job, and nothing prints.
TEST_F(DocrelayJobs, QueuedDocumentsOfAClosedConnectionEndWithoutAJob)
{
    TempQueue queue("Drop29");
    Launch();
    {
        Session s;
        OpenPrinters(s, {queue.name});
        ASSERT_NO_FATAL_FAILURE(StartArriving(s, 801, queue.name));
        ASSERT_TRUE(s.Start(802, printers[queue.name]));
        ASSERT_TRUE(s.Page(802, 1, NumberedPage(2)));
        ASSERT_TRUE(LogHas("AddPrintTask: (173)Attempting to add print file task... DocId: 2"));
    }
    ASSERT_TRUE(LogHas("CPrintManager::CleanupDocument: (323)<DocId: 2> end.", 30s)) << Log();
    ASSERT_TRUE(LogHas("CPrintManager::CleanupDocument: (323)<DocId: 1> end.", 30s)) << Log();
    const auto jobs = Jobs(queue.name);
    ASSERT_EQ(jobs.size(), 1u) << Log();
    EXPECT_TRUE(WaitUntil([&] { return Finished(Job(queue.name, jobs[0].id)); }, 20s));
    EXPECT_EQ(Job(queue.name, jobs[0].id)->state, IPP_JSTATE_CANCELED);
    EXPECT_TRUE(NewRasters().empty());
    // The hand-over names the client whose connection then closed (the log's %p already writes "0x").
    const std::string log = Log();
    std::smatch handed, closed;
    ASSERT_TRUE(std::regex_search(log, handed, std::regex("\\(178\\)Initiator of print file task: CCourierdeskClient = 0x(0x[0-9a-f]+)")))
        << log;
    ASSERT_TRUE(std::regex_search(log, closed, std::regex("\\(817\\)begin\\.\\.\\. Print files owner <CCourierdeskClient: 0x(0x[0-9a-f]+)>")));
    EXPECT_EQ(handed[1], closed[1]);
}

// Server A sends the start and first page of a document and then nothing, its connection left open;
// server B, on a second connection of the same session, sends a whole document to the same printer. Once
// A's document has received nothing for the silence bound (2 s here), B's gets its CUPS job and prints;
// A's job, older, is still coming in, and prints after B's once A sends the rest.
TEST_F(DocrelayJobs, ASilentDocumentDoesNotHoldBackTheLaterOnesOfItsPrinter)
{
    Launch(Env("CUPS_SERVER"), {"DOCRELAY_DOCUMENT_SILENCE_MS=2000"});
    Session a, b;
    OpenPrinters(a, {"Sim"});
    OpenPrinters(b, {"Sim"});
    ASSERT_NO_FATAL_FAILURE(StartArriving(a, 901, "Sim"));
    ASSERT_TRUE(b.Document(902, printers["Sim"], {NumberedPage(4), NumberedPage(5), NumberedPage(6)}));
    auto later = b.Final(902, 30s);
    ASSERT_TRUE(later) << Log();
    EXPECT_EQ(*later, (std::pair<uint32_t, uint8_t>{JobControl_Completed, 0}));
    EXPECT_EQ(b.Statistic(902), 3u);
    const uint32_t quietJob = CupsJobOf(1), laterJob = CupsJobOf(2);
    ASSERT_NE(quietJob, 0u);
    ASSERT_NE(laterJob, 0u);
    EXPECT_LT(quietJob, laterJob);
    ASSERT_TRUE(WaitUntil([&] { return CompletedAt("Sim", laterJob) != 0; }, 20s));
    ASSERT_TRUE(WaitUntil([&] { return NewRasters().size() == 1; }, 20s));
    EXPECT_EQ(PagesOf(NewRasters()[0]), (std::vector<int>{4, 5, 6}));
    // The quiet document is alive: its job is still coming in and its server has heard nothing.
    auto quiet = Job("Sim", quietJob);
    ASSERT_TRUE(quiet);
    EXPECT_FALSE(Finished(quiet));
    EXPECT_TRUE(a.Commands(901).empty());

    ASSERT_TRUE(a.Page(901, 2, NumberedPage(2)));
    ASSERT_TRUE(a.Page(901, 3, NumberedPage(3)));
    ASSERT_TRUE(a.End(901, 3));
    auto first = a.Final(901, 30s);
    ASSERT_TRUE(first) << Log();
    EXPECT_EQ(*first, (std::pair<uint32_t, uint8_t>{JobControl_Completed, 0}));
    EXPECT_EQ(a.Statistic(901), 3u);
    ASSERT_TRUE(WaitUntil([&] { return CompletedAt("Sim", quietJob) != 0; }, 20s));
    EXPECT_LE(CompletedAt("Sim", laterJob), CompletedAt("Sim", quietJob));
    ASSERT_TRUE(WaitUntil([&] { return NewRasters().size() == 2; }, 20s));
    const auto rasters = NewRasters();
    EXPECT_EQ(PagesOf(rasters[0]), (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(PagesOf(rasters[1]), (std::vector<int>{1, 2, 3}));
}

// The server cancels a whole document that waits behind one still arriving: no CUPS job is made for it,
// the first prints, and the server hears nothing back about the document it cancelled itself.
TEST_F(DocrelayJobs, AQueuedDocumentTheServerCancelsGetsNoJob)
{
    TempQueue queue("CancelQueued");
    Launch();
    Session s;
    OpenPrinters(s, {queue.name});
    ASSERT_NO_FATAL_FAILURE(StartArriving(s, 1001, queue.name));
    ASSERT_TRUE(s.Document(1002, printers[queue.name], {NumberedPage(4), NumberedPage(5)}));
    ASSERT_TRUE(LogHas("AddPrintTask: (173)Attempting to add print file task... DocId: 2", 20s)) << Log();
    ASSERT_TRUE(s.Command(1002, JobControl_Cancel));
    ASSERT_TRUE(LogHas("Received job control packet from server. DocumentId = 1002", 20s)) << Log();
    ASSERT_TRUE(s.Page(1001, 2, NumberedPage(2)));
    ASSERT_TRUE(s.End(1001, 2));
    auto final = s.Final(1001);
    ASSERT_TRUE(final) << Log();
    EXPECT_EQ(*final, (std::pair<uint32_t, uint8_t>{JobControl_Completed, 0}));
    ASSERT_TRUE(LogHas("CPrintManager::CleanupDocument: (323)<DocId: 2> end.", 30s)) << Log();
    const auto jobs = Jobs(queue.name);
    ASSERT_EQ(jobs.size(), 1u) << Log();
    EXPECT_EQ(jobs[0].id, CupsJobOf(1));
    ASSERT_TRUE(WaitUntil([&] { return NewRasters().size() == 1; }, 20s));
    EXPECT_EQ(PagesOf(NewRasters()[0]), (std::vector<int>{1, 2}));
    EXPECT_TRUE(s.Commands(1002).empty());
}

// A document given up while cupsd did not answer; cupsd then starts afresh with its queues but without its
// jobs, so its numbers start again, and a local user's held job takes the number of docrelay's job while
// docrelay still has that job to cancel (docrelay is stopped meanwhile, so that the first it learns of the
// new cupsd is the other job under its number). docrelay must take the number for another job: its own is
// gone. The stranger is neither cancelled nor read as the document's state (its server hears only the
// failure of its document).
TEST_F(DocrelayJobs, AJobNumberTakenByAnotherJobAfterCupsdStartedAfreshIsLeftAlone)
{
    ASSERT_TRUE(RemakeServices());   // the document's job is job 1
    Mark();
    Session s;
    ASSERT_NO_FATAL_FAILURE(StartALargeDocumentOnSim(s, 1101));
    ASSERT_EQ(CupsJobOf(1), 1u) << Log();
    const std::regex letGo("~CPrintJob: \\(102\\)\\[[^\\]\n]*JobId 1, ");
    TempDir files;
    const std::string text = files.path() + "/stranger.txt";
    std::ofstream(text) << "a local user's document\n";
    {
        Stopped cupsd(CupsdPid());
        ASSERT_TRUE(cupsd.stopped);
        ASSERT_NO_FATAL_FAILURE(SendTheRestToAStoppedCupsd(s, 1101, 3));
        Stopped docrelay(pid);
        ASSERT_TRUE(docrelay.stopped);
        // Its cancel unanswered, docrelay still has the job.
        ASSERT_FALSE(std::regex_search(Log(), letGo)) << Log();
        ASSERT_TRUE(RestartCupsdWithoutJobs(cupsd));
        ASSERT_EQ(Shell("lp -H hold -d Sim -t stranger " + text + " >/dev/null"), 0);
        auto taken = Job("Sim", 1);
        ASSERT_TRUE(Held(taken));
    }
    // docrelay reads the number again (its own recheck, or the spooler's events once it finds cupsd anew)
    // and lets its job go once it finds it ended: a cancel of number 1 would come before.
    const auto resumed = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return std::regex_search(Log(), letGo); }, 90s)) << Log();
    std::printf("cupsd afresh: docrelay let its job go %lld ms after it went on (%s)\n", MsSince(resumed),
                LogHas("now belongs to another job", 0ms) ? "another job under its number" : "ended");
    auto stranger = Job("Sim", 1);
    ASSERT_TRUE(stranger);
    EXPECT_EQ(stranger->state, IPP_JSTATE_HELD) << Log();
    EXPECT_EQ(s.Commands(1101), (Commands{{JobControl_Cancel, netError_Fail}}));
    EXPECT_TRUE(NewRasters().empty());
    Shell("cancel Sim-1 2>/dev/null");
}

// Documents A and B each send their start and first page to one printer and go quiet; C, sent whole half
// a second after B went quiet, waits at most one silence bound (3 s): B, quiet as long as A, does not hold
// the printer for a bound of its own once A is passed. C prints; A's and B's jobs are still coming in.
// What holds C is timed from docrelay's log, from C's last page received to C taken up, less the time the
// printer's thread spent meanwhile starting A's and B's jobs and drawing their first pages: that is work,
// not silence, and a sanitizer makes it seconds a page.
TEST_F(DocrelayJobs, AQuietDocumentBehindAQuietDocumentHoldsTheLaterOnesNoFurtherBound)
{
    constexpr auto kBound = 3000ms;
    Launch(Env("CUPS_SERVER"), {"DOCRELAY_DOCUMENT_SILENCE_MS=3000"});
    Session a, b, c;
    for (Session* s : {&a, &b, &c})
        OpenPrinters(*s, {"Sim"});
    ASSERT_NO_FATAL_FAILURE(StartArriving(a, 1201, "Sim"));
    ASSERT_TRUE(b.Start(1202, printers["Sim"]));
    ASSERT_TRUE(b.Page(1202, 1, NumberedPage(2)));
    ASSERT_TRUE(LogHas("AddPrintTask: (173)Attempting to add print file task... DocId: 2", 20s)) << Log();
    std::this_thread::sleep_for(500ms);   // the scenario's own pause, not a state to await
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(c.Document(1203, printers["Sim"], {NumberedPage(4), NumberedPage(5)}));
    auto final = c.Final(1203, 30s);
    const std::chrono::milliseconds took(MsSince(sent));
    ASSERT_TRUE(final) << Log();
    EXPECT_EQ(*final, (std::pair<uint32_t, uint8_t>{JobControl_Completed, 0}));
    const std::string log = Log();
    const long long arrived = LoggedAt(log, {"Received the last page of the document <DocId = 3,"});
    const long long taken = LoggedAt(log, {"(473)Attempting to start print file... DocId: 3,"});
    ASSERT_GT(arrived, 0) << log;
    ASSERT_GE(taken, arrived) << log;
    long long drawing = 0;
    for (const std::string doc : {"1", "2"}) {
        const long long from = LoggedAt(log, {"(473)Attempting to start print file... DocId: " + doc + ","});
        const long long to = LoggedAt(log, {"PrintImage: ", "DocId: " + doc + ",", "Page 1 done."});
        ASSERT_GT(from, 0) << doc << log;
        ASSERT_GE(to, from) << doc << log;
        drawing += std::max(0LL, std::min(to, taken) - std::max(from, arrived));
    }
    const std::chrono::milliseconds held(taken - arrived - drawing);
    std::printf("quiet behind quiet: the third document completed %lld ms after it was sent, held %lld ms "
                "besides %lld ms of drawing ahead of it (bound %lld ms)\n",
                static_cast<long long>(took.count()), static_cast<long long>(held.count()), drawing,
                static_cast<long long>(kBound.count()));
    EXPECT_LE(held, kBound);
    const uint32_t jobA = CupsJobOf(1), jobB = CupsJobOf(2), jobC = CupsJobOf(3);
    ASSERT_NE(jobC, 0u) << Log();
    ASSERT_TRUE(WaitUntil([&] { return CompletedAt("Sim", jobC) != 0; }, 20s));
    EXPECT_TRUE(Incoming(Job("Sim", jobA))) << jobA;
    EXPECT_TRUE(Incoming(Job("Sim", jobB))) << jobB;
    ASSERT_TRUE(WaitUntil([&] { return NewRasters().size() == 1; }, 20s));
    EXPECT_EQ(PagesOf(NewRasters()[0]), (std::vector<int>{4, 5}));
    EXPECT_TRUE(a.Commands(1201).empty());
    EXPECT_TRUE(b.Commands(1202).empty());
}

// A quiet document, passed by the silence bound, whose CUPS job then ends while it waits for pages: its
// queue removed by a local user (CUPS cancels the job: the document ends cancelled), or cupsd made afresh
// (the job is unknown to it, which docrelay finds at its next reading: the document fails). Either way
// the document ends at once and its server hears it while the connection is still open; nothing prints.
TEST_F(DocrelayJobs, APassedQuietDocumentWhoseJobEndsEndsAtOnce)
{
    struct Case {
        const char* name;
        const char* queue;
        const char* end;   // shell command; %J is the job, %Q the queue
        uint8_t status;
    } cases[] = {
        {"queue removed", "Gone29", "lpadmin -x %Q", netError_Success},
        {"cupsd made afresh", "Sim", "sh " SOURCE_DIR "/scripts/services-up.sh", netError_Fail},
    };
    TempQueue gone(cases[0].queue);
    Launch(Env("CUPS_SERVER"), {"DOCRELAY_DOCUMENT_SILENCE_MS=3000"});
    Session s;
    OpenPrinters(s, {gone.name, "Sim"});
    uint32_t virt = 1300, docId = 0;
    for (const Case& c : cases) {
        ++virt;
        ++docId;
        const std::string id = std::to_string(docId);
        ASSERT_TRUE(s.Start(virt, printers[c.queue]));
        ASSERT_TRUE(s.Page(virt, 1, NumberedPage(1)));
        ASSERT_TRUE(LogHas("DocId: " + id + ", EventPageAdded", 20s)) << c.name << Log();
        const uint32_t job = CupsJobOf(docId);
        ASSERT_NE(job, 0u) << c.name;
        ASSERT_TRUE(LogHas("Document <Id: " + id + "> has received nothing for 3000 ms", 20s)) << c.name << Log();
        ASSERT_TRUE(Incoming(Job(c.queue, job))) << c.name;
        std::string end = c.end;
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"%J", std::to_string(job)}, {"%Q", c.queue}})
            for (size_t at; (at = end.find(key)) != std::string::npos;)
                end.replace(at, key.size(), value);
        ASSERT_EQ(Shell(end + " >/dev/null 2>&1"), 0) << c.name;
        const auto ended = std::chrono::steady_clock::now();
        auto final = s.Final(virt, 20s);
        const std::chrono::milliseconds took(MsSince(ended));
        ASSERT_TRUE(final) << c.name << Log();
        EXPECT_EQ(*final, (std::pair<uint32_t, uint8_t>{JobControl_Cancel, c.status})) << c.name << Log();
        std::printf("%s under a quiet document: its server heard the end %lld ms later\n", c.name,
                    static_cast<long long>(took.count()));
        // Found unknown by its next reading: within one recheck interval (5 s) and a pass.
        EXPECT_LT(took, 12s) << c.name;
        EXPECT_FALSE(Job(c.queue, job)) << c.name;
    }
    EXPECT_TRUE(NewRasters().empty());
}

// cupsd stops (SIGSTOP) in the middle of a document, the document fails, and docrelay is told to exit
// while cupsd still does not answer: its job stays coming in once cupsd goes on. The next docrelay of
// the user cancels it (and only it: by number and job-uuid) once it starts.
TEST_F(DocrelayJobs, AJobLeftComingInByADocrelayThatExitedIsCancelledByTheNextOne)
{
    const pid_t cupsd = CupsdPid();
    ASSERT_GT(cupsd, 0) << "no cupsd.pid under $SERVICES_STATE";
    uint32_t job = 0;
    {
        Session s;
        ASSERT_NO_FATAL_FAILURE(StartALargeDocumentOnSim(s, 1401));
        job = CupsJobOf(1);
        ASSERT_NE(job, 0u) << Log();
        Stopped stopped(cupsd);
        ASSERT_TRUE(stopped.stopped);
        ASSERT_NO_FATAL_FAILURE(SendTheRestToAStoppedCupsd(s, 1401, 3));
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_TRUE(StopThroughExit(90s).has_value()) << Log();
        std::printf("exit while cupsd is stopped took %lld ms\n", MsSince(asked));
    }
    // cupsd goes on: the job is still coming in, with nobody left to send the rest.
    ASSERT_TRUE(WaitUntil([&] { return Job("Sim", job).has_value(); }, 10s));
    ASSERT_TRUE(Incoming(Job("Sim", job))) << Job("Sim", job)->state;
    // The next run of the user, with no session open yet.
    Spawn({}, VANTLERAPI_LIB, {std::string(vantler_loopback::kControlEnv) + "=" + broker.ControlPath(), "CUPS_SERVER=" + Env("CUPS_SERVER")});
    const auto took = CancelledWithin("Sim", job, 20s);
    ASSERT_TRUE(took);
    std::printf("left job %u cancelled %lld ms after the next docrelay started\n", job, *took);
    EXPECT_TRUE(NewRasters().empty());
}

}  // namespace
