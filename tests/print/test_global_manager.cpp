// The global manager: logger bring-up and start line, engine creation and release orders, the
// accessors' lifetime rules, with recording fake engines.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BuildDate.h"
#include "GlobalManager.h"
#include "IqxException.h"
#include "QxLogger.h"
#include "log_test_support.h"

using namespace std::chrono_literals;

namespace {

// What the fakes did, in order.
struct Journal {
    // The fakes are created and destroyed on several threads (reader threads, a holder thread and
    // the test's own), so both Add and Get take this lock.
    std::mutex mutex;
    std::vector<std::string> events;
    void Add(std::string e)
    {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
    }
    // Returns a copy taken under the lock, so a test can compare it while other threads may still
    // be adding events.
    std::vector<std::string> Get()
    {
        std::lock_guard lock(mutex);
        return events;
    }
};

// Records "+name" when built and "~name" when destroyed into the shared journal, so a test reads
// creation and release order from the journal alone.
struct FakeEngine {
    FakeEngine(Journal& j, std::string n) : journal(j), name(std::move(n)) { journal.Add("+" + name); }
    // onEnd runs before alive is cleared and before "~name" is added, so a test can see global
    // state, such as the logger pointer, while the engine is still ending.
    ~FakeEngine()
    {
        if (onEnd)
            onEnd();
        alive.store(false);
        journal.Add("~" + name);
    }
    Journal& journal;
    std::string name;
    // Atomic because reader threads read it while another thread may be running the destructor.
    std::atomic<bool> alive{true};
    std::function<void()> onEnd;
};

// The engine classes are opaque to the manager: a fake stands in for one through an aliasing
// shared reference, which shares the fake's ownership and lifetime.
template <class T>
std::shared_ptr<T> AsEngine(const std::shared_ptr<FakeEngine>& fake)
{
    // The aliasing constructor shares fake's control block: the result keeps the FakeEngine alive
    // and runs its destructor when the last copy goes, while get() yields the fake's own address
    // under type T, which FakeOf casts back.
    return std::shared_ptr<T>(fake, reinterpret_cast<T*>(fake.get()));
}
template <class T>
FakeEngine* FakeOf(const std::shared_ptr<T>& engine)
{
    // An empty engine pointer gives nullptr here, which callers check before touching alive or
    // name.
    return reinterpret_cast<FakeEngine*>(engine.get());
}

// Chooses which factory throws: NetworkIqx throws the library's exception, NetworkStd and
// ClientStd a std::runtime_error.
enum class Fail { None, NetworkIqx, NetworkStd, ClientStd };

// Every factory call makes a new fake bound to j by reference, so the journal must outlive the
// manager and every engine it handed out. If storageSeenByManager is given, it receives the store
// passed to the print manager factory, letting a test compare it with GetFileStorage.
EngineFactory Fakes(Journal& j, Fail fail = Fail::None, std::shared_ptr<CFileStorage>* storageSeenByManager = nullptr)
{
    EngineFactory f;
    f.fileStorage = [&j] { return AsEngine<CFileStorage>(std::make_shared<FakeEngine>(j, "store")); };
    f.printManager = [&j, storageSeenByManager](const std::shared_ptr<CFileStorage>& store) {
        if (storageSeenByManager)
            *storageSeenByManager = store;
        return AsEngine<CPrintManager>(std::make_shared<FakeEngine>(j, "manager"));
    };
    f.clientEngine = [&j, fail] {
        if (fail == Fail::ClientStd)
            throw std::runtime_error("client broken");
        return AsEngine<CClientEngine>(std::make_shared<FakeEngine>(j, "client"));
    };
    f.networkEngine = [&j, fail]() -> std::shared_ptr<CNetworkEngine> {
        if (fail == Fail::NetworkIqx)
            throw iqxlib::CIqxException(2, "NetworkEngine", 57, "library missing");
        if (fail == Fail::NetworkStd)
            throw std::runtime_error("no library");
        return AsEngine<CNetworkEngine>(std::make_shared<FakeEngine>(j, "network"));
    };
    return f;
}

class GlobalManagerTest : public ::testing::Test {
protected:
    // Points the logs and the config file into this fixture's temporary folder, so each test reads
    // only its own log.
    CGlobalManager::Options Opts(EngineFactory factory)
    {
        CGlobalManager::Options o;
        o.logDirectory = dir.path() + "/logs/";
        o.configPath = dir / "docrelay.ini";
        o.factory = std::move(factory);
        return o;
    }
    // The text of this process's user log, once the writer has written something containing part.
    std::string LogContaining(const std::string& part)
    {
        std::string text;
        // Polls for up to 5s because lines reach the file asynchronously; text keeps the last file
        // read even when part never shows up, so a failing assertion prints what was logged.
        WaitUntil(
            [&] {
                for (const auto& name : ListNames(dir.path() + "/logs"))
                    if (name.find("-docrelay-") != std::string::npos) {
                        text = ReadLog(dir.path() + "/logs/" + name);
                        if (text.find(part) != std::string::npos)
                            return true;
                    }
                return false;
            },
            5s);
        return text;
    }
    TempDir dir;
    Journal journal;
};

}  // namespace

