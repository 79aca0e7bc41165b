// Base library: events and waits, the joinable worker thread, the scoped locker, the handle owner and
// the exception record.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdlib>
#include <iterator>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "AutoLocker.h"
#include "IqxException.h"
#include "SingleThread.h"
#include "SmartHandle.h"
#include "platform/Event.h"
#include "platform/HandleWait.h"
#include "recording_logger.h"

// POSIX leaves it to the program to declare environ; it is passed to posix_spawn so the shell
// child gets this process's environment.
extern char** environ;

using namespace iqxlib;
using namespace std::chrono_literals;

namespace {

// A failed Create is recorded as a non-fatal failure and the event is still returned, so the
// calling test goes on and fails at its own checks.
Event MakeEvent(bool manual, bool initial)
{
    Event e;
    EXPECT_TRUE(e.Create(manual, initial));
    return e;
}

// fcntl(F_GETFD) returns -1 for a number that is not open; a number reused by a later open in this
// process would read as open again.
bool FdOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

}  // namespace

// ---- Event / WaitAny ---------------------------------------------------------------------------------

struct WaitCase {
    const char* name;
    // Indexed by event 0..2: manual[i] picks manual reset (true) or auto reset, and set[i] signals
    // event i before the first wait.
    bool manual[3];
    bool set[3];
    uint32_t timeout;
    uint32_t expectFirst;   // result of the first wait
    uint32_t expectSecond;  // result of a second wait on the same objects
};

class WaitAnyTable : public ::testing::TestWithParam<WaitCase> {};

// The second wait on the same events shows what the first consumed: in "lowest auto wins, then the
// next", events 0 and 2 are auto and set, the first wait reports 0 and clears it, so the second
// reports 2; a manual event reported first is reported again.
TEST_P(WaitAnyTable, ReportsLowestReadyIndexAndConsumesOnlyAutoReset)
{
    const WaitCase& c = GetParam();
    Event e[3];
    for (int i = 0; i < 3; ++i) {
        e[i] = MakeEvent(c.manual[i], false);
        if (c.set[i]) {
            ASSERT_TRUE(e[i].Set());
        }
    }
    EXPECT_EQ(WaitAny({e[0], e[1], e[2]}, c.timeout), c.expectFirst) << c.name;
    EXPECT_EQ(WaitAny({e[0], e[1], e[2]}, c.timeout), c.expectSecond) << c.name;
}

