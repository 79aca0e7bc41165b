// The task runtime: outcomes, cancellation callbacks, captures released before waiters wake, no
// starvation by blocked tasks, and waits from inside a task that do not hang.
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Task.h"

using namespace iqxlib;
using namespace std::chrono_literals;

TEST(Task, OutcomesOfCompletedCancelledAndFailingBodies)
{
    auto done = Task<int>::Run([](const CancellationToken&) { return 7; });
    auto canceled = Task<int>::Run([](const CancellationToken&) -> int { CancelCurrentTask(); });
    auto failed = Task<int>::Run([](const CancellationToken&) -> int { throw std::runtime_error("x"); });
    EXPECT_EQ(done.Wait(), TaskOutcome::Completed);
    EXPECT_EQ(done.Get(), 7);
    EXPECT_EQ(canceled.Wait(), TaskOutcome::Canceled);
    EXPECT_FALSE(canceled.Get().has_value());
    EXPECT_EQ(failed.Wait(), TaskOutcome::Error);
    EXPECT_TRUE(failed.Error() != nullptr);
    EXPECT_FALSE(Task<int>().IsAssigned());
}

TEST(Task, CancellationRunsCallbacksOnceAndReachesTheBody)
{
    CancellationSource source;
    std::atomic<int> calls{0};
    source.GetToken().Register([&] { ++calls; });
    std::promise<void> entered;
    auto task = Task<int>::Run(
        [&entered](const CancellationToken& t) -> int {
            entered.set_value();
            while (!t.IsCanceled())
                std::this_thread::sleep_for(1ms);
            CancelCurrentTask();
        },
        source.GetToken());
    entered.get_future().wait();
    source.Cancel();
    source.Cancel();
    EXPECT_EQ(task.Wait(), TaskOutcome::Canceled);
    EXPECT_EQ(calls.load(), 1);
    // Registering after the fact runs at once.
    source.GetToken().Register([&] { ++calls; });
    EXPECT_EQ(calls.load(), 2);
    EXPECT_FALSE(CancellationToken().IsCanceled());
}

TEST(Task, CapturesAreReleasedBeforeTheWaiterWakes)
{
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    auto task = Task<int>::Run([held = std::move(held)](const CancellationToken&) { return *held; });
    ASSERT_EQ(task.Wait(), TaskOutcome::Completed);
    EXPECT_TRUE(watch.expired());
}

TEST(Task, BlockedTasksDoNotHoldBackOthers)
{
    // Far more blocked tasks than cores: a pool would starve the last one.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::vector<Task<int>> blocked;
    for (int i = 0; i < 64; ++i)
        blocked.push_back(Task<int>::Run([gate](const CancellationToken&) {
            gate.wait();
            return 0;
        }));
    auto quick = Task<int>::Run([](const CancellationToken&) { return 1; });
    auto waited = std::async(std::launch::async, [&] { return quick.Wait(); });
    EXPECT_EQ(waited.wait_for(5s), std::future_status::ready);
    release.set_value();
    for (auto& t : blocked)
        EXPECT_EQ(t.Wait(), TaskOutcome::Completed);
}

TEST(Task, WaitFromInsideTheTaskReportsNotComplete)
{
    std::promise<Task<int>> self;
    std::shared_future<Task<int>> me = self.get_future().share();
    std::atomic<int> seen{-1};
    auto task = Task<int>::Run([me, &seen](const CancellationToken&) {
        seen = int(me.get().Wait());
        return 0;
    });
    self.set_value(task);
    EXPECT_EQ(task.Wait(), TaskOutcome::Completed);
    EXPECT_EQ(seen.load(), int(TaskOutcome::Running));
}

TEST(TaskGroup, WaitsForTasksStartedMeanwhileAndSkipsItsOwnCaller)
{
    TaskGroup group;
    std::atomic<int> ran{0};
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    ASSERT_TRUE(group.Run([&, gate] {
        gate.wait();
        // A task that schedules another and waits for the group does not wait for itself.
        group.Run([&] { ++ran; });
        group.Wait();
        ++ran;
    }));
    EXPECT_EQ(group.Pending(), 1u);
    go.set_value();
    group.Wait();
    EXPECT_EQ(ran.load(), 2);
    EXPECT_EQ(group.Pending(), 0u);
    // Exceptions of a task stay inside it.
    group.Run([] { throw std::runtime_error("ignored"); });
    group.Wait();
}