TEST_F(GlobalManagerTest, StartLineOpensTheLogAndTeardownClearsTheInstance)
{
    {
        // An empty factory: this test only checks logger bring-up and teardown and never calls
        // Create.
        CGlobalManager gm(Opts({}));
        EXPECT_EQ(CGlobalManager::Instance(), &gm);
        EXPECT_EQ(g_pQxLogger.load(), gm.GetLogger().get());
        const std::string text = LogContaining("Start service");
        // An empty line, the header, then the start line first of all.
        const size_t header = text.find(std::string("[SERVICE]: Build ") + DocrelayBuildDate() + ". ");
        ASSERT_NE(header, std::string::npos) << text;
        // The log file begins with "\r\n", the empty line before the header.
        EXPECT_EQ(text.substr(0, 2), "\r\n");
        // lineStart is the start of the line after the header; first runs from there to the next
        // "\r\n".
        const size_t lineStart = text.find("\r\n", header) + 2;
        const std::string first = text.substr(lineStart, text.find("\r\n", lineStart) - lineStart);
        EXPECT_NE(first.find(std::string("[SERVICE]: Start service ") + DocrelayBuildDate() + ". Version program 0x10702"), std::string::npos)
            << first;
    }
    // Leaving the scope destroys the manager, which must reset both the instance pointer and the
    // global logger pointer.
    EXPECT_EQ(CGlobalManager::Instance(), nullptr);
    EXPECT_EQ(g_pQxLogger.load(), nullptr);
}

TEST_F(GlobalManagerTest, SecondManagerIsRefused)
{
    CGlobalManager gm(Opts({}));
    try {
        // Construction throws while another manager exists; the module and line checked are those
        // carried by the thrown exception, and the first manager stays registered.
        CGlobalManager second(Opts({}));
        FAIL() << "a second manager was built";
    } catch (const iqxlib::CIqxException& e) {
        EXPECT_EQ(e.Module(), "GlobalManager.cpp");
        EXPECT_EQ(e.Line(), 34u);
    }
    EXPECT_EQ(CGlobalManager::Instance(), &gm);
    EXPECT_NE(LogContaining("(32)One instance: 0x").find("of this class has already been created."), std::string::npos);
}