// In "auto before manual" auto 0 and manual 1 are set, so the first wait takes 0 and the second
// finds only 1, and the 100 ms timeout is never waited out.
INSTANTIATE_TEST_SUITE_P(
    Events, WaitAnyTable,
    ::testing::Values(
        WaitCase{"none set times out", {true, true, true}, {false, false, false}, 30, WAIT_TIMEOUT, WAIT_TIMEOUT},
        WaitCase{"none set, zero timeout", {true, false, true}, {false, false, false}, 0, WAIT_TIMEOUT, WAIT_TIMEOUT},
        WaitCase{"manual stays signalled", {true, true, true}, {false, true, false}, 0, 1, 1},
        WaitCase{"auto consumed by a zero wait", {false, false, false}, {false, true, false}, 0, 1, WAIT_TIMEOUT},
        WaitCase{"lowest of two manual wins", {true, true, true}, {false, true, true}, 0, 1, 1},
        WaitCase{"lowest auto wins, then the next", {false, false, false}, {true, false, true}, 0, 0, 2},
        WaitCase{"auto before manual", {false, true, true}, {true, true, false}, 100, 0, 1},
        WaitCase{"manual before auto keeps the auto", {true, false, true}, {true, true, false}, 0, 0, 0}),
    [](const auto& info) {
        // Parameter names become test names, which allow only letters, digits and underscores:
        // "none set, zero timeout" becomes "none_set__zero_timeout"; the unsigned char cast keeps
        // isalnum defined for bytes above 127.
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST(Event, ResetClearsAndSetsWakeAWaiterOnAnotherThread)
{
    Event manual = MakeEvent(true, true);
    EXPECT_TRUE(manual.IsSet());
    manual.Reset();
    EXPECT_FALSE(manual.IsSet());
    EXPECT_EQ(manual.Wait(0), WAIT_TIMEOUT);

    Event autoEvent = MakeEvent(false, false);
    std::thread setter([&] {
        // The 50 ms delay makes it likely the main thread is already blocked in Wait when Set
        // arrives; the 5000 ms bound keeps a lost wake-up from hanging the test.
        std::this_thread::sleep_for(50ms);
        autoEvent.Set();
    });
    EXPECT_EQ(autoEvent.Wait(5000), WAIT_OBJECT_0);
    // The wait that returned WAIT_OBJECT_0 consumed the auto-reset event, so it reads as not set.
    EXPECT_FALSE(autoEvent.IsSet());
    setter.join();
}

TEST(Event, AutoResetWakesExactlyOneOfTwoWaiters)
{
    Event e = MakeEvent(false, false);
    std::atomic<int> woken{0};
    auto waiter = [&] {
        if (e.Wait(1000) == WAIT_OBJECT_0)
            ++woken;
    };
    std::thread a(waiter), b(waiter);
    // Gives both waiters time to block before the single Set; the one not woken times out after
    // 1000 ms and is not counted.
    std::this_thread::sleep_for(100ms);
    e.Set();
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 1);
}

TEST(Event, OtherDescriptorsJoinTheWaitAndBadOnesFail)
{
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    unique_fd r(p[0]), w(p[1]);
    Event e = MakeEvent(true, false);
    EXPECT_EQ(WaitAny({e, WaitItem(r.get())}, 0), WAIT_TIMEOUT);
    ASSERT_EQ(::write(w.get(), "x", 1), 1);
    // The byte is never read, so the read end stays ready and index 1 is reported; once the event
    // is set too, the lower index 0 wins.
    EXPECT_EQ(WaitAny({e, WaitItem(r.get())}, 1000), WAIT_OBJECT_0 + 1);
    e.Set();
    EXPECT_EQ(WaitAny({e, WaitItem(r.get())}, 1000), WAIT_OBJECT_0);

    Event closed;
    // An Event never passed to Create gives a descriptor the wait refuses: WAIT_FAILED, not a
    // timeout, even with a zero timeout.
    EXPECT_EQ(WaitAny({WaitItem(closed.fd())}, 0), WAIT_FAILED);
}

// ---- handle_wait ------------------------------------------------------------------------------------

// This process's descriptors, less the one the listing reads through.
std::vector<int> OpenDescriptors()
{
    std::vector<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return fds;
    // Entries starting with '.' are "." and ".."; the stream's own descriptor also shows up in the
    // listing and is left out so two listings compare equal.
    while (const dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.' && std::atoi(e->d_name) != ::dirfd(dir))
            fds.push_back(std::atoi(e->d_name));
    ::closedir(dir);
    std::sort(fds.begin(), fds.end());
    return fds;
}

// The descriptor an armed wait watches is its own copy of the event's; a program started meanwhile (a
// CUPS backend, a helper) must not be handed it.
TEST(HandleWait, AnArmedWaitsDescriptorIsNotInheritedByAChild)
{
    auto wait = HandleWait::Create([](HandleWait&, uint32_t) {});
    ASSERT_TRUE(wait);
    auto event = std::make_shared<Event>();
    ASSERT_TRUE(event->Create(true, false));
    // Listing before and after Set isolates what Set opened; the check below demands exactly one
    // new descriptor, so anything else opened meanwhile fails the test.
    const std::vector<int> before = OpenDescriptors();
    ASSERT_TRUE(wait->Set(event));
    std::vector<int> added;
    const std::vector<int> after = OpenDescriptors();
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    ASSERT_EQ(added.size(), 1u);
    // In the child, /proc/self is the shell itself, so the command exits 0 only when the shell
    // does not have that number open.
    const std::string check = "test ! -e /proc/self/fd/" + std::to_string(added[0]);
    const char* argv[] = {"/bin/sh", "-c", check.c_str(), nullptr};
    pid_t child = -1;
    // No file actions or attributes: the child keeps every descriptor not marked close-on-exec, so
    // this shows how the wait's copy is marked.
    ASSERT_EQ(posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "descriptor " << added[0] << " was inherited";
    // Destroys the wait while its event still exists; left to scope, locals go in reverse order
    // and the event would go first.
    wait.reset();
}

// ---- smart_handle -----------------------------------------------------------------------------------

TEST(SmartHandle, ClosesOnlyValidDescriptorsAndOnReset)
{
    int a = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int b = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    {
        unique_fd h(a);
        EXPECT_TRUE(h.valid());
        // reset closes a before taking b.
        h.reset(b);
        EXPECT_FALSE(FdOpen(a));
        EXPECT_TRUE(FdOpen(b));
        // After the move only moved owns b; the emptied h closes nothing, so b is closed once, at
        // scope end.
        unique_fd moved(std::move(h));
        EXPECT_FALSE(h.valid());
        EXPECT_EQ(moved.get(), b);
    }
    EXPECT_FALSE(FdOpen(b));
    // -1 is "none": nothing is closed, not even a descriptor that happens to be free.
    { unique_fd none; EXPECT_FALSE(none.valid()); }
    // A released descriptor is the caller's.
    int c = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    {
        unique_fd h(c);
        // release returns the number and gives up ownership, so the destructor leaves c open and
        // the test closes it itself.
        EXPECT_EQ(h.release(), c);
    }
    EXPECT_TRUE(FdOpen(c));
    ::close(c);
}

// ---- __auto_locker ----------------------------------------------------------------------------------

TEST(AutoLocker, EarlyUnlockLeavesNothingForTheDestructorAndRelocks)
{
    std::mutex m;
    {
        __auto_locker lock(m);
        EXPECT_FALSE(lock.IsHeld());
        lock.Lock();
        lock.Lock();  // already held: no second acquisition (a std::mutex would deadlock)
        EXPECT_TRUE(lock.IsHeld());
        EXPECT_FALSE(m.try_lock());
        // After an early Unlock the mutex is free for others; the later Lock retakes it and the
        // destructor releases it, as the try_lock after the scope shows.
        lock.Unlock();
        EXPECT_FALSE(lock.IsHeld());
        ASSERT_TRUE(m.try_lock());
        m.unlock();
        lock.Lock();
    }
    EXPECT_TRUE(m.try_lock());
    m.unlock();
    std::recursive_mutex rm;
    {
        __auto_locker outer(rm), inner(rm);
        outer.Lock();
        inner.Lock();
    }
    EXPECT_TRUE(rm.try_lock());
    rm.unlock();
}

// ---- CIqxException ----------------------------------------------------------------------------------

TEST(IqxException, TakesLastErrorOrExplicitCodeAndIsLoggedAtCatchSites)
{
    // The two-argument form takes its code from errno, set just before; the four-argument form
    // below keeps its explicit 7.
    errno = EACCES;
    CIqxException e("GlobalManager.cpp", 34);
    EXPECT_EQ(e.Error(), static_cast<uint32_t>(EACCES));
    EXPECT_EQ(e.Line(), 34u);
    EXPECT_EQ(e.Module(), "GlobalManager.cpp");
    EXPECT_EQ(e.Text(), "");
    CIqxException f(7, "BuffersList", 56, "error creating of AllocateNewBuffersThread()");
    EXPECT_EQ(f.Error(), 7u);

    RecordingLogger log;
    try {
        // LogCaughtException runs inside catch (...) and finds the active exception itself; the
        // expected lines show it uses the first number for a CIqxException (101) and the second
        // for a standard exception (107).
        throw f;
    } catch (...) {
        LogCaughtException("CGlobalManager::Create", 101, 107);
    }
    try {
        throw std::runtime_error("boom");
    } catch (...) {
        LogCaughtException("CGlobalManager::Create", 101, 107);
    }
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, "0");
    EXPECT_EQ(lines[0].text, "CGlobalManager::Create: (101)Exception => Error (7), Module: \"BuffersList\" (56). "
                             "error creating of AllocateNewBuffersThread()");
    EXPECT_EQ(lines[1].text, "CGlobalManager::Create: (107)Exception => Descr: \"boom\"");
    // The int escapes the catch block only because LogCaughtException throws it on, which
    // EXPECT_THROW checks.
    EXPECT_THROW(
        {
            try {
                throw 42;
            } catch (...) {
                LogCaughtException("X::Y", 1, 2);
            }
        },
        int);
}

// ---- CJoinableThread --------------------------------------------------------------------------------

namespace {

// An owner whose worker counts its starts and runs until stopped.
class Worker {
public:
    // Runs on the worker: counts the start, records the kernel thread id for comparison with
    // ThreadId(), then blocks until Stop sets the stop event.
    int Run(Event& stop, void*)
    {
        ++starts;
        tid = static_cast<uint32_t>(::gettid());
        running = true;
        stop.Wait(INFINITE);
        running = false;
        return 0;
    }
    std::atomic<int> starts{0};
    std::atomic<uint32_t> tid{0};
    std::atomic<bool> running{false};
};

// Polls every 2 ms and returns false once limit has passed, so a test fails by ASSERT instead of
// hanging.
template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = 5000ms)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

}  // namespace

TEST(JoinableThread, StartsOnceStopsAndLogsStartAndStop)
{
    RecordingLogger log;
    Worker w;
    {
        // Constructing with an owner and a member function starts the worker without a call to
        // Start.
        CJoinableThread t(&w, &Worker::Run);
        ASSERT_TRUE(WaitFor([&] { return w.running.load(); }));
        EXPECT_EQ(t.ThreadId(), w.tid.load());
        // Start on a running thread starts nothing, which is why starts ends at 2, not 3.
        EXPECT_TRUE(t.Start());  // already running: no second thread
        // Stop returns only after the worker has left Run, so running is already false and
        // ThreadId reads 0.
        t.Stop();
        EXPECT_FALSE(w.running.load());
        EXPECT_EQ(t.ThreadId(), 0u);
        size_t before = log.Lines().size();
        t.Stop();  // idle: nothing, not even a line
        EXPECT_EQ(log.Lines().size(), before);
        EXPECT_TRUE(t.Start());  // restarts with the stop event reset
        ASSERT_TRUE(WaitFor([&] { return w.running.load(); }));
    }  // the destructor stops and joins
    EXPECT_FALSE(w.running.load());
    EXPECT_EQ(w.starts.load(), 2);
    EXPECT_EQ(log.CountContaining("CJoinableThread::Start: (207)New thread has been created. TID: "), 2u);
    EXPECT_EQ(log.CountContaining("CJoinableThread::Stop: (147)The thread ended. TID: "), 2u);
    auto lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].level, "3");
    // Pointers print as 16 upper-case hex digits after one "0x".
    char owner[32];
    // Builds the expected text with the log's format: an owner at 0x7ffd1234 gives "Task owner:
    // 0x000000007FFD1234,"; the null context prints as all zeros.
    std::snprintf(owner, sizeof owner, "Task owner: 0x%016" PRIXPTR ",", reinterpret_cast<uintptr_t>(&w));
    EXPECT_NE(lines[0].text.find(owner), std::string::npos) << lines[0].text;
    EXPECT_NE(lines[0].text.find("Context: 0x0000000000000000"), std::string::npos);
}

