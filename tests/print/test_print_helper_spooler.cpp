// The spooler wrappers and their log lines, against the private cupsd, a cupsd without queues and none.
#include "PrintHelper.h"

#include "cups_fixture.h"
#include "recording_logger.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

namespace {

// Points this thread's spooler calls at another server for the scope.
struct ServerScope {
    // The destructor passes nullptr, which returns later calls on this thread to the default
    // server choice.
    explicit ServerScope(const std::string& server) { cupsSetServer(server.c_str()); }
    ~ServerScope() { cupsSetServer(nullptr); }
};

// This case runs against the default server, which must have a default printer named "PDF".
// Success must log nothing.
TEST(PrintHelperSpooler, DefaultPrinterFound) {
    RecordingLogger log;
    std::string name = "stale";
    EXPECT_TRUE(PrintHelper::Printer::GetDefaultPrinterName(name));
    EXPECT_EQ(name, "PDF");
    EXPECT_TRUE(log.Lines().empty());
}

// A reachable cupsd without queues still counts as success: the name becomes empty and exactly one
// line is logged at level "1", carrying code 1030.
TEST(PrintHelperSpooler, NoDefaultPrinterIsSuccessWithOneWarning) {
    CupsFixture::PrivateCupsd cupsd;
    ASSERT_TRUE(cupsd.Start());
    ServerScope scope(cupsd.Socket());
    RecordingLogger log;
    std::string name = "stale";
    EXPECT_TRUE(PrintHelper::Printer::GetDefaultPrinterName(name));
    EXPECT_EQ(name, "");
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "1");
    EXPECT_EQ(lines[0].text, "PrintHelper::Printer::GetDefaultPrinterName: There is no default printer. GLE=1030");
}

// An unreachable socket is a failure. The name is still reset from "stale" to empty, and nothing
// is logged.
TEST(PrintHelperSpooler, UnreachableSpoolerIsFailureWithoutLine) {
    ServerScope scope("/nonexistent-dir-issue10/cups.sock");
    RecordingLogger log;
    std::string name = "stale";
    EXPECT_FALSE(PrintHelper::Printer::GetDefaultPrinterName(name));
    EXPECT_EQ(name, "");
    EXPECT_TRUE(log.Lines().empty());
}

TEST(PrintHelperSpooler, WrapperFailuresAreLogged) {
    RecordingLogger log;
    std::optional<Spooler::PrinterInfo2> info;
    // A null handle is rejected before any spooler call, with one "Invalid parameters" line.
    EXPECT_FALSE(PrintHelper::Printer::GetPrinterInfo(nullptr, 2, info));
    EXPECT_EQ(log.CountContaining("PrintHelper::Printer::GetPrinterInfo: Invalid parameters"), 1u);

    auto sim = Spooler::Printer::Open("Sim");
    ASSERT_NE(sim, nullptr);
    ASSERT_TRUE(PrintHelper::Printer::GetPrinterInfo(sim.get(), 2, info));
    EXPECT_EQ(info->printerName, "Sim");
    // Level 3 fails on a valid handle, and the earlier result in info is cleared.
    EXPECT_FALSE(PrintHelper::Printer::GetPrinterInfo(sim.get(), 3, info));
    EXPECT_FALSE(info.has_value());

    // An empty printer name and a null handle are each rejected, so the count below is 2.
    EXPECT_FALSE(PrintHelper::Job::SetJobInfo("", sim.get(), 1, 0, JOB_CONTROL_PAUSE));
    EXPECT_FALSE(PrintHelper::Job::SetJobInfo("Sim", nullptr, 1, 0, JOB_CONTROL_PAUSE));
    EXPECT_EQ(log.CountContaining("PrintHelper::Job::SetJobInfo: Invalid parameters"), 2u);
    // An unknown job ID reaches the spooler, and the failure line names both the job and the
    // printer.
    EXPECT_FALSE(PrintHelper::Job::SetJobInfo("Sim", sim.get(), 999999, 0, JOB_CONTROL_CANCEL));
    EXPECT_EQ(log.CountContaining("PrintHelper::Job::SetJobInfo: [JobId: 999999, Printer:\"Sim\"]: SetJob() failed. GLE=1030"), 1u);
}

}  // namespace
