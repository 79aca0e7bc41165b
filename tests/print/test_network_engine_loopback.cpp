// The network engine on the loopback channel library, driven by the print-server peer: sessions,
// listening on 25004, accepting with the token, hand-over, broken connections, session end,
// release on a library thread, and no leaks over many sessions.
#include <dirent.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "print_server_peer.h"

using namespace engine_test;
using namespace std::chrono_literals;
using print_server_peer::Broker;
using print_server_peer::Connection;
using print_server_peer::ListenInfo;

namespace {

// Default session GUID for Connect and most tests; the session-opened log line and the
// LISTEN_CLOSED broker line are compared against it, so those literals must spell the same value.
constexpr const char* kGuid = "01234567-89ab-cdef-0123-456789abcdef";

// Stands in for the client engine: records what it is given; takes a connection or not.
class Receiver : public IConnectionReceiver {
public:
    // Records each handover under the lock, then runs any hook and returns the accept flag, which
    // defaults to true, so the engine treats the connection as taken.
    bool StartInitConnection(const char* guid, VT_HANDLE c) override
    {
        std::function<void()> hook;
        {
            std::lock_guard lock(m);
            started.emplace_back(guid, c);
            // The hook is copied here but run after the lock is released, so a hook that leads
            // back into this receiver does not try to lock the non-recursive m a second time.
            hook = onStart;
        }
        // Wakes WaitStarted callers; their predicate rereads started under the lock, so notifying
        // after the unlock loses no update.
        cv.notify_all();
        if (hook)
            hook();
        return accept;
    }
    void CloseRdpClient(const char* guid, VT_HANDLE c) override
    {
        {
            std::lock_guard lock(m);
            closed.emplace_back(guid, c);
        }
        cv.notify_all();
    }
    // Waits for the n-th started connection (1-based) and returns its handle.
    VT_HANDLE WaitStarted(size_t n, std::chrono::milliseconds t = 5s)
    {
        std::unique_lock lock(m);
        // wait_for returns on timeout as well, so the size is checked again: with n = 2 and only
        // one handover seen, the result is nullptr, not started[1].
        cv.wait_for(lock, t, [&] { return started.size() >= n; });
        return started.size() >= n ? started[n - 1].second : nullptr;
    }
    bool WaitClosed(VT_HANDLE c, std::chrono::milliseconds t = 5s)
    {
        std::unique_lock lock(m);
        // Matches on the handle alone, whatever GUID came with it, and returns false if no close
        // for c arrives within t.
        return cv.wait_for(lock, t, [&] {
            for (auto& e : closed)
                if (e.second == c)
                    return true;
            return false;
        });
    }
    size_t StartedCount()
    {
        std::lock_guard lock(m);
        return started.size();
    }

    std::atomic<bool> accept{true};
    std::function<void()> onStart;
    std::mutex m;
    std::condition_variable cv;
    // Both lists are written under m and hold (guid, handle) pairs in call order.
    std::vector<std::pair<std::string, VT_HANDLE>> started, closed;
};

// Counts entries whose names do not start with a dot, which skips "." and "..". An unreadable
// directory counts as 0. The descriptor opendir holds appears in /proc/self/fd on every call, so
// before-and-after comparisons stay even.
int Count(const char* dir)
{
    int n = 0;
    if (DIR* d = opendir(dir)) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// pred is always evaluated at least once, and the deadline is only checked after a failed try, so
// the call returns true as soon as pred holds and false some time after t has passed.
bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds t = 5s)
{
    auto until = std::chrono::steady_clock::now() + t;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class EngineOnLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both variables are set before Load so that the library finds its own path and talks to
        // this fixture's broker instead of a real control channel.
        setenv(ChannelLibrary::kPathEnv, VANTLERAPI_LIB, 1);
        setenv("VANTLER_LOOPBACK_CONTROL", broker.ControlPath().c_str(), 1);
        api = ChannelLibrary::Load(VANTLERAPI_LIB);
        ASSERT_NE(api, nullptr);
        // Counted as the global manager counts its engines: whatever thread lets go last, the
        // fixture's logger stays until the destructor has returned.
        engine = std::shared_ptr<CNetworkEngine>(new CNetworkEngine(), [this](CNetworkEngine* e) {
            delete e;
            std::lock_guard lock(endMutex);
            ended = true;
            endCv.notify_all();
        });
        receiver = std::make_shared<Receiver>();
        Wire(engine, receiver);
        // Run reports success as 1. The broker is then awaited so that sessions opened by a test
        // reach an engine that is already listening.
        ASSERT_EQ(engine->Run(), 1);
        ASSERT_TRUE(broker.WaitReady());
    }
    void TearDown() override
    {
        // The fixture may not hold the last reference, because a library thread can hold it too.
        // The deleter's flag, not this reset, marks the moment the destructor has finished.
        engine.reset();
        std::unique_lock lock(endMutex);
        EXPECT_TRUE(endCv.wait_for(lock, 10s, [this] { return ended; })) << "the engine never ended";
        lock.unlock();
        // Unwire only runs once the engine has ended, so no engine callback can still reach the
        // receiver.
        Unwire();
    }