TEST(JoinableThread, SwapExchangesWhichThreadEachObjectStops)
{
    Worker a, b;
    CJoinableThread ta(&a, &Worker::Run);
    CJoinableThread tb(&b, &Worker::Run);
    ASSERT_TRUE(WaitFor([&] { return a.running && b.running; }));
    // Swap exchanges the running threads without stopping either, so ta now stops b's worker and
    // tb stops a's.
    ta.Swap(tb);
    EXPECT_TRUE(a.running && b.running);  // neither stopped
    EXPECT_EQ(ta.ThreadId(), b.tid.load());
    ta.Stop();
    EXPECT_FALSE(b.running.load());
    EXPECT_TRUE(a.running.load());
    tb.Stop();
    EXPECT_FALSE(a.running.load());
}

TEST(JoinableThread, EmptyMemberTakesAStartedThreadBySwap)
{
    Worker w;
    CJoinableThread member;
    EXPECT_FALSE(member.Start());
    {
        CJoinableThread started(&w, &Worker::Run);
        member.Swap(started);
    }  // the temporary now holds nothing to stop
    ASSERT_TRUE(WaitFor([&] { return w.running.load(); }));
    member.Stop();
    EXPECT_FALSE(w.running.load());
}

TEST(JoinableThreadDeathTest, AnOwnerReleasedOnItsOwnWorkerIsLetGoNotJoined)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in a re-executed child under the threadsafe style because the statement starts threads.
    // The Owner's only reference is the inner shared_ptr, which the worker resets, so the Owner's
    // CJoinableThread is destroyed on the thread it controls; the child exits 0 only if the
    // function then goes on and sets ended. std::_Exit skips destructors and atexit handlers.
    EXPECT_EXIT(
        {
            struct Owner {
                CJoinableThread worker;
            };
            auto holder = std::make_shared<std::shared_ptr<Owner>>(std::make_shared<Owner>());
            auto go = std::make_shared<Event>();
            auto ended = std::make_shared<Event>();
            go->Create(true, false);
            ended->Create(true, false);
            {
                CJoinableThread t(nullptr, [holder, go, ended](Event&, void*) {
                    // Holds the worker until the thread has been swapped into the Owner and t's
                    // scope has ended.
                    go->Wait(5000);
                    holder->reset();   // the owner's last reference goes on its own worker
                    ended->Set();      // the function goes on with what it holds itself
                    return 0;
                });
                (*holder)->worker.Swap(t);
            }
            go->Set();
            std::_Exit(ended->Wait(5000) == WAIT_OBJECT_0 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(JoinableThread, ExceptionsEscapingTheFunctionGiveExactlyOneLine)
{
    struct Case {
        std::function<void()> raise;
        std::string expected;
    };
    const Case cases[] = {
        {[] { throw CIqxException(5, "ClientEngine", 77, "bad"); },
         "CJoinableThread::WorkingThread: Exception: Error(5), Module(\"ClientEngine\"), Line(77), Desc(\"bad\")"},
        {[] { throw new CIqxException(6, "PrintManager", 12); },
         "CJoinableThread::WorkingThread: Exception: Error(6), Module(\"PrintManager\"), Line(12), Desc(\"\")"},
        {[] {
             // The expected line shows Error(0), which matches only with errno cleared here.
             errno = 0;
             throw std::runtime_error("oops");
         },
         "CJoinableThread::WorkingThread: Exception: Error(0) Desc(\"oops\")"},
    };
    for (const auto& c : cases) {
        RecordingLogger log;
        std::atomic<bool> done{false};
        {
            CJoinableThread t(nullptr, [&](Event&, void*) -> int {
                // Flag's destructor runs as the exception unwinds out of the function, so done
                // means the throw has left this frame.
                struct Flag {
                    std::atomic<bool>& f;
                    ~Flag() { f = true; }
                } flag{done};
                c.raise();
                return 0;
            });
            // Both the end of the function and its log line are awaited before scope end, so the
            // count after the scope sees the finished log.
            ASSERT_TRUE(WaitFor([&] { return done.load(); }));
            ASSERT_TRUE(WaitFor([&] { return log.CountContaining("WorkingThread") == 1; }));
        }  // Stop only joins the ended thread
        EXPECT_EQ(log.CountContaining("WorkingThread"), 1u);
        auto lines = log.Lines();
        bool found = false;
        for (const auto& l : lines)
            if (l.text == c.expected) {
                found = true;
                EXPECT_EQ(l.level, "0");
            }
        EXPECT_TRUE(found) << c.expected;
    }
}
