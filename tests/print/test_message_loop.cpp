// The hidden dialog's message loop, its signal source and the printer-change watch.
#include <gtest/gtest.h>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/MessageLoop.h"
#include "platform/PrinterWatch.h"
#include "platform/SessionSignals.h"

using namespace platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Runs a loop on its own thread for the length of a test.
struct LoopThread {
    MessageLoop loop;
    std::thread thread;
    std::mutex mutex;
    std::vector<Message> seen;
    std::vector<std::thread::id> threads;

    LoopThread()
    {
        // Records each message and its thread under the mutex, and answers id + 1 so every Send
        // result can be matched to its message.
        loop.SetHandler([this](const Message& m) -> intptr_t {
            std::lock_guard lock(mutex);
            seen.push_back(m);
            threads.push_back(std::this_thread::get_id());
            return static_cast<intptr_t>(m.id) + 1;
        });
    }
    // Starting is separate so tests can post before the loop runs.
    void Start() { thread = std::thread([this] { loop.Run(); }); }
    ~LoopThread()
    {
        // Quit comes before join; Run only returns after Quit, so joining first would wait
        // forever.
        loop.Quit();
        if (thread.joinable())
            thread.join();
    }
    // Waits (bounded) until pred holds for the messages seen.
    template <class Pred>
    bool WaitFor(Pred pred, std::chrono::milliseconds limit = 5s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard lock(mutex);
                // The predicate runs under the lock, so it sees a stable vector.
                if (pred(seen))
                    return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
};

}  // namespace

TEST(MessageLoop, PostedMessagesRunInOrderOnTheLoopThread)
{
    LoopThread t;
    for (uint32_t id = 1; id <= 50; ++id)
        ASSERT_TRUE(t.loop.Post(Message{id, {}}));
    t.Start();
    ASSERT_TRUE(t.WaitFor([](auto& s) { return s.size() == 50; }));
    std::lock_guard lock(t.mutex);
    for (uint32_t i = 0; i < 50; ++i)
        EXPECT_EQ(t.seen[i].id, i + 1);
    for (auto id : t.threads)
        EXPECT_EQ(id, t.thread.get_id());
}

TEST(MessageLoop, SendReturnsTheHandlersAnswer)
{
    LoopThread t;
    t.Start();
    std::vector<std::future<intptr_t>> answers;
    for (uint32_t id = 0; id < 4; ++id)
        answers.push_back(std::async(std::launch::async, [&t, id] { return t.loop.Send(Message{id * 100, {}}); }));
    for (uint32_t id = 0; id < 4; ++id) {
        ASSERT_EQ(answers[id].wait_for(5s), std::future_status::ready);
        EXPECT_EQ(answers[id].get(), static_cast<intptr_t>(id * 100 + 1));
    }
}

TEST(MessageLoop, SendOnTheLoopThreadCallsTheHandlerDirectly)
{
    MessageLoop loop;
    intptr_t inner = -1;
    loop.SetHandler([&](const Message& m) -> intptr_t {
        if (m.id == 1) {
            // On the loop thread Send calls the handler inline, so message 2 answers 20.
            inner = loop.Send(Message{2, {}});  // would deadlock if it were queued
            loop.Quit();
        }
        return m.id * 10;
    });
    loop.Post(Message{1, {}});
    loop.Run();
    EXPECT_EQ(inner, 20);
}

TEST(MessageLoop, QuitDropsTheRestAndAnswersPendingSends)
{
    MessageLoop loop;
    std::vector<uint32_t> handled;
    std::promise<void> sendQueued;
    loop.SetHandler([&](const Message& m) -> intptr_t {
        handled.push_back(m.id);
        if (m.id == 1) {
            // Waits until the sender has had time to queue its Send; the 5 s bound keeps the test
            // from hanging.
            sendQueued.get_future().wait_for(5s);
            loop.Quit();
        }
        return 7;
    });
    loop.Post(Message{1, {}});
    loop.Post(Message{2, {}});
    std::future<intptr_t> sent;
    std::thread sender([&] {
        sent = std::async(std::launch::async, [&] { return loop.Send(Message{3, {}}); });
        std::this_thread::sleep_for(50ms);  // let the Send reach the queue
        sendQueued.set_value();
    });
    loop.Run();
    sender.join();
    ASSERT_EQ(sent.wait_for(5s), std::future_status::ready);
    // Quit drops message 2 and answers the pending Send with 0, and afterwards Post fails and Send
    // returns 0.
    EXPECT_EQ(sent.get(), 0);
    EXPECT_EQ(handled, std::vector<uint32_t>{1});
    EXPECT_FALSE(loop.Post(Message{4, {}}));
    EXPECT_EQ(loop.Send(Message{5, {}}), 0);
}

