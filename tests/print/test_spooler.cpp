// The spooler layer against the private cupsd: queues, default, details, capabilities and media with
// margins, job commands and change notifications.
#include "platform/Spooler.h"
#include "platform/SpoolerTypes.h"

#include "cups_fixture.h"

#include <gtest/gtest.h>

#include <cups/cups.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace Spooler;

using CupsFixture::TempQueue;
using CupsFixture::WaitUntil;

namespace {

// How many subscriptions cupsd holds for `user`; -1 when it does not answer.
int SubscriptionsOf(const std::string& user) {
    // This opens a blocking connection to the configured server and port, encrypted only if
    // requested, with a 5000 ms connect limit; null means no answer, so the function returns -1.
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
    if (!http) return -1;
    ipp_t* req = ippNewRequest(IPP_OP_GET_SUBSCRIPTIONS);
    // Get-Subscriptions with my-subscriptions set and requesting-user-name set to user limits the
    // answer to that user's subscriptions.
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, user.c_str());
    ippAddBoolean(req, IPP_TAG_OPERATION, "my-subscriptions", 1);
    ipp_t* resp = cupsDoRequest(http, req, "/");
    int n = -1;
    // cupsd answers not-found when the user has none, which counts as 0. Any successful status up
    // to OK_EVENTS_COMPLETE is counted by its notify-subscription-id attributes, one per
    // subscription. Any other status, or no response, stays -1.
    if (resp && ippGetStatusCode(resp) == IPP_STATUS_ERROR_NOT_FOUND) {
        n = 0;
    } else if (resp && ippGetStatusCode(resp) <= IPP_STATUS_OK_EVENTS_COMPLETE) {
        n = 0;
        for (ipp_attribute_t* a = ippFirstAttribute(resp); a; a = ippNextAttribute(resp))
            if (ippGetName(a) && std::string(ippGetName(a)) == "notify-subscription-id") ++n;
    }
    ippDelete(resp);
    httpClose(http);
    return n;
}

// Each case is a PrinterState in brace order with the status and attribute flags it should map to.
// Examples: state 5 with "paused" gives PAUSED and WORK_OFFLINE; not accepting gives NOT_AVAILABLE
// and WORK_OFFLINE; the last bool set gives PENDING_DELETION. Reasons with -error, -warning or
// -report suffixes map to the same flag, except spool-area-full.
TEST(SpoolerFlags, PrinterStateTable) {
    struct Case {
        const char* what;
        PrinterState s;
        uint32_t status;
        uint32_t attributes;
    };
    const uint32_t local = PRINTER_ATTRIBUTE_QUEUED | PRINTER_ATTRIBUTE_LOCAL;
    const Case cases[] = {
        {"idle", {3, {}, 0, true, false, false}, 0, local},
        {"printing", {4, {}, 0, true, false, false}, PRINTER_STATUS_PRINTING, local},
        {"disabled queue", {5, {"paused"}, 0, true, false, false}, PRINTER_STATUS_PAUSED,
         local | PRINTER_ATTRIBUTE_WORK_OFFLINE},
        {"device unreachable", {3, {"offline-report"}, 0, true, false, false}, PRINTER_STATUS_OFFLINE, local},
        {"rejecting jobs", {3, {}, 0, false, false, false}, PRINTER_STATUS_NOT_AVAILABLE,
         local | PRINTER_ATTRIBUTE_WORK_OFFLINE},
        {"media and jam errors", {3, {"media-empty-error", "media-jam-warning"}, 0, true, false, false},
         PRINTER_STATUS_PAPER_OUT | PRINTER_STATUS_PAPER_JAM | PRINTER_STATUS_ERROR, local},
        {"supplies and doors", {3, {"toner-low-report", "marker-supply-empty-warning", "cover-open"}, 0, true, false, false},
         PRINTER_STATUS_TONER_LOW | PRINTER_STATUS_NO_TONER | PRINTER_STATUS_DOOR_OPEN, local},
        {"bin full, other error", {3, {"output-area-full-warning", "other-error"}, 0, true, false, false},
         PRINTER_STATUS_OUTPUT_BIN_FULL | PRINTER_STATUS_ERROR, local},
        {"a warning alone sets nothing", {3, {"spool-area-full-warning"}, 0, true, false, false}, 0, local},
        {"remote shared fax default", {3, {}, 0x2 | 0x40000 | 0x20000, true, true, false}, 0,
         PRINTER_ATTRIBUTE_QUEUED | PRINTER_ATTRIBUTE_NETWORK | PRINTER_ATTRIBUTE_FAX | PRINTER_ATTRIBUTE_DEFAULT |
             PRINTER_ATTRIBUTE_SHARED},
        {"being deleted by type", {3, {}, 0x100000, true, false, false}, PRINTER_STATUS_PENDING_DELETION, local},
        {"deleted", {3, {}, 0, true, false, true}, PRINTER_STATUS_PENDING_DELETION, local},
    };
    // Both mappings are checked on every row, so one PrinterState must give consistent status and
    // attributes.
    for (const auto& c : cases) {
        EXPECT_EQ(StatusFromIpp(c.s), c.status) << c.what;
        EXPECT_EQ(AttributesFromIpp(c.s), c.attributes) << c.what;
    }
}