    // Session opened, LISTEN seen, peer connected and handed over: returns the client's handle.
    VT_HANDLE Connect(Connection& peer, ListenInfo* at = nullptr, const char* guid = kGuid)
    {
        // Blocks until the broker sees a LISTEN for this GUID; without one, the test fails here
        // and nullptr is returned.
        auto listen = broker.WaitListen(guid);
        EXPECT_TRUE(listen);
        if (!listen)
            return nullptr;
        EXPECT_EQ(listen->port, 25004u);
        if (at)
            *at = *listen;
        // Counting first makes the wait target this peer's handover. In the broken-connection test
        // the count starts at 0, so the first call waits for handover 1, and a second connection
        // through this path would wait for handover 2.
        size_t before = receiver->StartedCount();
        EXPECT_TRUE(peer.Connect(*listen));
        return receiver->WaitStarted(before + 1);
    }

    CapturingLogger log;
    std::mutex endMutex;
    std::condition_variable endCv;
    bool ended = false;
    Broker broker;
    const VantlerApi* api = nullptr;
    std::shared_ptr<CNetworkEngine> engine;
    std::shared_ptr<Receiver> receiver;
};

TEST_F(EngineOnLoopback, SessionListensAcceptsHandsOverAndClosesAtItsEnd)
{
    broker.OpenSession(kGuid, 5, "user", "maria", "CORP");
    Connection peer;
    VT_HANDLE c = Connect(peer);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(receiver->started[0].first, kGuid);
    auto listens = engine->ListeningHandles();
    ASSERT_EQ(listens.size(), 1u);
    // Exactly one listener exists, and the only connection under it is the handle given to the
    // receiver.
    EXPECT_EQ(engine->Connections(reinterpret_cast<VT_HANDLE>(*listens.begin())), std::set<uintptr_t>{uintptr_t(c)});
    // The stream handed over is the peer's.
    ASSERT_TRUE(peer.Send(9, 0, {1, 2, 3, 4}));
    // A 13-byte read takes the whole packet; its last byte must be the last sent byte, 4, which
    // proves the data came from this peer.
    uint8_t packet[13];
    uint32_t n = sizeof packet;
    ASSERT_TRUE(api->VtReadData(c, packet, &n, 5000));
    EXPECT_EQ(packet[12], 4);
    EXPECT_TRUE(log.Has("(271)VT notification: Session opened (GUID: 01234567-89ab-cdef-0123-456789abcdef): Id:5, "
                        "Type:0, CORP/maria ]"));

    broker.CloseSession(kGuid);
    // Ending the session must close the listener on port 25004, drop the peer, and report c as
    // closed to the receiver.
    EXPECT_TRUE(broker.WaitLine(std::string("LISTEN_CLOSED ") + kGuid + " 25004"));
    EXPECT_TRUE(peer.ExpectClosed());
    EXPECT_TRUE(receiver->WaitClosed(c));
    EXPECT_TRUE(engine->ListeningHandles().empty());
}