TEST(MessageLoop, DescriptorSourcesRunOnTheLoop)
{
    LoopThread t;
    const int efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::atomic<int> fired{0};
    ASSERT_TRUE(t.loop.AddSource(efd, EPOLLIN, [&](uint32_t) {
        uint64_t v;
        (void)!read(efd, &v, sizeof v);
        ++fired;
    }));
    t.Start();
    const uint64_t one = 1;
    ASSERT_EQ(write(efd, &one, sizeof one), 8);
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (fired == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(fired, 1);
    // After removal a new write must not fire the callback, and a negative descriptor is refused.
    t.loop.RemoveSource(efd);
    ASSERT_EQ(write(efd, &one, sizeof one), 8);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(t.loop.AddSource(-1, EPOLLIN, [](uint32_t) {}));
    close(efd);
}

TEST(SessionSignals, BlockedSignalIsReadOnTheLoop)
{
    // The signal is blocked before raising, so SIGHUP stays pending and is delivered through the
    // descriptor rather than a handler.
    SessionSignals::Block();
    SessionSignals signals;
    MessageLoop loop;
    int got = 0;
    ASSERT_TRUE(loop.AddSource(signals.Fd(), EPOLLIN, [&](uint32_t) {
        got = signals.Read();
        loop.Quit();
    }));
    ASSERT_EQ(raise(SIGHUP), 0);  // blocked: stays pending for the signalfd
    loop.Run();
    EXPECT_EQ(got, SIGHUP);
    // Read returns 0 when no signal is pending.
    EXPECT_EQ(signals.Read(), 0);
}

TEST(PrinterWatch, ReportsQueueAndDefaultChangesAfterTheFirstPoll)
{
    using Snap = PrinterWatch::Snapshot;
    using Q = std::vector<std::string>;
    std::mutex m;
    // Each poll takes the next snapshot and then repeats the last one. The snapshot with no queues
    // is not reported as removals; the next one is compared with the baseline.
    std::vector<Snap> script = {
        Snap{Q{"A", "B"}, "A"},    // baseline: nothing reported
        Snap{std::nullopt, {}},    // server gone: nothing reported
        Snap{Q{"B", "C"}, "A"},    // C came, A went
        Snap{Q{"B", "C"}, "C"},    // default changed
    };
    size_t next = 0;
    LoopThread t;
    PrinterWatch watch(t.loop, 5ms, [&] {
        std::lock_guard lock(m);
        return next < script.size() ? script[next++] : script.back();
    });
    t.Start();
    watch.Start();
    // Three messages are expected: C arriving, A removed, then a setting change for the new
    // default.
    ASSERT_TRUE(t.WaitFor([](auto& s) { return s.size() >= 3; }));
    std::this_thread::sleep_for(50ms);  // further polls of the same state report nothing
    watch.Stop();
    std::lock_guard lock(t.mutex);
    ASSERT_EQ(t.seen.size(), 3u);
    EXPECT_EQ(t.seen[0].id, kMsgDeviceChange);
    EXPECT_EQ(t.seen[0].device.event, DeviceChange::Event::Arrival);
    EXPECT_EQ(t.seen[0].device.name, "C");
    EXPECT_EQ(t.seen[0].device.deviceClass, "cups");
    EXPECT_EQ(t.seen[1].id, kMsgDeviceChange);
    EXPECT_EQ(t.seen[1].device.event, DeviceChange::Event::RemoveComplete);
    EXPECT_EQ(t.seen[1].device.name, "A");
    EXPECT_EQ(t.seen[2].id, kMsgSettingChange);
}

TEST(PrinterWatch, LpoptionsEditIsASettingChange)
{
    char tmpl[] = "/tmp/dr-home-XXXXXX";
    const fs::path home = mkdtemp(tmpl);
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    // A temporary HOME points the watch at a fresh ~/.cups; the old value is restored at the end.
    setenv("HOME", home.c_str(), 1);
    {
        LoopThread t;
        // The prober never changes, so every message comes from the file watch.
        PrinterWatch watch(t.loop, 1h, [] { return PrinterWatch::Snapshot{std::vector<std::string>{}, {}}; });
        t.Start();
        watch.Start();
        // ~/.cups does not exist yet: its creation is seen, then the file inside it.
        fs::create_directory(home / ".cups");
        ASSERT_TRUE(t.WaitFor([](auto& s) { return s.size() >= 1; }));
        // Counts what was seen before the two file writes, so the wait below waits for a new
        // message.
        const size_t before = [&] { std::lock_guard l(t.mutex); return t.seen.size(); }();
        std::ofstream(home / ".cups" / "unrelated") << "x";
        std::ofstream(home / ".cups" / "lpoptions") << "Default PDF\n";
        ASSERT_TRUE(t.WaitFor([&](auto& s) { return s.size() > before; }));
        std::this_thread::sleep_for(50ms);
        std::lock_guard l(t.mutex);
        for (auto& msg : t.seen)
            EXPECT_EQ(msg.id, kMsgSettingChange);
        watch.Stop();
    }
    setenv("HOME", oldHome.c_str(), 1);
    fs::remove_all(home);
}