// The rows follow IPP job states 3 to 9 (pending, held, processing, stopped, canceled, aborted,
// completed). job-incoming means spooling, but a held job with hold-until-specified stays PAUSED.
// processing-to-stop-point adds DELETING, and every terminal state carries DELETED.
TEST(SpoolerFlags, JobStateTable) {
    struct Case {
        int state;
        std::vector<std::string> reasons;
        uint32_t status;
    };
    const Case cases[] = {
        {3, {}, 0},
        {3, {"job-incoming"}, JOB_STATUS_SPOOLING},
        {4, {"job-hold-until-specified"}, JOB_STATUS_PAUSED},
        {4, {"job-incoming"}, JOB_STATUS_SPOOLING},
        {4, {"job-hold-until-specified", "job-incoming"}, JOB_STATUS_PAUSED},
        {5, {}, JOB_STATUS_PRINTING},
        {5, {"processing-to-stop-point"}, JOB_STATUS_PRINTING | JOB_STATUS_DELETING},
        {6, {}, JOB_STATUS_BLOCKED_DEVQ},
        {7, {}, JOB_STATUS_DELETING | JOB_STATUS_DELETED},
        {7, {"processing-to-stop-point"}, JOB_STATUS_DELETING | JOB_STATUS_DELETED},
        {8, {}, JOB_STATUS_ERROR | JOB_STATUS_DELETED},
        {9, {}, JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE | JOB_STATUS_DELETED},
    };
    for (const auto& c : cases) EXPECT_EQ(JobStatusFromIpp(c.state, c.reasons), c.status) << c.state;
}

// The private cupsd has PDF as the default queue with a file device URI, and Sim pointing at the
// ippeveprinter URI. The mask keeps only three bits, so Sim must be queued and local but not
// offline.
TEST(SpoolerQueues, ListsQueuesAndDefault) {
    std::vector<PrinterEntry> list;
    ASSERT_TRUE(EnumPrinters(list)) << LastErrorText();
    auto find = [&](const std::string& n) {
        return std::find_if(list.begin(), list.end(), [&](const PrinterEntry& e) { return e.name == n; });
    };
    auto pdf = find("PDF"), sim = find("Sim");
    ASSERT_NE(pdf, list.end());
    ASSERT_NE(sim, list.end());
    EXPECT_TRUE(pdf->isDefault);
    EXPECT_FALSE(sim->isDefault);
    EXPECT_EQ(sim->deviceUri, Env("SERVICES_IPPEVE_URI"));
    EXPECT_TRUE(IsFileDeviceUri(pdf->deviceUri));
    EXPECT_FALSE(IsFileDeviceUri(sim->deviceUri));
    EXPECT_EQ(sim->Attributes() & (PRINTER_ATTRIBUTE_QUEUED | PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_WORK_OFFLINE),
              PRINTER_ATTRIBUTE_QUEUED | PRINTER_ATTRIBUTE_LOCAL);

    std::string def;
    // GetDefaultPrinter must agree with the isDefault flag from the listing.
    EXPECT_EQ(GetDefaultPrinter(def), DefaultResult::Found);
    EXPECT_EQ(def, "PDF");
}

