// The task runtime: outcomes, cancellation callbacks, captures released before waiters wake, no
// starvation by blocked tasks, and waits from inside a task that do not hang.
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "Task.h"

using namespace iqxlib;
using namespace std::chrono_literals;

// Each way a body can end maps to its own outcome: a returned value is Completed and is copied out
// through Wait's pointer, an empty optional is Canceled, and a thrown exception is Failed rather
// than escaping.
TEST(Task, OutcomesOfCompletedCancelledAndFailingBodies)
{
    auto done = Task<int>::Run([] { return std::optional<int>(7); });
    auto canceled = Task<int>::Run([] { return std::optional<int>(); });
    auto failed = Task<int>::Run([]() -> std::optional<int> { throw std::runtime_error("x"); });
    int value = 0;
    EXPECT_EQ(done.Wait(&value), TaskEnd::Completed);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(canceled.Wait(), TaskEnd::Canceled);
    EXPECT_EQ(failed.Wait(), TaskEnd::Failed);
    // A default-constructed Task has no body behind it, so it reports not valid.
    EXPECT_FALSE(Task<int>().Valid());
}

TEST(Task, CancellationRunsCallbacksOnceAndReachesTheBody)
{
    CancellationSource source;
    std::atomic<int> calls{0};
    // The callback is registered before the task starts, so it is pending when Cancel fires and
    // must run exactly once.
    source.Token().Register([&] { ++calls; });
    std::promise<void> entered;
    CancellationToken token = source.Token();
    // The token is captured by value; the loop only leaves by seeing the cancellation, so the
    // Canceled outcome proves the body observed it.
    auto task = Task<int>::Run([&entered, token]() -> std::optional<int> {
        entered.set_value();
        while (!token.IsCanceled())
            std::this_thread::sleep_for(1ms);
        return std::nullopt;
    });
    // Waiting for entry makes Cancel land while the body is running, not before it starts.
    entered.get_future().wait();
    EXPECT_TRUE(source.Cancel());
    // A second Cancel returns false and must not run the callbacks again, which the count of 1
    // below checks.
    EXPECT_FALSE(source.Cancel());
    EXPECT_EQ(task.Wait(), TaskEnd::Canceled);
    EXPECT_EQ(calls.load(), 1);
    // Registering after the fact runs at once.
    source.Token().Register([&] { ++calls; });
    EXPECT_EQ(calls.load(), 2);
    EXPECT_FALSE(CancellationToken().IsCanceled());
}

TEST(Task, CapturesAreReleasedBeforeTheWaiterWakes)
{
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    // After the move the lambda holds the only strong reference, so an expired weak_ptr right
    // after Wait shows the capture was destroyed before the waiter woke.
    auto task = Task<int>::Run([held = std::move(held)] { return std::optional<int>(*held); });
    ASSERT_EQ(task.Wait(), TaskEnd::Completed);
    EXPECT_TRUE(watch.expired());
}

TEST(Task, BlockedTasksDoNotHoldBackOthers)
{
    // Far more blocked tasks than cores: a pool would starve the last one.
    std::promise<void> release;
    // One shared future copied into all 64 bodies holds them all until set_value.
    std::shared_future<void> gate = release.get_future().share();
    std::vector<Task<int>> blocked;
    for (int i = 0; i < 64; ++i)
        blocked.push_back(Task<int>::Run([gate] {
            gate.wait();
            return std::optional<int>(0);
        }));
    auto quick = Task<int>::Run([] { return std::optional<int>(1); });
    // Waiting on a separate thread lets wait_for bound the check at five seconds instead of
    // hanging the test.
    auto waited = std::async(std::launch::async, [&] { return quick.Wait(); });
    EXPECT_EQ(waited.wait_for(5s), std::future_status::ready);
    // The gate opens only after the check; waiting on the blocked tasks first would never return.
    release.set_value();
    for (auto& t : blocked)
        EXPECT_EQ(t.Wait(), TaskEnd::Completed);
}

TEST(Task, WaitFromInsideTheTaskReportsNotComplete)
{
    // The task's own handle exists only after Run returns, so the promise hands it to the body
    // afterwards.
    std::promise<Task<int>> self;
    std::shared_future<Task<int>> me = self.get_future().share();
    std::atomic<int> seen{-1};
    auto task = Task<int>::Run([me, &seen] {
        // A Wait on the running task from inside its body returns NotComplete instead of waiting
        // for itself.
        seen = int(me.get().Wait());
        return std::optional<int>(0);
    });
    self.set_value(task);
    EXPECT_EQ(task.Wait(), TaskEnd::Completed);
    EXPECT_EQ(seen.load(), int(TaskEnd::NotComplete));
}

TEST(TaskGroup, WaitsForTasksStartedMeanwhileAndSkipsItsOwnCaller)
{
    TaskGroup group("test");
    std::atomic<int> ran{0};
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    // The gate keeps the first task running so Pending is seen as 1 before it continues.
    group.Run([&, gate] {
        gate.wait();
        // A task that schedules another and waits for the group does not wait for itself.
        group.Run([&] { ++ran; });
        group.Wait();
        ++ran;
    });
    EXPECT_EQ(group.Pending(), 1u);
    go.set_value();
    group.Wait();
    // 2 counts the inner task and the outer task, which only finishes after its inner group.Wait
    // returned.
    EXPECT_EQ(ran.load(), 2);
    EXPECT_EQ(group.Pending(), 0u);
    // Exceptions of a task stay inside it.
    group.Run([] { throw std::runtime_error("ignored"); });
    // The throwing body must not reach this Wait or stop the test.
    group.Wait();
}