TEST_F(GlobalManagerTest, CreateOnceAndReleaseInOrder)
{
    std::shared_ptr<CFileStorage> storeSeen;
    CGlobalManager gm(Opts(Fakes(journal, Fail::None, &storeSeen)));
    EXPECT_FALSE(gm.GetNetworkEngine());
    EXPECT_FALSE(gm.GetClientEngine());
    EXPECT_FALSE(gm.GetPrintManager());
    EXPECT_FALSE(gm.GetFileStorage());
    gm.Destroy();  // nothing created: nothing happens
    EXPECT_TRUE(journal.Get().empty());

    // The journal proves the creation order: store, then print manager, then client, then network.
    ASSERT_TRUE(gm.Create());
    EXPECT_TRUE(gm.IsCreated());
    EXPECT_EQ(storeSeen, gm.GetFileStorage());  // the print manager gets the store
    // Dropped here so storeSeen does not hold the store past Destroy, which would delay "~store"
    // and break the order checked below.
    storeSeen.reset();
    // A second Create returns true and adds nothing to the journal.
    ASSERT_TRUE(gm.Create());  // already there: creates nothing
    EXPECT_EQ(journal.Get(), (std::vector<std::string>{"+store", "+manager", "+client", "+network"}));
    {
        // These references are released at the block's closing brace, before Destroy, so Destroy
        // holds the last ones and the destructors run inside it.
        const auto network = gm.GetNetworkEngine();
        const auto client = gm.GetClientEngine();
        const auto manager = gm.GetPrintManager();
        const auto store = gm.GetFileStorage();
        for (FakeEngine* f : {FakeOf(network), FakeOf(client), FakeOf(manager), FakeOf(store)})
            ASSERT_TRUE(f && f->alive);
        EXPECT_EQ(FakeOf(network)->name, "network");
        EXPECT_EQ(FakeOf(store)->name, "store");
    }

    gm.Destroy();
    EXPECT_FALSE(gm.IsCreated());
    // Release runs in the reverse of creation order.
    EXPECT_EQ(journal.Get(), (std::vector<std::string>{"+store", "+manager", "+client", "+network", "~network",
                                                       "~client", "~manager", "~store"}));
    EXPECT_FALSE(gm.GetNetworkEngine());
    EXPECT_FALSE(gm.GetClientEngine());
    EXPECT_FALSE(gm.GetPrintManager());
    EXPECT_FALSE(gm.GetFileStorage());
    // A second Destroy adds no event: the count stays at 8.
    gm.Destroy();
    EXPECT_EQ(journal.Get().size(), 8u);
}

TEST_F(GlobalManagerTest, EngineHeldByACallerOutlivesDestroyUntilReleased)
{
    CGlobalManager gm(Opts(Fakes(journal)));
    ASSERT_TRUE(gm.Create());
    // The caller's copy keeps the client's reference count above the manager's.
    auto client = gm.GetClientEngine();
    gm.Destroy();
    // Still alive through the caller's reference: the manager's owner is gone, the engine is not.
    EXPECT_TRUE(FakeOf(client)->alive);
    // The last entry is "~store" because every engine except the held client has ended; "~client"
    // comes only when the caller lets go.
    EXPECT_EQ(journal.Get().back(), "~store");
    client.reset();
    EXPECT_EQ(journal.Get().back(), "~client");
    EXPECT_FALSE(gm.GetClientEngine());
}

TEST_F(GlobalManagerTest, FailingConstructorLeavesStoreAndManager)
{
    // A network failure releases the client made just before it, hence "~client"; a client failure
    // stops before any client exists. In both, store and print manager stay until Destroy.
    struct Case {
        Fail fail;
        const char* logged;
        std::vector<std::string> events;
    } cases[] = {
        {Fail::NetworkIqx, "CGlobalManager::Create: (101)Exception => Error (2), Module: \"NetworkEngine\" (57). library missing",
         {"+store", "+manager", "+client", "~client"}},
        {Fail::NetworkStd, "CGlobalManager::Create: (107)Exception => Descr: \"no library\"",
         {"+store", "+manager", "+client", "~client"}},
        {Fail::ClientStd, "CGlobalManager::Create: (107)Exception => Descr: \"client broken\"", {"+store", "+manager"}},
    };
    for (const auto& c : cases) {
        // Each case gets its own journal and folder; gm, declared after them, is destroyed first,
        // so every engine ends before its journal goes.
        Journal j;
        {
            TempDir own;
            CGlobalManager::Options o;
            o.logDirectory = own.path() + "/";
            o.configPath = own / "docrelay.ini";
            o.factory = Fakes(j, c.fail);
            CGlobalManager gm(std::move(o));
            EXPECT_FALSE(gm.Create());
            EXPECT_FALSE(gm.IsCreated());
            EXPECT_EQ(j.Get(), c.events);
            EXPECT_FALSE(gm.GetClientEngine());
            EXPECT_FALSE(gm.GetNetworkEngine());
            EXPECT_TRUE(gm.GetFileStorage());
            EXPECT_TRUE(gm.GetPrintManager());
            gm.Destroy();
            EXPECT_FALSE(gm.GetFileStorage());
            EXPECT_FALSE(gm.GetPrintManager());
            EXPECT_EQ(j.Get().back(), "~store");
            std::string text;
            WaitUntil(
                [&] {
                    // Keeps the last matching file's text; the loop ends once the expected line
                    // appears or 5s pass.
                    for (const auto& name : ListNames(own.path()))
                        if (name.find("-docrelay-") != std::string::npos)
                            text = ReadLog(own.path() + "/" + name);
                    return text.find(c.logged) != std::string::npos;
                },
                5s);
            EXPECT_NE(text.find(std::string("[ERROR]:") ), std::string::npos);
            EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        }
    }
}

