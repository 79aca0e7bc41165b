// The change-notification callback fed with batches directly (no spooler): offline/online reports, deletion,
// and job notifications made only for what changed.
#include "PhysPrinter.h"
#include "platform/SpoolerTypes.h"

#include "recording_logger.h"

#include <gtest/gtest.h>

namespace {

// Sink records each call the printer makes through its links, so the tests check what was sent
// rather than the printer's inner state.
struct Sink {
    std::vector<bool> reports;
    std::vector<JOB_NOTIFY_DATA> jobs;
    int listEvents = 0;
    // The lambdas capture this, so the Sink must outlive any printer given these links; each test
    // declares the sink before the printer for that reason.
    PhysPrinterLinks Links() {
        PhysPrinterLinks l;
        l.sendPrinterToClients = [this](uint32_t, bool plugged) { reports.push_back(plugged); };
        l.setPrinterListEvent = [this] { ++listEvents; };
        // Notifications are appended in arrival order, so jobs is one flat sequence across all
        // batches, in the order the expectations list them.
        l.pushJobNotifications = [this](std::vector<JOB_NOTIFY_DATA> v) { jobs.insert(jobs.end(), v.begin(), v.end()); };
        return l;
    }
};

// The batch carries only printer state and no jobs.
Spooler::PrinterBatch State(int state, std::vector<std::string> reasons = {}, bool accepting = true) {
    Spooler::PrinterBatch b;
    b.printer = Spooler::PrinterState{state, std::move(reasons), 0, accepting, false, false};
    return b;
}

// The batch carries one job event and no printer state, which exercises the job path on its own.
Spooler::PrinterBatch Job(uint32_t id, int state, std::string message = {}, std::optional<int> pages = {}) {
    Spooler::PrinterBatch b;
    Spooler::JobEvent e;
    e.jobId = id;
    e.state = state;
    e.stateMessage = std::move(message);
    e.impressionsCompleted = pages;
    b.jobs.push_back(e);
    return b;
}

// Every printer here gets these attributes; the deletion test checks they come back exactly so.
const uint32_t kLocal = PRINTER_ATTRIBUTE_QUEUED | PRINTER_ATTRIBUTE_LOCAL;

// Each case feeds its batches in order and compares the sequence of plugged flags sent. For
// example, paused plus offline-report gives false; then offline-report alone leaves the printer
// offline and sends nothing; then both clear gives true, so two reports in all.
TEST(PhysPrinterBatches, OfflineOnlineReportsTable) {
    struct Case {
        const char* what;
        std::vector<Spooler::PrinterBatch> batches;
        std::vector<bool> reports;
    };
    const Case cases[] = {
        {"disabled then enabled", {State(5, {"paused"}), State(3)}, {false, true}},
        {"the same state twice reports once", {State(5, {"paused"}), State(5, {"paused"})}, {false}},
        {"device offline by status", {State(3, {"offline-report"}), State(3)}, {false, true}},
        // Offline by status and by attributes: online only when both are clear.
        {"both causes, cleared one by one", {State(5, {"paused", "offline-report"}), State(3, {"offline-report"}), State(3)},
         {false, true}},
        {"rejecting jobs is offline", {State(3, {}, false), State(3)}, {false, true}},
        {"printing is online", {State(4), State(3)}, {}},
        {"a job alone reports nothing", {Job(5, 5)}, {}},
    };
    // A fresh logger, sink and printer for each case keep reports from carrying over between
    // cases.
    for (const auto& c : cases) {
        RecordingLogger log;
        Sink sink;
        CPhysPrinter printer(1, "Batch", kLocal, sink.Links());
        for (const auto& b : c.batches) printer.OnPrinterChangeNotification(b);
        EXPECT_EQ(sink.reports, c.reports) << c.what;
        // No state batch in the table is a deletion, so the printer list event must stay
        // untouched.
        EXPECT_EQ(sink.listEvents, 0) << c.what;
    }
}

// After a deleted batch the pending-deletion bit stays set, and each later batch, even a job-only
// one, sets the list event again.
TEST(PhysPrinterBatches, DeletionSetsThePrinterListEventEachTime) {
    RecordingLogger log;
    Sink sink;
    CPhysPrinter printer(2, "Gone", kLocal, sink.Links());
    Spooler::PrinterBatch deleted;
    deleted.printer = Spooler::PrinterState{};
    deleted.printer->deleted = true;
    printer.OnPrinterChangeNotification(deleted);
    EXPECT_EQ(sink.listEvents, 1);
    EXPECT_TRUE(printer.GetStatus() & PRINTER_STATUS_PENDING_DELETION);
    EXPECT_EQ(printer.GetAttributes(), kLocal);   // attributes untouched
    printer.OnPrinterChangeNotification(Job(9, 7));
    EXPECT_EQ(sink.listEvents, 2);   // every later batch while the bit stays
    EXPECT_TRUE(sink.reports.empty());
}

// The second batch repeats the first and must add nothing. The third changes only the message and
// the page count, so only those two fields are sent. The fourth keeps page count 1 and has an
// empty message, and yields only a status notification.
TEST(PhysPrinterBatches, JobNotificationsOnlyForChanges) {
    RecordingLogger log;
    Sink sink;
    CPhysPrinter printer(3, "Jobs", kLocal, sink.Links());
    printer.OnPrinterChangeNotification(Job(11, 5, "Printing", 0));
    printer.OnPrinterChangeNotification(Job(11, 5, "Printing", 0));   // nothing new
    printer.OnPrinterChangeNotification(Job(11, 5, "Printed 1 page(s)", 1));
    printer.OnPrinterChangeNotification(Job(11, 9, "", 1));
    // Fields that the notified field does not carry are expected as zero or empty.
    struct Want {
        uint16_t field;
        uint32_t status;
        const char* text;
        uint32_t pages;
    };
    const Want want[] = {
        {JOB_NOTIFY_FIELD_STATUS, JOB_STATUS_PRINTING, "", 0},
        {JOB_NOTIFY_FIELD_STATUS_STRING, 0, "Printing", 0},
        {JOB_NOTIFY_FIELD_PAGES_PRINTED, 0, "", 0},
        {JOB_NOTIFY_FIELD_STATUS_STRING, 0, "Printed 1 page(s)", 0},
        {JOB_NOTIFY_FIELD_PAGES_PRINTED, 0, "", 1},
        {JOB_NOTIFY_FIELD_STATUS, JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE | JOB_STATUS_DELETED, "", 0},
    };
    // ASSERT rather than EXPECT, so the loop below never indexes past what was received.
    ASSERT_EQ(sink.jobs.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(sink.jobs[i].JobId, 11u) << i;
        EXPECT_EQ(sink.jobs[i].PrinterId, 3u) << i;
        EXPECT_EQ(sink.jobs[i].PrinterName, "Jobs") << i;
        EXPECT_EQ(sink.jobs[i].NotifyField, want[i].field) << i;
        EXPECT_EQ(sink.jobs[i].Status, want[i].status) << i;
        EXPECT_EQ(sink.jobs[i].StatusString, want[i].text) << i;
        EXPECT_EQ(sink.jobs[i].PagesPrinted, want[i].pages) << i;
    }
    EXPECT_TRUE(sink.reports.empty());
}

// A refresh batch is logged once, and its state and jobs are still applied: one offline report,
// and one job notification whose status the test expects as paused.
TEST(PhysPrinterBatches, RefreshIsLoggedAndApplied) {
    RecordingLogger log;
    Sink sink;
    CPhysPrinter printer(4, "Refresh", kLocal, sink.Links());
    Spooler::PrinterBatch b = State(5, {"paused"});
    b.refresh = true;
    b.jobs = Job(3, 4).jobs;
    printer.OnPrinterChangeNotification(b);
    EXPECT_EQ(log.CountContaining("Flags contain PRINTER_NOTIFY_INFO_DISCARDED"), 1u);
    EXPECT_EQ(sink.reports, (std::vector<bool>{false}));
    ASSERT_EQ(sink.jobs.size(), 1u);
    EXPECT_EQ(sink.jobs[0].Status, JOB_STATUS_PAUSED);
}

// This printer has no links, so the batches must be applied without reporting anywhere, and the
// state still changes to offline.
TEST(PhysPrinterBatches, MissingEnginesAreSkipped) {
    RecordingLogger log;
    CPhysPrinter printer(5, "Alone", kLocal);
    printer.OnPrinterChangeNotification(State(5, {"paused"}));
    printer.OnPrinterChangeNotification(Job(1, 5));
    EXPECT_TRUE(printer.IsOffline());
}

}  // namespace