TEST_F(EngineOnLoopback, WrongTokenIsRefusedAndNothingIsHandedOver)
{
    broker.OpenSession(kGuid, 5, "user", "maria", "CORP");
    auto listen = broker.WaitListen(kGuid);
    ASSERT_TRUE(listen);
    auto wrong = listen->token;
    // Flipping every bit of the first byte gives a token that always differs from the real one.
    wrong[0] ^= 0xff;
    Connection impostor;
    ASSERT_TRUE(impostor.Connect(*listen, wrong));
    EXPECT_TRUE(impostor.ExpectClosed());
    EXPECT_EQ(receiver->StartedCount(), 0u);
}

TEST_F(EngineOnLoopback, BrokenConnectionIsCleanedUpAndTheSessionStillServes)
{
    broker.OpenSession(kGuid, 5, "user", "maria", "CORP");
    Connection peer;
    ListenInfo at;
    VT_HANDLE c = Connect(peer, &at);
    ASSERT_NE(c, nullptr);
    peer.Reset();
    EXPECT_TRUE(receiver->WaitClosed(c));
    // The session keeps its single listener after the broken connection, so the first listening
    // handle is the one c belonged to.
    VT_HANDLE listen = reinterpret_cast<VT_HANDLE>(*engine->ListeningHandles().begin());
    EXPECT_TRUE(Eventually([&] { return engine->Connections(listen).empty(); }));
    EXPECT_TRUE(log.Has("Broken connection: "));

    Connection again;
    ASSERT_TRUE(again.Connect(at));
    // The reconnect to the same LISTEN info counts as the second handover overall and must get a
    // new handle.
    VT_HANDLE c2 = receiver->WaitStarted(2);
    ASSERT_NE(c2, nullptr);
    EXPECT_NE(c2, c);
}

TEST_F(EngineOnLoopback, ConnectionNobodyTakesIsClosedAndLogged)
{
    // Without a receiver, the engine has nowhere to hand the connection, so it logs the missing
    // class and closes the peer.
    Wire(engine, nullptr);
    broker.OpenSession(kGuid, 5, "user", "maria", "CORP");
    auto listen = broker.WaitListen(kGuid);
    ASSERT_TRUE(listen);
    Connection peer;
    ASSERT_TRUE(peer.Connect(*listen));
    EXPECT_TRUE(peer.ExpectClosed());
    EXPECT_TRUE(Eventually([&] { return log.Has("Class instance \"CClientEngine\" not found. Close connection"); }));
}

TEST_F(EngineOnLoopback, ServiceSessionIsIgnoredAndADuplicateOpenKeepsOneListener)
{
    // A session with id 0 of type service gets a log line and no LISTEN; NoLine watches for 200
    // ms.
    broker.OpenSession("fedcba98-7654-3210-0f1e-2d3c4b5a6978", 0, "service", "SYSTEM", "NT");
    EXPECT_TRUE(Eventually([&] { return log.Has("USER_CONNECT from Vantler session (0) service, ignored."); }));
    EXPECT_TRUE(broker.NoLine("LISTEN fedcba98-7654-3210-0f1e-2d3c4b5a6978", 200ms));

    broker.OpenSession(kGuid, 5, "user", "maria", "CORP");
    ASSERT_TRUE(broker.WaitListen(kGuid));
    // Opening the same GUID again is logged, emits no new LISTEN, and leaves the listener count at
    // one.
    broker.OpenSession(kGuid, 5, "user", "maria", "CORP");
    EXPECT_TRUE(Eventually([&] { return log.Has("Connection alreay exist."); }));
    EXPECT_TRUE(broker.NoLine(std::string("LISTEN ") + kGuid, 200ms));
    EXPECT_EQ(engine->ListeningHandles().size(), 1u);
}

