// The hidden dialog with fake start-up steps: the shut-down path, "/exit" during start-up, the
// messages it answers, and the exit-watch thread that must never wait on the dialog.
#include <gtest/gtest.h>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "ExitSignal.h"
#include "PrintDocumentDlg.h"
#include "log_test_support.h"
#include "platform/ExitChannel.h"
#include "recording_logger.h"

using namespace std::chrono_literals;
using platform::Message;

namespace {

class DialogTest : public ::testing::Test {
protected:
    // The exit signal belongs to the process rather than to any one dialog, so it is reset on both
    // sides of every test; a test that sets it cannot leave it set for the next.
    void SetUp() override { ExitSignal::Process().ResetForTesting(); }
    void TearDown() override { ExitSignal::Process().ResetForTesting(); }

    // Hooks under which every start-up step succeeds at once: no printer watch, a fixed default
    // printer, engines that start, and a network engine that returns 1. Each test changes only the
    // hooks it is about.
    CPrintDocumentDlg::Hooks BaseHooks()
    {
        CPrintDocumentDlg::Hooks h;
        h.watchPrinters = false;
        h.defaultPrinterName = [] { return std::optional<std::string>("Fake Printer"); };
        // Captures the fixture so the opened name lands in `opened`; the "no default printer" case
        // checks that it stays empty.
        h.openPrinter = [this](const std::string& name) {
            opened = name;
            return true;
        };
        h.createEngines = [] { return true; };
        h.runTempCleanup = [] { return true; };
        h.runClientEngine = [](platform::MessageLoop&) { return true; };
        h.runNetworkEngine = [] { return 1; };
        return h;
    }

    // Runs the dialog's loop on its own thread; Finished tells whether it ended within the limit.
    void Run(CPrintDocumentDlg& dlg)
    {
        // A future from std::async waits for its thread when destroyed. A DoModal that never
        // returns would therefore block the fixture's teardown, which is why the deadlock test
        // ends the process instead.
        done = std::async(std::launch::async, [&dlg] { dlg.DoModal(); });
    }
    // The default limit is generous for a finished run; a short limit such as 100ms is used to
    // show that the dialog is still running.
    bool Finished(std::chrono::milliseconds limit = 10s) { return done.wait_for(limit) == std::future_status::ready; }
    bool Logged(const std::string& part, std::chrono::milliseconds limit = 5s)
    {
        return WaitUntil([&] { return log.CountContaining(part) > 0; }, limit);
    }
    // Gives the index of the first logged line containing `part`, or SIZE_MAX. Comparing two
    // positions with EXPECT_LT checks that one line came before the other.
    size_t Position(const std::string& part)
    {
        auto lines = log.Lines();
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].text.find(part) != std::string::npos)
                return i;
        return SIZE_MAX;
    }
    // The trailing slash makes the temp dir usable as the dialog's runtime folder; an empty string
    // stands for no folder at all.
    std::string Runtime() { return dir.path() + "/"; }

    TempDir dir;
    RecordingLogger log;
    platform::MessageLoop loop;
    // Declared after `loop` and `log`, so it is destroyed first: its destructor waits out the
    // dialog thread while the loop and logger that thread uses still exist.
    std::future<void> done;
    std::string opened;
};

}  // namespace

TEST_F(DialogTest, StartUpRunsEveryStepAndCloseShutsDown)
{
    CPrintDocumentDlg dlg(loop, Runtime(), "c1", BaseHooks());
    Run(dlg);
    // ASSERT rather than EXPECT: everything after this needs the start-up to have ended.
    ASSERT_TRUE(Logged("CPrintDocumentDlg::InitializePrintThread: (381)end. Result = 1"));
    EXPECT_TRUE(Logged("CPrintDocumentDlg::InitializePrintThread: (296)Default printer: Fake Printer"));
    EXPECT_EQ(opened, "Fake Printer");
    // The socket file shows that the exit-watch thread is up, so the close below shuts down a
    // fully started dialog.
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(dlg.ExitSocketPath()); }, 5s));
    loop.Post(Message{platform::kMsgClose, {}});
    ASSERT_TRUE(Finished());
    // The close path stops the exit watch inside OnCancel, before OnCancel's end line. No "(528)"
    // line appears, because the exit event itself never fired.
    EXPECT_LT(Position("(536)Stop on exit event..."), Position("CPrintDocumentDlg::OnCancel: (237)end."));
    EXPECT_EQ(log.CountContaining("(528)"), 0u);

    // A second run of the shut-down finds everything stopped and only logs again.
    dlg.OnCancel();
    EXPECT_EQ(log.CountContaining("CPrintDocumentDlg::OnCancel: (227)begin..."), 2u);
    EXPECT_EQ(log.CountContaining("CPrintDocumentDlg::OnCancel: (237)end."), 2u);
    // The second OnCancel logs its begin and end again but does not stop the exit watch a second
    // time, so "(536)" stays at one.
    EXPECT_EQ(log.CountContaining("(536)"), 1u);
}

