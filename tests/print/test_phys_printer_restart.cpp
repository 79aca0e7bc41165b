// The change watch survives a restart of cupsd: a cupsd of the test's own is stopped and started again
// under a watched printer, which then still reports going offline and coming back.
#include "PhysPrinter.h"
#include "platform/SpoolerTypes.h"

#include "cups_fixture.h"
#include "recording_logger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

TEST(PhysPrinterRestart, WatchSurvivesCupsdRestart) {
    CupsFixture::PrivateCupsd cupsd;
    ASSERT_TRUE(cupsd.Start());
    // Before any spooler call of this process, so that every thread (the poller's too) uses this cupsd.
    setenv("CUPS_SERVER", cupsd.Socket().c_str(), 1);
    const std::string queue = CupsFixture::UniqueQueueName("PhRestart");
    ASSERT_EQ(CupsFixture::Run({"lpadmin", "-p", queue, "-E", "-v", "file:///dev/null"}), 0);

    RecordingLogger log;
    Spooler::NotificationPoller::Instance().SetIntervalMs(50);
    std::mutex m;
    std::vector<bool> reports;
    PhysPrinterLinks links;
    links.sendPrinterToClients = [&](uint32_t, bool plugged) {
        std::lock_guard g(m);
        reports.push_back(plugged);
    };
    auto count = [&] {
        std::lock_guard g(m);
        return reports.size();
    };
    CPhysPrinter printer(31, queue, PRINTER_ATTRIBUTE_QUEUED | PRINTER_ATTRIBUTE_LOCAL, links);
    ASSERT_TRUE(printer.Open());

    cupsd.Stop();
    // While cupsd is gone the poller fails and keeps trying; nothing is reported.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(count(), 0u);
    ASSERT_TRUE(cupsd.Start());

    ASSERT_EQ(CupsFixture::Run({"cupsdisable", queue}), 0);
    ASSERT_TRUE(CupsFixture::WaitUntil([&] { return count() >= 1; }, std::chrono::seconds(15))) << "no report after restart";
    ASSERT_EQ(CupsFixture::Run({"cupsenable", queue}), 0);
    ASSERT_TRUE(CupsFixture::WaitUntil([&] { return count() >= 2; }, std::chrono::seconds(15)));

    // A restart that loses the subscriptions: the poller subscribes again and re-reads the state.
    cupsd.Stop();
    EXPECT_EQ(std::remove((cupsd.Dir() + "/conf/subscriptions.conf").c_str()), 0);
    ASSERT_TRUE(cupsd.Start());
    ASSERT_EQ(CupsFixture::Run({"cupsdisable", queue}), 0);
    ASSERT_TRUE(CupsFixture::WaitUntil([&] { return count() >= 3; }, std::chrono::seconds(15))) << "no report after lost subscription";
    std::lock_guard g(m);
    EXPECT_EQ(reports, (std::vector<bool>{false, true, false}));
}

}  // namespace
