// The physical printer against the private cupsd: details, capabilities, papers with margins, the paper
// search, and the change watch (offline/online reports, job notifications, deletion).
#include "PhysPrinter.h"
#include "platform/SpoolerTypes.h"

#include "cups_fixture.h"
#include "recording_logger.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

using CupsFixture::TempQueue;
using CupsFixture::WaitUntil;

namespace {

// Linear search by form name: the first paper whose FormName matches wins, and the returned
// pointer points into `list`, so it is only valid while that vector lives; nullptr when no paper
// has the name.
const PRINTER_PAPER* Paper(const std::vector<PRINTER_PAPER>& list, const char* form) {
    auto it = std::find_if(list.begin(), list.end(), [&](const PRINTER_PAPER& p) { return p.FormName == form; });
    return it == list.end() ? nullptr : &*it;
}

// Opens the "Sim" queue and checks its capabilities, its eleven papers and their margins. Paper
// sizes are in tenths of a millimetre (A4 is 2100 x 2970) and offsets are in inches.
TEST(PhysPrinter, SimCapabilitiesPapersAndMargins) {
    RecordingLogger log;
    CPhysPrinter printer(7, "Sim", PRINTER_ATTRIBUTE_QUEUED | PRINTER_ATTRIBUTE_LOCAL);
    // Before Open the offset state reads 0; after the papers have been listed it reads 2.
    EXPECT_EQ(printer.GetOffsetState(), 0u);
    ASSERT_TRUE(printer.Open());
    EXPECT_NE(printer.GetHandle(), nullptr);
    // rfind at position 0 is a starts-with test: the handle's value differs from run to run, so
    // only the text before it is compared.
    EXPECT_EQ(printer.ToString().rfind("ID:7, PrinterName: \"Sim\", Handle: 0x", 0), 0u);
    EXPECT_EQ(printer.GetSupportedFields(), DM_PAPERSIZE | DM_COPIES | DM_COLLATE | DM_DUPLEX | DM_COLOR |
                                                DM_ORIENTATION | DM_PRINTQUALITY | DM_YRESOLUTION);
    EXPECT_TRUE(printer.IsColorCapable());
    EXPECT_TRUE(printer.IsDuplexCapable());
    EXPECT_TRUE(printer.IsCollateCapable());
    EXPECT_FALSE(printer.IsFilePrinter());
    EXPECT_EQ(printer.GetMaxPaperWidth(), 0u);   // no custom sizes
    // The unsupported DC_MAXEXTENT query is expected to be logged exactly once; it is the query
    // behind the maximum width of 0.
    EXPECT_EQ(log.CountContaining("capability<DC_MAXEXTENT> is not supported by printer driver"), 1u);

    const auto papers = printer.GetPaperList();
    ASSERT_EQ(papers.size(), 11u);
    const PRINTER_PAPER* a4 = Paper(papers, "A4");
    const PRINTER_PAPER* letter = Paper(papers, "Letter");
    ASSERT_TRUE(a4 && letter);
    // PaperSize holds the Windows DMPAPER numbers: 9 for A4 and 1 for Letter.
    EXPECT_EQ(a4->PaperSize, 9);
    EXPECT_EQ(a4->PaperWidth, 2100u);
    EXPECT_EQ(a4->PaperLength, 2970u);
    EXPECT_EQ(a4->MediaName, "iso_a4_210x297mm");
    // 340/2540 inch is 3.4 mm. OffsetX, 680/5080, is the same value, so on A4 the computed side
    // margin equals the physical one, while OffsetY (0.25 in, 6.35 mm) exceeds the physical 1.02
    // mm.
    EXPECT_FLOAT_EQ(a4->PhysicalOffsetX, 340.0f / 2540.0f);
    EXPECT_FLOAT_EQ(a4->PhysicalOffsetY, 102.0f / 2540.0f);
    EXPECT_FLOAT_EQ(a4->OffsetX, 680.0f / 5080.0f);
    EXPECT_FLOAT_EQ(a4->OffsetY, 0.25f);
    EXPECT_EQ(letter->PaperSize, 1);
    EXPECT_EQ(letter->PaperWidth, 2159u);
    EXPECT_FLOAT_EQ(letter->PhysicalOffsetX, 0.25f);
    EXPECT_EQ(printer.GetOffsetState(), 2u);

    std::vector<PAPER_RECORD> records;
    DEFAULT_OFFSETS def;
    // Fills one record per listed paper, which the size check below relies on, and the default
    // paper's offsets.
    ASSERT_TRUE(printer.GetPapersInfo(records, def));
    // The default paper is Letter: 6.35 mm at the sides, 1.02 top and 11.68 bottom.
    EXPECT_FLOAT_EQ(def.PhysicalX, 0.25f);
    EXPECT_FLOAT_EQ(def.PhysicalY, 102.0f / 2540.0f);
    EXPECT_FLOAT_EQ(def.CalculatedX, 0.25f);
    EXPECT_FLOAT_EQ(def.CalculatedY, 0.25f);
    ASSERT_EQ(records.size(), papers.size());
    // The records are looked up by PaperSize 1 (Letter) rather than by position, because their
    // order is not checked.
    auto rec = std::find_if(records.begin(), records.end(), [](const PAPER_RECORD& r) { return r.PaperSize == 1; });
    ASSERT_NE(rec, records.end());
    EXPECT_EQ(std::u16string(rec->FormName), u"Letter");
    EXPECT_EQ(rec->PaperWidth, 2159u);
    EXPECT_EQ(rec->PaperLength, 2794u);
    // 0.25 in the wire's fixed-point form: bytes 00 00 00 40.
    EXPECT_EQ(rec->PhysicalOffsetX, 0x40000000u);
    EXPECT_EQ(rec->OffsetY, 0x40000000u);

    // Opening again changes nothing.
    Spooler::Printer* handle = printer.GetHandle();
    EXPECT_TRUE(printer.Open());
    EXPECT_EQ(printer.GetHandle(), handle);
    // The (224) line is counted once across both Open calls, so the second Open returns before it
    // reaches that log.
    EXPECT_EQ(log.CountContaining("CPhysPrinter::Open: (224)["), 1u);
}

TEST(PhysPrinter, FindPaperOnTheQueue) {
    RecordingLogger log;
    CPhysPrinter printer(8, "Sim", PRINTER_ATTRIBUTE_QUEUED | PRINTER_ATTRIBUTE_LOCAL);
    ASSERT_TRUE(printer.Open());
    PRINTER_PAPER found;
    // match starts at 9, so the values checked below show that FindPaper really wrote it.
    uint32_t match = 9;
    // The call returns false when no paper out-parameter is given, even though 2100 x 2970 is A4's
    // exact size.
    EXPECT_FALSE(printer.FindPaper(2100, 2970, nullptr, &match));
    // One tenth of a millimetre off in each direction still finds A4 with match 2, and the log
    // reports A4's own size rather than the size that was asked for.
    ASSERT_TRUE(printer.FindPaper(2101, 2969, &found, &match));
    EXPECT_EQ(found.FormName, "A4");
    EXPECT_EQ(match, 2u);
    EXPECT_FLOAT_EQ(found.PhysicalOffsetX, 340.0f / 2540.0f);   // the offsets come along
    EXPECT_EQ(log.CountContaining("CPhysPrinter::FindPaper: (904)[" + printer.ToString() +
                                  "]: Found <equal> paper \"A4\": Size = 9, Width = 2100, Length = 2970"), 1u);
    // Larger than Legal in length: the smaller-on-both walk.
    ASSERT_TRUE(printer.FindPaper(2159, 4000, &found, &match));
    EXPECT_EQ(found.FormName, "Legal");
    // A walk to a paper that is smaller on both sides gives match 0, unlike the near-equal case
    // above.
    EXPECT_EQ(match, 0u);
    // A refresh with nothing changed keeps the list as it was.
    EXPECT_EQ(log.CountContaining("CPhysPrinter::GetPapers: (10"), 0u);
}

TEST(PhysPrinter, FilePrinterHasNoOffsets) {
    RecordingLogger log;
    CPhysPrinter printer(9, "PDF", PRINTER_ATTRIBUTE_QUEUED | PRINTER_ATTRIBUTE_LOCAL);
    ASSERT_TRUE(printer.Open());
    EXPECT_TRUE(printer.IsFilePrinter());
    // The PDF queue is a file printer: its offset state is 1 where Sim's is 2, and it accepts
    // custom paper widths.
    EXPECT_EQ(printer.GetOffsetState(), 1u);
    EXPECT_TRUE(printer.GetSupportedFields() & DM_PAPERWIDTH);
    EXPECT_EQ(printer.GetMinPaperWidth(), 127u);   // half an inch
    std::vector<PAPER_RECORD> records;
    DEFAULT_OFFSETS def;
    ASSERT_TRUE(printer.GetPapersInfo(records, def));
    // A file printer reports -1 in place of default offsets but still lists its papers.
    EXPECT_EQ(def.PhysicalX, -1.0f);
    EXPECT_EQ(def.CalculatedY, -1.0f);
    EXPECT_FALSE(records.empty());
    EXPECT_EQ(log.CountContaining("Printer has no offsets: PhysicalOffsetX=0, PhysicalOffsetY=0"), 1u);
    // The Windows file printer names count too; a queue so named does not exist here, so only the name test.
    CPhysPrinter named(10, "Microsoft Print to PDF", 0);
    EXPECT_TRUE(named.IsFilePrinter());
    // The name comparison is case-sensitive, so the lower-case spelling is not taken for a file
    // printer.
    CPhysPrinter lower(11, "microsoft print to pdf", 0);
    EXPECT_FALSE(lower.IsFilePrinter());
}

TEST(PhysPrinter, UnknownQueueFailsToOpen) {
    RecordingLogger log;
    CPhysPrinter printer(12, "NoSuchQueue_phys", 0);
    // A failed Open leaves the handle null, and both the failure line (219) and the (230) line are
    // logged once each.
    EXPECT_FALSE(printer.Open());
    EXPECT_EQ(printer.GetHandle(), nullptr);
    EXPECT_EQ(log.CountContaining("CPhysPrinter::Open: (219)[ID:12, PrinterName: \"NoSuchQueue_phys\", Handle: 0x0]: Unable to open printer. GLE="), 1u);
    EXPECT_EQ(log.CountContaining("CPhysPrinter::Open: (230)["), 1u);
}

// Collects the printer's callbacks, which arrive on other threads. The mutex guards both vectors;
// listEvents is only counted, so an atomic is enough.
struct Links {
    std::mutex m;
    std::vector<bool> reports;
    std::vector<JOB_NOTIFY_DATA> jobs;
    std::atomic<int> listEvents{0};
    PhysPrinterLinks Make() {
        PhysPrinterLinks l;
        l.sendPrinterToClients = [this](uint32_t, bool plugged) {
            std::lock_guard g(m);
            reports.push_back(plugged);
        };
        l.setPrinterListEvent = [this] { ++listEvents; };
        l.pushJobNotifications = [this](std::vector<JOB_NOTIFY_DATA> v) {
            std::lock_guard g(m);
            jobs.insert(jobs.end(), v.begin(), v.end());
        };
        return l;
    }
    // Returns copies made under the lock, so WaitUntil predicates can read a consistent snapshot
    // while callbacks keep appending.
    std::vector<bool> Reports() {
        std::lock_guard g(m);
        return reports;
    }
    std::vector<JOB_NOTIFY_DATA> Jobs() {
        std::lock_guard g(m);
        return jobs;
    }
};

TEST(PhysPrinterWatch, OfflineOnlineJobsAndDeletion) {
    RecordingLogger log;
    // Sets the shared poller to a 50 ms interval so that WaitUntil sees changes soon.
    Spooler::NotificationPoller::Instance().SetIntervalMs(50);
    TempQueue q("PhWatch");
    Links links;
    auto printer = std::make_shared<CPhysPrinter>(21, q.Name(), PRINTER_ATTRIBUTE_QUEUED | PRINTER_ATTRIBUTE_LOCAL, links.Make());
    ASSERT_TRUE(printer->Open());
    EXPECT_FALSE(printer->IsOffline());

    // Disabling the queue has to produce the first report, which is false; the printer then reads
    // as offline and as work-offline.
    ASSERT_EQ(CupsFixture::Run({"cupsdisable", q.Name()}), 0);
    ASSERT_TRUE(WaitUntil([&] { return !links.Reports().empty(); }));
    EXPECT_TRUE(printer->IsOffline());
    EXPECT_TRUE(printer->GetAttributes() & PRINTER_ATTRIBUTE_WORK_OFFLINE);
    std::vector<PAPER_RECORD> records;
    DEFAULT_OFFSETS def;
    // While the printer is offline, GetPapersInfo gives no offsets and returns false.
    EXPECT_FALSE(printer->GetPapersInfo(records, def));   // offline: no offsets

    // A job on the stopped queue: job notifications only, nothing to the servers.
    const size_t reportsBefore = links.Reports().size();
    // lp -H hold leaves the job waiting, so its status notification carries JOB_STATUS_PAUSED.
    ASSERT_EQ(CupsFixture::Run({"lp", "-d", q.Name(), "-H", "hold", "/etc/hostname"}), 0);
    ASSERT_TRUE(WaitUntil([&] {
        auto j = links.Jobs();
        return std::any_of(j.begin(), j.end(), [](const JOB_NOTIFY_DATA& d) {
            return d.NotifyField == JOB_NOTIFY_FIELD_STATUS && (d.Status & JOB_STATUS_PAUSED);
        });
    }));
    auto jobs = links.Jobs();
    const auto held = std::find_if(jobs.begin(), jobs.end(), [](const JOB_NOTIFY_DATA& d) { return d.NotifyField == JOB_NOTIFY_FIELD_STATUS; });
    // Exactly one status notification has arrived so far, and it carries this printer's id and the
    // queue's name.
    EXPECT_EQ(std::count_if(jobs.begin(), jobs.end(), [](const JOB_NOTIFY_DATA& d) { return d.NotifyField == JOB_NOTIFY_FIELD_STATUS; }), 1);
    EXPECT_EQ(held->PrinterId, 21u);
    EXPECT_EQ(held->PrinterName, q.Name());
    EXPECT_GT(held->JobId, 0u);
    const uint32_t jobId = held->JobId;

    ASSERT_EQ(CupsFixture::Run({"cupsenable", q.Name()}), 0);
    ASSERT_TRUE(WaitUntil([&] { return links.Reports().size() >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));   // nothing more may follow
    EXPECT_EQ(links.Reports(), (std::vector<bool>{false, true}));
    // The held job added no report: the only report before re-enabling is the offline one.
    EXPECT_EQ(reportsBefore, 1u);
    EXPECT_EQ(log.CountContaining("]: Printer is offline"), 1u);
    EXPECT_EQ(log.CountContaining("]: Printer is online"), 1u);

    // cancel takes "queue-jobid", and the job's deletion must come back as a DELETED status for
    // the same JobId.
    ASSERT_EQ(CupsFixture::Run({"cancel", q.Name() + "-" + std::to_string(jobId)}), 0);
    ASSERT_TRUE(WaitUntil([&] {
        auto j = links.Jobs();
        return std::any_of(j.begin(), j.end(), [&](const JOB_NOTIFY_DATA& d) {
            return d.JobId == jobId && d.NotifyField == JOB_NOTIFY_FIELD_STATUS && (d.Status & JOB_STATUS_DELETED);
        });
    }));

    // Removing the queue raises the list event and marks the printer as pending deletion.
    q.Remove();
    ASSERT_TRUE(WaitUntil([&] { return links.listEvents.load() > 0; }));
    EXPECT_TRUE(printer->GetStatus() & PRINTER_STATUS_PENDING_DELETION);
    EXPECT_GE(log.CountContaining("]: The printer is being deleted"), 1u);
    // Close resets both the handle and the offset state to their values before Open.
    printer->Close();
    EXPECT_EQ(printer->GetHandle(), nullptr);
    EXPECT_EQ(printer->GetOffsetState(), 0u);
}

TEST(PhysPrinterWatch, PrintedJobEndsCompleteOnce) {
    RecordingLogger log;
    Spooler::NotificationPoller::Instance().SetIntervalMs(50);
    Links links;
    CPhysPrinter printer(22, "Sim", PRINTER_ATTRIBUTE_QUEUED | PRINTER_ATTRIBUTE_LOCAL, links.Make());
    ASSERT_TRUE(printer.Open());
    // The job on the shared Sim queue prints, so a COMPLETE status must arrive within 30 seconds.
    ASSERT_EQ(CupsFixture::Run({"lp", "-d", "Sim", "-t", "phys-complete", "/etc/hostname"}), 0);
    auto complete = [&] {
        auto j = links.Jobs();
        return std::count_if(j.begin(), j.end(), [](const JOB_NOTIFY_DATA& d) {
            return d.NotifyField == JOB_NOTIFY_FIELD_STATUS && (d.Status & JOB_STATUS_COMPLETE);
        });
    };
    ASSERT_TRUE(WaitUntil([&] { return complete() >= 1; }, std::chrono::seconds(30)));
    // This pause gives any duplicate completion time to arrive before the counts are taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Other tests may print on this queue meanwhile: each job ends complete once.
    std::map<uint32_t, int> perJob;
    for (const auto& d : links.Jobs())
        if (d.NotifyField == JOB_NOTIFY_FIELD_STATUS && (d.Status & JOB_STATUS_COMPLETE)) ++perJob[d.JobId];
    for (const auto& [id, n] : perJob) EXPECT_EQ(n, 1) << "job " << id;
    // The queue never went offline, so no report reached the servers.
    EXPECT_TRUE(links.Reports().empty());
}

// The client engine drops a printer while it holds its printer-map lock, and the printer's report of a
// change waits for that same lock: closing must not wait for the report.
TEST(PhysPrinterWatch, CloseUnderTheLockAPendingReportWaitsFor) {
    RecordingLogger log;
    Spooler::NotificationPoller::Instance().SetIntervalMs(50);
    TempQueue q("PhMapLock");
    // The printer-map lock, as a gate the test holds closed.
    std::mutex mapLock;
    std::condition_variable mapCv;
    bool mapFree = false;
    std::atomic<int> reports{0};
    PhysPrinterLinks links;
    // Stands in for the client's report handler, which blocks on the closed gate; the wait ends
    // after 10 s at most, so a hung test still finishes.
    links.sendPrinterToClients = [&](uint32_t, bool) {
        std::unique_lock l(mapLock);
        if (mapCv.wait_for(l, std::chrono::seconds(10), [&] { return mapFree; })) ++reports;   // bounded
    };
    auto printer = std::make_shared<CPhysPrinter>(23, q.Name(), PRINTER_ATTRIBUTE_QUEUED | PRINTER_ATTRIBUTE_LOCAL, links);
    ASSERT_TRUE(printer->Open());

    ASSERT_EQ(CupsFixture::Run({"cupsdisable", q.Name()}), 0);
    // Waiting for the offline log line, plus the pause after it, puts the report inside the
    // blocked callback before Close is called.
    ASSERT_TRUE(WaitUntil([&] { return log.CountContaining("]: Printer is offline") > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));   // the report is under way
    const auto start = std::chrono::steady_clock::now();
    printer->Close();
    // Close returns within 2 s although the report is still waiting on the gate.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    {
        std::lock_guard l(mapLock);
        mapFree = true;
    }
    mapCv.notify_all();
    // Once the gate opens, the blocked report completes exactly once, after Close has already
    // returned.
    ASSERT_TRUE(WaitUntil([&] { return reports.load() == 1; }));
}

// Open holds the handle lock while it waits for the spooler; the log prefix other threads build
// meanwhile must not wait for it.
TEST(PhysPrinter, LogPrefixDoesNotWaitForAnOpenInProgress) {
    CupsFixture::CupsProxy proxy;
    // Silence makes the proxy a server that never answers, so Open stays blocked in the spooler
    // call.
    proxy.Silence();
    CPhysPrinter printer(24, "Sim", PRINTER_ATTRIBUTE_QUEUED | PRINTER_ATTRIBUTE_LOCAL);
    // opened starts true, so the false checked after the join can only come from Open.
    std::atomic<bool> opened{true};
    std::thread opener([&] {
        cupsSetServer(proxy.Address().c_str());   // this thread's libcups settings only
        opened = printer.Open();
        cupsSetServer(nullptr);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));   // Open is waiting for the hung server
    const auto start = std::chrono::steady_clock::now();
    // ToString still reports Handle 0x0 within 500 ms while Open waits in the other thread.
    EXPECT_EQ(printer.ToString(), "ID:24, PrinterName: \"Sim\", Handle: 0x0");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    opener.join();
    EXPECT_FALSE(opened.load());
}

// A queue whose driver lists no paper at all: nothing can be measured, so the offsets are not
// "obtained" and the printer record has no default margins to give.
TEST(PhysPrinter, QueueWithoutPapersHasNoMeasuredOffsets) {
    // mkdtemp replaces the XXXXXX in place and returns nullptr on failure.
    char dir[] = "/tmp/dr-nomedia-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string ppd = std::string(dir) + "/nomedia.ppd";
    {
        std::ofstream out(ppd);
        // A minimal PPD with no PageSize entries, so the driver lists no paper at all.
        out << "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
               "*LanguageEncoding: ISOLatin1\n*PCFileName: \"NOMEDIA.PPD\"\n*Manufacturer: \"Test\"\n"
               "*Product: \"(NoMedia)\"\n*ModelName: \"NoMedia\"\n*ShortNickName: \"NoMedia\"\n*NickName: \"NoMedia\"\n"
               "*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n*ColorDevice: False\n*DefaultColorSpace: Gray\n"
               "*FileSystem: False\n*Throughput: \"1\"\n*cupsFilter: \"application/vnd.cups-raster 0 -\"\n";
    }
    // A device that is no file, so that the printer is one with margins; nothing is ever printed on it.
    const std::string name = CupsFixture::UniqueQueueName("PhNoMedia");
    // -E enables the queue, and the socket device is what stops it from being a file printer.
    ASSERT_EQ(CupsFixture::Run({"lpadmin", "-p", name, "-E", "-v", "socket://127.0.0.1:9", "-P", ppd}), 0);
    {
        RecordingLogger log;
        CPhysPrinter printer(25, name, PRINTER_ATTRIBUTE_QUEUED | PRINTER_ATTRIBUTE_LOCAL);
        EXPECT_TRUE(printer.Open());   // offsets failing only logs
        EXPECT_TRUE(printer.GetPaperList().empty());
        // With nothing measured, the offset state stays at 0 after Open.
        EXPECT_EQ(printer.GetOffsetState(), 0u);
        std::vector<PAPER_RECORD> records;
        DEFAULT_OFFSETS def;
        EXPECT_FALSE(printer.GetPapersInfo(records, def));
        EXPECT_EQ(log.CountContaining("]: Unable to get papers physical offset"), 1u);
    }
    // Cleanup runs after the printer's scope has ended, and its results are not checked.
    CupsFixture::Run({"lpadmin", "-x", name});
    std::remove(ppd.c_str());
    rmdir(dir);
}

}  // namespace