TEST_F(DialogTest, FailedStepsEndTheStartUpWithResultZero)
{
    // Each case breaks one hook. `networkRuns` says whether the start-up still reaches the network
    // engine, which also decides whether the result line reads 1 or 0.
    struct Case {
        const char* name;
        std::function<void(CPrintDocumentDlg::Hooks&)> change;
        bool networkRuns;
    } cases[] = {
        {"no default printer", [](auto& h) { h.defaultPrinterName = [] { errno = ENOENT; return std::optional<std::string>(); }; }, true},
        {"create fails", [](auto& h) { h.createEngines = [] { return false; }; }, false},
        {"sweep fails", [](auto& h) { h.runTempCleanup = [] { return false; }; }, false},
        {"client engine fails", [](auto& h) { h.runClientEngine = [](platform::MessageLoop&) { return false; }; }, false},
        {"client engine absent", [](auto& h) { h.runClientEngine = nullptr; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A logger made per case, so the EXPECT_EQ(…, 1u) counts below see only this case's
        // start-up line.
        RecordingLogger caseLog;
        platform::MessageLoop caseLoop;
        bool networkRan = false;
        auto hooks = BaseHooks();
        // Set before `c.change`, so a case could still override it; here it only records whether
        // the network step ran.
        hooks.runNetworkEngine = [&] {
            networkRan = true;
            return 1;
        };
        c.change(hooks);
        CPrintDocumentDlg dlg(caseLoop, Runtime(), "c1", hooks);
        auto run = std::async(std::launch::async, [&] { dlg.DoModal(); });
        // Waits for whichever result line appears, then checks that it is the expected one.
        ASSERT_TRUE(WaitUntil([&] { return caseLog.CountContaining("(381)end. Result = ") > 0; }, 5s));
        EXPECT_EQ(caseLog.CountContaining(c.networkRuns ? "(381)end. Result = 1" : "(381)end. Result = 0"), 1u);
        EXPECT_EQ(networkRan, c.networkRuns);
        if (std::string(c.name) == "no default printer") {
            EXPECT_EQ(caseLog.CountContaining("(323)Failed to get default printer. GLE = 2"), 1u);
            // `opened` is a fixture member shared by every case. This check holds only because
            // this case runs first, before any later case's openPrinter sets it.
            EXPECT_TRUE(opened.empty());
        }
        // Without the close, `run`'s destructor at the end of the iteration would wait forever for
        // DoModal.
        caseLoop.Post(Message{platform::kMsgClose, {}});
        ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    }
}

TEST_F(DialogTest, ExitDuringStartUpStopsWithoutStartingTheEngines)
{
    // The promise holds the temp-cleanup step open, so the exit arrives while start-up is still in
    // progress. The shared_future is copied into the hook.
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> clientStarted{false}, networkStarted{false};
    auto hooks = BaseHooks();
    hooks.runTempCleanup = [released] {
        // The 10s bound keeps a failed test from hanging forever on the step.
        released.wait_for(10s);  // a slow start-up step
        return true;
    };
    // The engines skip their start once the exit event is set, as the real ones do.
    hooks.runClientEngine = [&](platform::MessageLoop&) {
        if (IsExitEventSignaled())
            return false;
        clientStarted = true;
        return true;
    };
    hooks.runNetworkEngine = [&] {
        networkStarted = true;
        return 1;
    };
    CPrintDocumentDlg dlg(loop, Runtime(), "c1", hooks);
    Run(dlg);
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(dlg.ExitSocketPath()); }, 5s));
    // The socket's file is there from its bind, a moment before it listens: until then nobody answers.
    ASSERT_TRUE(WaitUntil([&] {
        // Retried until Delivered, since early attempts can meet a bound but not yet listening
        // socket.
        return platform::ExitChannel::RequestExit(dlg.ExitSocketPath()) == platform::ExitChannel::SendResult::Delivered;
    }, 5s));
    ASSERT_TRUE(Logged("(528)Exit event signaled"));
    ASSERT_TRUE(Logged("CPrintDocumentDlg::OnCancel: (227)begin..."));  // now waiting for the start-up
    // The shut-down has begun but waits for the blocked start-up, so DoModal must not have
    // returned yet.
    EXPECT_FALSE(Finished(100ms));
    // Releasing the step lets the start-up reach the engines. Both decline because the exit event
    // is set, so the start-up ends with Result 0 and OnCancel can finish.
    release.set_value();
    ASSERT_TRUE(Finished());
    EXPECT_FALSE(clientStarted);
    EXPECT_FALSE(networkStarted);
    EXPECT_LT(Position("(528)Exit event signaled"), Position("(381)end. Result = 0"));
    EXPECT_LT(Position("(381)end. Result = 0"), Position("CPrintDocumentDlg::OnCancel: (237)end."));
}