TEST(SpoolerQueues, UnknownQueueDoesNotOpen) {
    // A queue that does not exist gives null, and LastError carries the IPP status.
    EXPECT_EQ(Printer::Open("NoSuchQueue_issue"), nullptr);
    EXPECT_EQ(LastError(), 0x0406);   // client-error-not-found
}

// Sim's details must be consistent: its port name is its device URI and it is not offline. Its
// capabilities must reflect the ippeveprinter's media, resolution, duplex and colour.
TEST(SpoolerQueues, SimDetailsAndCapabilities) {
    auto p = Printer::Open("Sim");
    ASSERT_NE(p, nullptr) << LastErrorText();
    auto info = p->GetInfo();
    ASSERT_TRUE(info) << LastErrorText();
    EXPECT_EQ(info->printerName, "Sim");
    EXPECT_EQ(info->portName, Env("SERVICES_IPPEVE_URI"));
    EXPECT_FALSE(info->driverName.empty());
    EXPECT_EQ(info->status & PRINTER_STATUS_OFFLINE, 0u);

    auto caps = p->GetCapabilities();
    ASSERT_TRUE(caps) << LastErrorText();
    EXPECT_GT(caps->copiesMax, 1);
    EXPECT_TRUE(caps->collate);
    EXPECT_TRUE(caps->duplex);   // ippeveprinter -2
    EXPECT_TRUE(caps->color);
    EXPECT_TRUE(caps->orientation);
    EXPECT_EQ(caps->resolutions, (std::vector<std::pair<int, int>>{{600, 600}}));
    // ippeveprinter's media database: A4 with its own side margins, the others 6.35 mm.
    auto a4 = std::find_if(caps->media.begin(), caps->media.end(), [](const Media& m) { return m.pwgName == "iso_a4_210x297mm"; });
    ASSERT_NE(a4, caps->media.end());
    // Sizes and margins are in hundredths of a millimetre: 21000 is 210 mm, and 1168 is an 11.68
    // mm bottom margin.
    EXPECT_EQ(a4->width, 21000);
    EXPECT_EQ(a4->length, 29700);
    EXPECT_EQ(a4->left, 340);
    EXPECT_EQ(a4->right, 340);
    EXPECT_EQ(a4->top, 102);
    EXPECT_EQ(a4->bottom, 1168);
    auto letter = std::find_if(caps->media.begin(), caps->media.end(), [](const Media& m) { return m.pwgName == "na_letter_8.5x11in"; });
    ASSERT_NE(letter, caps->media.end());
    EXPECT_EQ(letter->left, 635);
    // Borderless-only sizes keep their size under the plain name; each name once.
    auto photo = std::find_if(caps->media.begin(), caps->media.end(), [](const Media& m) { return m.pwgName == "na_index-4x6_4x6in"; });
    ASSERT_NE(photo, caps->media.end());
    EXPECT_TRUE(photo->borderless);
    // Every pwgName must appear exactly once, so a borderless variant and a bordered variant of
    // one size must be merged into a single entry.
    for (const auto& m : caps->media)
        EXPECT_EQ(std::count_if(caps->media.begin(), caps->media.end(), [&](const Media& o) { return o.pwgName == m.pwgName; }), 1);
    ASSERT_TRUE(caps->defaultMedia);
    EXPECT_EQ(caps->defaultMedia->pwgName, "na_letter_8.5x11in");
}

// The PDF queue takes custom sizes from 1270 (12.7 mm, half an inch) up to beyond one metre. It
// reports no margins, and the custom_min_ range entry must not be listed as a medium.
TEST(SpoolerQueues, PdfQueueHasCustomRangeAndNoMargins) {
    auto p = Printer::Open("PDF");
    ASSERT_NE(p, nullptr);
    auto caps = p->GetCapabilities();
    ASSERT_TRUE(caps);
    EXPECT_TRUE(caps->customSizes);
    EXPECT_EQ(caps->minWidth, 1270);   // custom_min_0.5x0.5in
    EXPECT_EQ(caps->minLength, 1270);
    EXPECT_GT(caps->maxWidth, 100000);
    EXPECT_FALSE(caps->duplex);
    ASSERT_FALSE(caps->media.empty());
    for (const auto& m : caps->media) {
        EXPECT_EQ(m.left + m.right + m.top + m.bottom, 0) << m.pwgName;
        EXPECT_EQ(m.pwgName.find("custom_min_"), std::string::npos);
    }
}