TEST_F(EngineOnLoopback, FiftySessionsLeaveNoDescriptorOrThreadBehind)
{
    auto cycle = [&](int i) {
        char guid[40];
        // Eight hex digits give each cycle its own GUID, for example i = 10 gives
        // "0000000a-0000-0000-0000-000000000001", 36 characters plus the terminator, within 40.
        // Session ids 100 + i are distinct as well.
        std::snprintf(guid, sizeof guid, "%08x-0000-0000-0000-000000000001", i);
        broker.OpenSession(guid, uint32_t(100 + i), "user", "u", "D");
        Connection peer;
        VT_HANDLE c = Connect(peer, nullptr, guid);
        ASSERT_NE(c, nullptr);
        broker.CloseSession(guid);
        ASSERT_TRUE(peer.ExpectClosed());
        ASSERT_TRUE(receiver->WaitClosed(c));
    };
    // One cycle runs before the baseline, so descriptors and threads created on first use are
    // already counted in it.
    cycle(0);
    const int fds = Count("/proc/self/fd"), threads = Count("/proc/self/task");
    for (int i = 1; i <= 50; ++i)
        cycle(i);
    // Closes may finish on other threads, so the descriptor count is polled; the thread count is
    // checked once.
    EXPECT_TRUE(Eventually([&] { return Count("/proc/self/fd") == fds; })) << Count("/proc/self/fd") << " vs " << fds;
    EXPECT_EQ(Count("/proc/self/task"), threads);
    EXPECT_TRUE(engine->ListeningHandles().empty());
}

TEST_F(EngineOnLoopback, ReleasedOnALibraryThreadAndLaterCallsFailCleanly)
{
    // The callback's reference becomes the last one: the engine is destroyed on a library thread,
    // which cleans the library up from inside its own callback.
    std::weak_ptr<CNetworkEngine> weak = engine;
    // The hook drops the fixture's reference while StartInitConnection runs on a library thread,
    // which leaves the last reference with the library side.
    receiver->onStart = [this] { engine.reset(); };
    broker.OpenSession(kGuid, 5, "user", "maria", "CORP");
    Connection peer;
    VT_HANDLE c = Connect(peer);
    ASSERT_NE(c, nullptr);
    // Both conditions are required: the deleter has run, and the destructor has logged its end.
    EXPECT_TRUE(Eventually([&] { return weak.expired() && log.Has("(50)[~] destructor end."); }));
    EXPECT_TRUE(peer.ExpectClosed());
    // A protocol client still holding the handle: the table stays valid, the calls just fail.
    uint8_t b[9] = {};
    uint32_t n = sizeof b;
    // errno is cleared first, so the EBADF checked below must come from VtWriteData itself.
    errno = 0;
    EXPECT_FALSE(api->VtWriteData(c, b, &n, VT_INFINITE));
    EXPECT_EQ(errno, EBADF);
    n = sizeof b;
    EXPECT_FALSE(api->VtReadData(c, b, &n, VT_INFINITE));
    // The stale handle is closed as well; the test only requires the call to return.
    api->VtCloseConnection(c);
}

TEST_F(EngineOnLoopback, StopReleasesAReaderBlockedInTheLibrary)
{
    broker.OpenSession(kGuid, 5, "user", "maria", "CORP");
    Connection peer;
    VT_HANDLE c = Connect(peer);
    ASSERT_NE(c, nullptr);
    auto reader = std::async(std::launch::async, [&] {
        uint8_t b[9];
        uint32_t n = sizeof b;
        // errno is thread-local, so it is read here on the reader's own thread, right after the
        // failed call.
        return api->VtReadData(c, b, &n, VT_INFINITE) ? 0 : errno;
    });
    // The pause gives the reader time to block inside VtReadData before Stop; nothing guarantees
    // that it has.
    std::this_thread::sleep_for(100ms);
    engine->Stop();
    ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
    // Stop must wake the blocked reader within 5 s, and the reader must fail with ECONNABORTED.
    EXPECT_EQ(reader.get(), ECONNABORTED);
}

}  // namespace