TEST_F(DialogTest, MessagesAndTheirAnswers)
{
    int woken = 0, defaults = 0;
    auto hooks = BaseHooks();
    hooks.wakePrinterList = [&] { ++woken; };
    hooks.setDefaultPrinterName = [&] { ++defaults; };
    CPrintDocumentDlg dlg(loop, Runtime(), "c1", hooks);
    Run(dlg);
    ASSERT_TRUE(Logged("(381)end."));
    using platform::DeviceChange;
    // Send returns the handler's answer: 1 for handled messages, 0 for kMsgReserved.
    EXPECT_EQ(loop.Send(Message{platform::kMsgRemoveTrayIcon, {}}), 1);
    EXPECT_EQ(loop.Send(Message{platform::kMsgReserved, {}}), 0);
    // Each device change, arrival or removal, wakes the printer list once (woken reaches 2) and
    // leaves the default printer name alone.
    EXPECT_EQ(loop.Send(Message{platform::kMsgDeviceChange, DeviceChange{DeviceChange::Event::Arrival, "Q1", "cups"}}), 1);
    EXPECT_EQ(loop.Send(Message{platform::kMsgDeviceChange,
                                DeviceChange{DeviceChange::Event::RemoveComplete, "/dev/usb/lp0", "usbmisc"}}),
              1);
    EXPECT_EQ(woken, 2);
    EXPECT_EQ(defaults, 0);
    // A setting change does both: wakes the list (3) and refreshes the default name (1).
    loop.Send(Message{platform::kMsgSettingChange, {}});
    EXPECT_EQ(woken, 3);
    EXPECT_EQ(defaults, 1);
    // Send is synchronous, so the device-change lines are already in this snapshot, and indices
    // from Position match it.
    auto lines = log.Lines();
    size_t arrival = Position("CPrintDocumentDlg::OnDeviceChange: (400)EventType: DBT_DEVICEARRIVAL, Name: Q1 GuidClassInterface: cups");
    ASSERT_NE(arrival, SIZE_MAX);
    EXPECT_EQ(lines[arrival].level, "4");
    EXPECT_NE(Position("(400)EventType: DBT_DEVICEREMOVECOMPLETE, Name: /dev/usb/lp0 GuidClassInterface: usbmisc"), SIZE_MAX);
    loop.Post(Message{platform::kMsgClose, {}});
    ASSERT_TRUE(Finished());
}

TEST_F(DialogTest, ExitWhileTheDialogIsAlreadyShuttingDownDoesNotHang)
{
    // The dialog thread enters OnCancel and waits for the exit-watch thread just as the exit event
    // fires: the watch thread must hand its close request over without waiting for the dialog.
    CPrintDocumentDlg dlg(loop, Runtime(), "c1", BaseHooks());
    // The eventfd is watched by the dialog's own loop. One write makes the dialog thread set the
    // exit signal and enter OnCancel in a single callback, racing the exit-watch thread that sees
    // the same signal.
    const int trigger = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_TRUE(loop.AddSource(trigger, EPOLLIN, [&](uint32_t) {
        uint64_t v;
        (void)!read(trigger, &v, sizeof v);
        ExitSignal::Process().Set();
        dlg.OnCancel();
    }));
    Run(dlg);
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(dlg.ExitSocketPath()); }, 5s));
    const uint64_t one = 1;
    // An eventfd write is always 8 bytes and adds 1 to the counter.
    ASSERT_EQ(write(trigger, &one, sizeof one), 8);
    if (!Finished()) {
        ADD_FAILURE() << "shut-down deadlocked between the dialog and the exit-watch thread";
        // The hung dialog thread would block the future's destructor, so only ending the process
        // stops the test.
        _exit(1);  // the threads cannot be joined
    }
    EXPECT_EQ(log.CountContaining("(528)Exit event signaled"), 1u);
    // The close request came after the loop had ended: one shut-down only.
    EXPECT_EQ(log.CountContaining("(227)begin..."), 1u);
    // Removed from the loop before closing, so the loop never keeps a closed descriptor.
    loop.RemoveSource(trigger);
    close(trigger);
}

TEST_F(DialogTest, WithoutAPrivateFolderTheExitWatchReportsAndEnds)
{
    // An empty runtime folder leaves the exit watch with nowhere to create its channel. It logs
    // "(521)" and ends, while the dialog keeps running.
    CPrintDocumentDlg dlg(loop, "", "c1", BaseHooks());
    Run(dlg);
    ASSERT_TRUE(Logged("CPrintDocumentDlg::WaitExitNotificationThread: (521)Failed to create exit event: \"(no private runtime folder)\""));
    EXPECT_FALSE(Finished(100ms));  // still running: only the session end or a close stops it
    loop.Post(Message{platform::kMsgClose, {}});
    ASSERT_TRUE(Finished());
}