// Returns the held job's id, or 0 if any step fails. The job is titled "held" (-t) and then held
// with lp -H once it exists.
int SubmitHeldJob(const std::string& queue) {
    // lp prints "request id is Q-N (1 file(s))"; the job id is read back from the queue instead. It is held
    // once it exists: cupsd announces a job held from its creation like one still waiting for its document.
    if (CupsFixture::Run({"lp", "-d", queue, "-t", "held", "/etc/hostname"}) != 0) return 0;
    auto p = Printer::Open(queue);
    if (!p) return 0;
    auto jobs = p->GetJobs(true);
    if (!jobs || jobs->empty()) return 0;
    // The last entry of the job list is taken as the job just submitted.
    const int id = static_cast<int>(jobs->back().id);
    return CupsFixture::Run({"lp", "-i", std::to_string(id), "-H", "hold"}) == 0 ? id : 0;
}

// The queue is disabled so the job stays pending. RESUME moves it from held (4) to pending (3),
// PAUSE moves it back, and DELETE leaves it canceled (7). Commands 6, 7, 8, 9 and 0 must each be
// refused with 0x0501.
TEST(SpoolerJobs, HoldReleaseCancelAndUnsupported) {
    TempQueue q("SpJobs");
    ASSERT_EQ(CupsFixture::Run({"cupsdisable", q.Name()}), 0);   // jobs stay pending
    const int id = SubmitHeldJob(q.Name());
    ASSERT_GT(id, 0);
    auto p = Printer::Open(q.Name());
    ASSERT_NE(p, nullptr);
    // Returns 0 when the listing fails or the job is missing, so a lost job never matches an
    // expected state.
    auto stateOf = [&] {
        auto jobs = p->GetJobs(false);
        if (!jobs) return 0;
        for (const auto& j : *jobs)
            if (j.id == static_cast<uint32_t>(id)) return j.state;
        return 0;
    };
    EXPECT_EQ(stateOf(), 4);   // held
    EXPECT_TRUE(p->SetJob(id, JOB_CONTROL_RESUME)) << LastErrorText();
    EXPECT_EQ(stateOf(), 3);
    EXPECT_TRUE(p->SetJob(id, JOB_CONTROL_PAUSE)) << LastErrorText();
    EXPECT_EQ(stateOf(), 4);
    for (uint32_t cmd : {6u, 7u, 8u, 9u, 0u}) {
        EXPECT_FALSE(p->SetJob(id, cmd)) << cmd;
        EXPECT_EQ(LastError(), 0x0501);   // server-error-operation-not-supported
    }
    EXPECT_TRUE(p->SetJob(id, JOB_CONTROL_DELETE)) << LastErrorText();
    EXPECT_EQ(stateOf(), 7);
    // A finished job cannot be held.
    EXPECT_FALSE(p->SetJob(id, JOB_CONTROL_PAUSE));
    EXPECT_NE(LastError(), 0);
}

// Batches are pushed from the poller's callbacks and read by the test thread, so every access goes
// through m; Any takes the lock itself.
struct Collected {
    std::mutex m;
    std::vector<PrinterBatch> printer;
    std::vector<ServerBatch> server;
    template <typename F>
    bool Any(F f) {
        std::lock_guard l(m);
        return std::any_of(printer.begin(), printer.end(), f);
    }
};