TEST_F(GlobalManagerTest, EnginesAbsentFromTheBuildLeaveTheAccessorsEmpty)
{
    // The network engine is part of the program; without the channel library it cannot be made,
    // Create gives up and leaves the accessors empty.
    setenv("DOCRELAY_VANTLER_LIB", "/nonexistent/libvantlerapi.so", 1);
    // The program's real factory, with the channel library pointed at a path that does not exist,
    // so the network engine cannot be made; the variable is unset again once Create has returned.
    CGlobalManager gm(Opts(EngineFactory::Program()));
    EXPECT_FALSE(gm.Create());
    unsetenv("DOCRELAY_VANTLER_LIB");
    EXPECT_FALSE(gm.GetNetworkEngine());
    EXPECT_FALSE(gm.GetClientEngine());
    gm.Destroy();
}

TEST_F(GlobalManagerTest, AccessorsDuringDestroyNeverYieldADestroyedEngine)
{
    // Fifty rounds repeat the race between readers and Destroy.
    for (int round = 0; round < 50; ++round) {
        Journal j;
        CGlobalManager gm(Opts(Fakes(j)));
        ASSERT_TRUE(gm.Create());
        // go releases all four readers together; done stops them once Destroy has returned.
        std::atomic<bool> go{false}, done{false};
        std::atomic<int> bad{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 4; ++t)
            readers.emplace_back([&] {
                while (!go.load()) {
                }
                while (!done.load()) {
                    // Each reference is held while its engine is looked at.
                    const auto network = gm.GetNetworkEngine();
                    const auto client = gm.GetClientEngine();
                    const auto manager = gm.GetPrintManager();
                    const auto store = gm.GetFileStorage();
                    // A non-null pointer whose fake has alive false would be an engine handed out
                    // after its destruction. A reader may also be the last owner, so some
                    // destructors run on reader threads.
                    for (FakeEngine* f : {FakeOf(network), FakeOf(client), FakeOf(manager), FakeOf(store)})
                        if (f != nullptr && !f->alive.load())
                            ++bad;
                }
            });
        go.store(true);
        // Gives the readers a moment to be inside their loops when Destroy starts.
        std::this_thread::sleep_for(1ms);
        gm.Destroy();
        done.store(true);
        for (auto& r : readers)
            r.join();
        EXPECT_EQ(bad.load(), 0);
        // Four creations and four destructions, whichever thread ran each destructor.
        EXPECT_EQ(j.Get().size(), 8u);  // every engine ended, whoever let go last
    }
}

// A library callback thread may hold the last reference to an engine when the program ends: the engine
// still ends while the logger is there, and its last lines reach the log.
TEST_F(GlobalManagerTest, EngineLetGoOnAnotherThreadEndsBeforeTheLogger)
{
    // Set inside onEnd to whether a global logger was installed when the engine ended.
    std::atomic<bool> loggerThere{false};
    std::thread holder;
    {
        EngineFactory f;
        f.networkEngine = [&]() -> std::shared_ptr<CNetworkEngine> {
            auto fake = std::make_shared<FakeEngine>(journal, "network");
            // onEnd captures loggerThere and journal by reference; both outlive the holder thread,
            // which is joined before the test returns.
            fake->onEnd = [&] {
                loggerThere = g_pQxLogger.load() != nullptr;
                IQxLogger::Printf(g_pQxLogger, 0, "fake network engine ended");
            };
            return AsEngine<CNetworkEngine>(fake);
        };
        CGlobalManager gm(Opts(std::move(f)));
        ASSERT_TRUE(gm.Create());
        // The holder thread owns a copy and drops it 300ms after gm has left scope at the closing
        // brace, so the engine's last owner is that thread; loggerThere is true only if the logger
        // is still installed when the destructor runs there.
        holder = std::thread([held = gm.GetNetworkEngine()]() mutable {
            std::this_thread::sleep_for(300ms);
            held.reset();
        });
    }
    // Joined before checking, so onEnd has already run.
    holder.join();
    EXPECT_TRUE(loggerThere.load());
    EXPECT_NE(LogContaining("fake network engine ended").find("fake network engine ended"), std::string::npos);
}