TEST(SpoolerNotifications, QueueAddedDisabledJobAndDeleted) {
    auto& poller = NotificationPoller::Instance();
    // A 50 ms interval keeps the time until each WaitUntil sees an event short.
    poller.SetIntervalMs(50);
    Collected got;
    auto server = poller.WatchServer([&](const ServerBatch& b) {
        std::lock_guard l(got.m);
        got.server.push_back(b);
    });
    TempQueue q("SpWatch");
    // A server batch holds parallel events and printers vectors, so index i pairs each event with
    // its queue name.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard l(got.m);
        for (const auto& b : got.server)
            for (size_t i = 0; i < b.events.size(); ++i)
                if (b.events[i] == "printer-added" && b.printers[i] == q.Name()) return true;
        return false;
    })) << "no printer-added for " << q.Name();

    // The printer watch is registered only after printer-added was seen, so the queue is known to
    // exist.
    auto watch = poller.WatchPrinter(q.Name(), [&](const PrinterBatch& b) {
        std::lock_guard l(got.m);
        got.printer.push_back(b);
    });
    ASSERT_EQ(CupsFixture::Run({"cupsdisable", q.Name()}), 0);
    EXPECT_TRUE(WaitUntil([&] {
        return got.Any([](const PrinterBatch& b) {
            return b.printer && (AttributesFromIpp(*b.printer) & PRINTER_ATTRIBUTE_WORK_OFFLINE);
        });
    })) << "disable not seen";
    ASSERT_EQ(CupsFixture::Run({"cupsenable", q.Name()}), 0);
    // Only the latest batch is checked, because earlier batches from the disable still show the
    // queue as offline.
    EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard l(got.m);
        return !got.printer.empty() && got.printer.back().printer &&
               !(AttributesFromIpp(*got.printer.back().printer) & PRINTER_ATTRIBUTE_WORK_OFFLINE);
    })) << "enable not seen";

    // A job on the queue shows as job events with its id and state.
    ASSERT_EQ(CupsFixture::Run({"cupsdisable", q.Name()}), 0);
    // The queue is disabled again so that the held job stays pending and its events can be
    // watched.
    const int id = SubmitHeldJob(q.Name());
    ASSERT_GT(id, 0);
    EXPECT_TRUE(WaitUntil([&] {
        return got.Any([&](const PrinterBatch& b) {
            return std::any_of(b.jobs.begin(), b.jobs.end(), [&](const JobEvent& j) {
                return j.jobId == static_cast<uint32_t>(id) && (j.Status() & JOB_STATUS_PAUSED);
            });
        });
    })) << "held job not seen";
    ASSERT_EQ(CupsFixture::Run({"cancel", std::to_string(id)}), 0);
    EXPECT_TRUE(WaitUntil([&] {
        return got.Any([&](const PrinterBatch& b) {
            return std::any_of(b.jobs.begin(), b.jobs.end(), [&](const JobEvent& j) {
                return j.jobId == static_cast<uint32_t>(id) && (j.Status() & JOB_STATUS_DELETED);
            });
        });
    })) << "cancelled job not seen";

    // Removing the queue must be seen twice: as PENDING_DELETION in a printer batch and as a
    // printer-deleted server event.
    q.Remove();
    EXPECT_TRUE(WaitUntil([&] {
        return got.Any([](const PrinterBatch& b) {
            return b.printer && (StatusFromIpp(*b.printer) & PRINTER_STATUS_PENDING_DELETION);
        });
    })) << "deletion not seen";
    EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard l(got.m);
        for (const auto& b : got.server)
            for (size_t i = 0; i < b.events.size(); ++i)
                if (b.events[i] == "printer-deleted" && b.printers[i] == q.Name()) return true;
        return false;
    })) << "no printer-deleted";

    // After release no callback runs any more.
    watch.reset();
    server.reset();
    size_t before;
    {
        std::lock_guard l(got.m);
        // Counts taken after both watches are released; the new queue and a 300 ms wait (six 50 ms
        // intervals) must add no batch.
        before = got.printer.size() + got.server.size();
    }
    TempQueue other("SpWatchAfter");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::lock_guard l(got.m);
    EXPECT_EQ(got.printer.size() + got.server.size(), before);
}

// A program that ends gives its subscription back, whether its last watch went just before or is still
// held: cupsd would keep it for the whole lease, and past its limit it refuses everyone a new one.
TEST(SpoolerNotifications, EndingTheProgramGivesTheSubscriptionBack) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");   // the child starts afresh, with a poller of its own
    // The child runs this test again: it takes the owner name the first run chose.
    if (Env("SPOOLER_TEST_SUBSCRIBER").empty())
        setenv("SPOOLER_TEST_SUBSCRIBER", ("subscriber-" + std::to_string(getpid())).c_str(), 1);
    // The first run sets the base name from its pid, and each child inherits it, so parent and
    // child query the same user names. Each case uses its own name so counts do not mix.
    const std::string base = Env("SPOOLER_TEST_SUBSCRIBER");
    for (bool keepWatch : {false, true}) {
        SCOPED_TRACE(keepWatch ? "watch held" : "watch released");
        const std::string user = base + (keepWatch ? "-held" : "-released");
        // The child subscribes as user and exits with code 2 unless exactly one subscription
        // exists. std::exit runs static destructors and atexit handlers, unlike std::_Exit, and
        // that is the path that must give the subscription back even while the watch is held.
        EXPECT_EXIT(
            {
                setenv("CUPS_USER", user.c_str(), 1);   // for the poller's thread, which starts now
                cupsSetUser(user.c_str());              // this thread's libcups may have read it already
                auto watch = NotificationPoller::Instance().WatchServer([](const ServerBatch&) {});
                if (SubscriptionsOf(user) != 1) std::_Exit(2);
                if (!keepWatch) watch.reset();
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "");
        // Once the child has exited, cupsd must hold no subscription for this user.
        EXPECT_EQ(SubscriptionsOf(user), 0);
    }
}

// The callback releases its own watch while holding m. Exactly one call after a disable and an
// enable shows that no callback runs after the release, and that the release did not deadlock the
// poller.
TEST(SpoolerNotifications, ReleasingFromInsideItsCallbackDoesNotHang) {
    auto& poller = NotificationPoller::Instance();
    poller.SetIntervalMs(50);
    TempQueue q("SpSelf");
    std::mutex m;
    std::unique_ptr<Watch> watch;
    std::atomic<int> calls{0};
    {
        // m is held while the watch is assigned, so a callback that arrives early blocks until
        // watch is set, and only then resets it.
        std::lock_guard l(m);
        watch = poller.WatchPrinter(q.Name(), [&](const PrinterBatch&) {
            ++calls;
            std::lock_guard l2(m);
            watch.reset();
        });
    }
    ASSERT_EQ(CupsFixture::Run({"cupsdisable", q.Name()}), 0);
    ASSERT_TRUE(WaitUntil([&] { return calls.load() > 0; }));
    ASSERT_EQ(CupsFixture::Run({"cupsenable", q.Name()}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(calls.load(), 1);
    std::lock_guard l(m);   // the callback's reset is seen through the lock it took
    EXPECT_EQ(watch, nullptr);
}

// The busy callback blocks at a gate for up to 10 s. Meanwhile, releasing the other watch, and
// registering and releasing a server watch, must each finish within 1 s.
TEST(SpoolerNotifications, ReleasingAWatchNeverWaitsForAnotherWatchsCallback) {
    auto& poller = NotificationPoller::Instance();
    poller.SetIntervalMs(50);
    TempQueue busy("SpBusy"), other("SpOther");
    // The busy watch's callback waits at a gate, as on a lock its owner holds.
    std::mutex gate;
    std::condition_variable gateCv;
    bool open = false;
    std::atomic<bool> entered{false};
    auto busyWatch = poller.WatchPrinter(busy.Name(), [&](const PrinterBatch&) {
        entered = true;
        std::unique_lock wait(gate);
        gateCv.wait_for(wait, std::chrono::seconds(10), [&] { return open; });   // bounded, so a failing run ends
    });
    auto otherWatch = poller.WatchPrinter(other.Name(), [](const PrinterBatch&) {});
    ASSERT_EQ(CupsFixture::Run({"cupsdisable", busy.Name()}), 0);
    ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));

    const auto start = std::chrono::steady_clock::now();
    otherWatch.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // A watch registered now is not held up by the busy callback either.
    const auto again = std::chrono::steady_clock::now();
    auto late = poller.WatchServer([](const ServerBatch&) {});
    late.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(1));
    {
        std::lock_guard l(gate);
        open = true;
    }
    gateCv.notify_all();
    // The gate is opened before this reset, so the blocked callback can return and the release
    // does not wait the full 10 s.
    busyWatch.reset();
}

}  // namespace
