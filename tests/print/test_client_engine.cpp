// The client engine over a fake enumerator, printers that are never opened on a spooler, fake protocol
// clients and a fake print manager that write into one journal.
#include "ClientEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "IqxException.h"
#include "PhysPrinter.h"
#include "cups_fixture.h"
#include "platform/MessageLoop.h"
#include "platform/SpoolerTypes.h"
#include "recording_logger.h"

namespace {

using namespace std::chrono_literals;

// Collects lines from the fake clients and print manager, which the engine may call from its own
// threads, hence the mutex; Take empties the list so each step checks only its own lines.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> lines;
    void Add(std::string line) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
    }
    std::vector<std::string> Take() {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }
};

class FakeEnumerator : public PrinterEnumerator {
public:
    // Counts every call and hands out the current list even when failing; failure comes only from
    // the fail flag.
    bool Enumerate(std::vector<ENUM_PRINTER>& printers) override {
        ++calls;
        std::lock_guard lock(mutex);
        printers = current;
        return !fail;
    }
    void Set(std::vector<ENUM_PRINTER> printers) {
        std::lock_guard lock(mutex);
        current = std::move(printers);
    }
    std::atomic<int> calls{0};
    std::atomic<bool> fail{false};

private:
    std::mutex mutex;
    std::vector<ENUM_PRINTER> current;
};

class FakeClient : public IProtocolClient {
public:
    FakeClient(std::string name, Journal& journal) : m_name(std::move(name)), m_journal(journal) {}
    bool SendPrinter(bool plugged, const std::shared_ptr<CPhysPrinter>& printer) override {
        // What the real client does: read the printer under its own lock, inside the client lock.
        (void)printer->GetAttributes();
        m_journal.Add(std::string(plugged ? "plugged " : "unplugged ") + printer->GetPrinterName() + " to " + m_name);
        return true;
    }

private:
    std::string m_name;
    Journal& m_journal;
};

class FakePrintManager : public IPrintManagerEvents {
public:
    explicit FakePrintManager(Journal& journal) : m_journal(journal) {}
    void OnPrinterRemoved(uint32_t id, const std::string& name) override {
        m_journal.Add("removed " + std::to_string(id) + " " + name);
    }
    void OnDisconnect(const std::shared_ptr<IProtocolClient>&) override { m_journal.Add("disconnect"); }

private:
    Journal& m_journal;
};

// A listing entry of name, empty second field, attributes and status; by default a local printer
// with status 0.
ENUM_PRINTER P(std::string name, uint32_t status = 0, uint32_t attributes = PRINTER_ATTRIBUTE_LOCAL) {
    return {std::move(name), "", attributes, status};
}

// Connections are plain numbers cast to handles; the fakes only compare and record them.
VT_HANDLE Conn(uintptr_t n) { return reinterpret_cast<VT_HANDLE>(n); }

struct EngineFixture : ::testing::Test {
    RecordingLogger log;
    Journal journal;
    std::shared_ptr<FakeEnumerator> enumerator = std::make_shared<FakeEnumerator>();
    std::shared_ptr<FakePrintManager> printManager = std::make_shared<FakePrintManager>(journal);
    std::set<std::string> failOpen;
    std::atomic<bool> exitSignaled{false};
    platform::MessageLoop window;

    // Printers are built with the listed name and attributes, opening fails for names in failOpen,
    // the print manager is the shared fake, and the default printer is always "A".
    CClientEngine::Links Links() {
        CClientEngine::Links links;
        links.enumerator = enumerator;
        links.createPrinter = [](uint32_t id, const ENUM_PRINTER& e) {
            return std::make_shared<CPhysPrinter>(id, e.PrinterName, e.Attributes);
        };
        links.openPrinter = [this](CPhysPrinter& p) { return !failOpen.count(p.GetPrinterName()); };
        links.printManager = [this] { return printManager; };
        links.exitSignaled = [this] { return exitSignaled.load(); };
        links.defaultPrinterName = [](std::string& name) {
            name = "A";
            return true;
        };
        return links;
    }
    std::shared_ptr<CClientEngine> Make() { return std::make_shared<CClientEngine>(Links()); }

    // Resetting the counter before each test makes ids predictable from 1.
    void SetUp() override { CClientEngine::SetNextIdForTesting(1); }
};

std::string NameOf(const std::shared_ptr<CPhysPrinter>& p) { return p ? p->GetPrinterName() : "<none>"; }

// Traced: A gets id 1, B (pending deletion) and C (not available) are skipped with no id, D gets
// 2, E gets 3 but fails to open and is dropped, F gets 4: three printers with a gap at 3.
TEST_F(EngineFixture, RunAddsTheAvailablePrintersInListOrder) {
    enumerator->Set({P("A"), P("B", PRINTER_STATUS_PENDING_DELETION), P("C", PRINTER_STATUS_NOT_AVAILABLE), P("D"),
                     P("E"), P("F", PRINTER_STATUS_OFFLINE)});
    failOpen = {"E"};
    auto engine = Make();
    ASSERT_TRUE(engine->Run(window));

    EXPECT_EQ(NameOf(engine->GetPhysPrinter(1)), "A");
    EXPECT_EQ(NameOf(engine->GetPhysPrinter(2)), "D");
    EXPECT_EQ(NameOf(engine->GetPhysPrinter(3)), "<none>");   // E took 3 and failed to open
    EXPECT_EQ(NameOf(engine->GetPhysPrinter(4)), "F");        // offline counts as available here
    EXPECT_EQ(engine->PrinterCountForTesting(), 3u);
    EXPECT_EQ(engine->GetDefaultPrinterName(), "A");
    EXPECT_EQ(log.CountContaining("CClientEngine::Run: (697)Add printer info: ID: 1, Name: \"A\""), 1u);
    EXPECT_EQ(log.CountContaining("CClientEngine::Run: (706)Open physical printer failed."), 1u);
    EXPECT_EQ(log.CountContaining("CClientEngine::IsPrinterAvailable: (935)Printer \"B\" is [not available]"), 1u);
    EXPECT_EQ(log.CountContaining("CClientEngine::IsPrinterAvailable: (930)Printer \"C\" not available."), 1u);
    EXPECT_EQ(log.CountContaining("CClientEngine::GetPhysPrinter: (840)Physical printer (ID: 3) not found"), 1u);
}

TEST_F(EngineFixture, RunWithoutPrintersOrWithAFailedEnumerationStillRuns) {
    {
        auto engine = Make();
        ASSERT_TRUE(engine->Run(window));
        EXPECT_EQ(engine->PrinterCountForTesting(), 0u);
    }
    // A failed enumeration is logged, and Run still returns true with an empty map.
    enumerator->fail = true;
    auto engine = Make();
    ASSERT_TRUE(engine->Run(window));
    EXPECT_EQ(log.CountContaining("CClientEngine::EnumPhysPrinters: (550)Enumerates available printers failed."), 1u);
    EXPECT_EQ(log.CountContaining("CClientEngine::Run: (717)EnumPhysPrinters() failed. Continue..."), 1u);
}

TEST_F(EngineFixture, RunStopsWhenTheApplicationEnds) {
    enumerator->Set({P("A")});
    // With the exit signal already raised, Run returns false before listing printers or starting
    // the change thread.
    exitSignaled = true;
    auto engine = Make();
    EXPECT_FALSE(engine->Run(window));
    EXPECT_EQ(engine->PrinterCountForTesting(), 0u);
    EXPECT_EQ(log.CountContaining("CClientEngine::Run: (692)Application terminates: skip Vantler initialization. End"), 1u);
    EXPECT_EQ(log.CountContaining("CClientEngine::ChangeDeviceThread: (434)begin..."), 0u);
}

TEST_F(EngineFixture, FailedDeviceRegistrationFailsRunButTheChangeThreadRuns) {
    auto links = Links();
    // Registration fails with EPERM, which the log shows as GLE=1; Run then fails, but the change
    // thread still picks up a later list change.
    links.registerNotification = [](platform::MessageLoop&) {
        errno = EPERM;
        return std::unique_ptr<platform::DeviceNotification>();
    };
    auto engine = std::make_shared<CClientEngine>(links);
    EXPECT_FALSE(engine->Run(window));
    EXPECT_EQ(log.CountContaining("ClassGuid: [ALL]. GLE=1"), 1u);
    enumerator->Set({P("Late")});
    engine->SetPrinterListEvent();
    EXPECT_TRUE(CupsFixture::WaitUntil([&] { return engine->GetPhysPrinterByName("Late") != nullptr; }, 5s));
}

TEST_F(EngineFixture, TheWindowsLoopMayEndBeforeALateLastHolderOfTheEngine) {
    // The dialog lets go of the window's notifications, then its loop ends; a channel or printer
    // callback that still holds the engine drops it later: nothing may reach the gone loop.
    std::shared_ptr<CClientEngine> late;
    {
        // Heap-owned so the loop can be destroyed while late still holds the engine.
        auto shortLived = std::make_unique<platform::MessageLoop>();
        auto engine = Make();
        ASSERT_TRUE(engine->Run(*shortLived));
        late = engine;
        engine->ReleaseWindow();
        engine->ReleaseWindow();   // twice is harmless
        engine.reset();
        // The loop is gone before the last engine reference drops below; the destructor must still
        // reach its end line.
        shortLived.reset();
    }
    late.reset();
    EXPECT_EQ(log.CountContaining("CClientEngine::~CClientEngine: (92)[~] destructor end."), 1u);
}

TEST_F(EngineFixture, AnUpdateThatThrowsSendsNothingAndEndsTheChangeThread) {
    struct Case {
        const char* what;
        std::function<void()> raise;
        const char* line;
    } cases[] = {
        {"own exception", [] { throw iqxlib::CIqxException(8, "PhysPrinter", 61, "no memory"); },
         "CClientEngine::UpdatePrinterList: (634)Exception => Error (8), Module: \"PhysPrinter\" (61). no memory"},
        {"standard exception", [] { throw std::runtime_error("printer record broke"); },
         "CClientEngine::UpdatePrinterList: (642)Exception => Descr: \"printer record broke\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        journal.Take();
        enumerator->Set({P("A")});
        auto links = Links();
        auto create = links.createPrinter;
        // Wraps the normal factory so only the printer named "Bad" throws.
        links.createPrinter = [&c, create](uint32_t id, const ENUM_PRINTER& e) {
            if (e.PrinterName == "Bad")
                c.raise();
            return create(id, e);
        };
        auto engine = std::make_shared<CClientEngine>(links);
        ASSERT_TRUE(engine->Run(window));
        engine->AddClient(Conn(0x10), std::make_shared<FakeClient>("c1", journal));
        enumerator->Set({P("Bad"), P("New")});   // A goes, Bad throws before New is made
        engine->SetPrinterListEvent();
        // Each kind of exception gets its own line: the own exception with code, module, line and
        // text, the standard one with its description only.
        ASSERT_TRUE(CupsFixture::WaitUntil([&] { return log.CountContaining(c.line) == 1; }, 5s));
        EXPECT_TRUE(CupsFixture::WaitUntil(
            [&] { return log.CountContaining("CClientEngine::ChangeDeviceThread: (465)UpdatePrinterList() failed") >= 1; }, 5s));
        // After the failed update the change thread ends with result 0.
        EXPECT_TRUE(CupsFixture::WaitUntil([&] { return log.CountContaining("ChangeDeviceThread: (491)end. Res = 0") >= 1; }, 5s));
        EXPECT_EQ(engine->GetPhysPrinterByName("New"), nullptr);
        // The removal happened, but no client hears of it: nothing is sent after a failed update.
        for (const auto& line : journal.Take())
            EXPECT_EQ(line.find(" to c1"), std::string::npos) << line;
        engine.reset();
    }
}

TEST_F(EngineFixture, UpdatesReachThePrintManagerAndEveryClientInOrder) {
    enumerator->Set({P("A"), P("B")});
    auto engine = Make();
    ASSERT_TRUE(engine->Run(window));
    // c2 is added first, yet every expected journal lists c1 (0x10) before c2 (0x20).
    engine->AddClient(Conn(0x20), std::make_shared<FakeClient>("c2", journal));
    engine->AddClient(Conn(0x10), std::make_shared<FakeClient>("c1", journal));

    struct Step {
        const char* what;
        std::vector<ENUM_PRINTER> list;
        std::vector<std::string> journal;
        std::vector<std::string> names;   // the map afterwards, in identifier order
    };
    // Ids traced: A=1, B=2; X is pending and never gets one, so Case=3, case=4, New=5. Within one
    // update the print manager hears of the removal first, then clients get the arrival before the
    // removal.
    const Step steps[] = {
        {"nothing changed", {P("A"), P("B")}, {}, {"A", "B"}},
        {"A went away", {P("B")}, {"removed 1 A", "unplugged A to c1", "unplugged A to c2"}, {"B"}},
        {"B pending deletion, X new but pending",
         {P("X", PRINTER_STATUS_PENDING_DELETION), P("B", PRINTER_STATUS_PENDING_DELETION)},
         {"removed 2 B", "unplugged B to c1", "unplugged B to c2"},
         {}},
        {"names differing in case are two printers",
         {P("Case"), P("case")},
         {"plugged Case to c1", "plugged Case to c2", "plugged case to c1", "plugged case to c2"},
         {"Case", "case"}},
        {"a new printer and a removal in one update",
         {P("case"), P("New")},
         {"removed 3 Case", "plugged New to c1", "plugged New to c2", "unplugged Case to c1", "unplugged Case to c2"},
         {"case", "New"}},
        {"a printer that fails to open is left out", {P("case"), P("New"), P("Broken")}, {}, {"case", "New"}},
    };
    // Only the last step lists Broken, which is left out and adds no journal line.
    failOpen = {"Broken"};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        std::vector<ENUM_PRINTER> list = step.list;
        ASSERT_TRUE(engine->UpdatePrinterList(list));
        EXPECT_EQ(journal.Take(), step.journal);
        std::vector<std::shared_ptr<CPhysPrinter>> available;
        engine->GetAvailablePrinters(available);
        std::vector<std::string> names;
        for (const auto& p : available) names.push_back(p->GetPrinterName());
        EXPECT_EQ(names, step.names);
    }
    EXPECT_EQ(log.CountContaining("(578)Printer \"B\" <Id = 2> is pending deletion."), 1u);
    EXPECT_EQ(log.CountContaining("(618)New printer arrival: ID: 4, Name: \"case\""), 1u);
    // Lookup by name is exact: "case" finds id 4 and "CASE" finds nothing; an empty name is
    // refused with its own log line.
    EXPECT_EQ(NameOf(engine->GetPhysPrinterByName("case")), "case");
    EXPECT_EQ(engine->GetPhysPrinterByName("case")->GetPrinterId(), 4u);
    EXPECT_EQ(NameOf(engine->GetPhysPrinterByName("CASE")), "<none>");
    EXPECT_EQ(NameOf(engine->GetPhysPrinterByName("")), "<none>");
    EXPECT_EQ(log.CountContaining("(870)Invalid parameter: printer name is empty."), 1u);

    // Telling the clients about one printer goes to each of them; an unknown id goes nowhere.
    engine->SendPrinterToClients(4, false);
    // Id 4 reaches each client in turn; the unknown id 99 sends nothing.
    engine->SendPrinterToClients(99, true);
    EXPECT_EQ(journal.Take(), (std::vector<std::string>{"unplugged case to c1", "unplugged case to c2"}));
}

TEST_F(EngineFixture, OfflineAndWorkOfflinePrintersStayInTheMapButAreNotOffered) {
    // Off has PRINTER_ATTRIBUTE_WORK_OFFLINE: it stays in the map, so the count is 2, but
    // GetAvailablePrinters leaves it out.
    enumerator->Set({P("On"), P("Off", 0, PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_WORK_OFFLINE)});
    auto engine = Make();
    ASSERT_TRUE(engine->Run(window));
    EXPECT_EQ(engine->PrinterCountForTesting(), 2u);
    std::vector<std::shared_ptr<CPhysPrinter>> available;
    engine->GetAvailablePrinters(available);
    ASSERT_EQ(available.size(), 1u);
    EXPECT_EQ(available[0]->GetPrinterName(), "On");
    EXPECT_NE(engine->GetPhysPrinterByName("Off"), nullptr);
}

TEST_F(EngineFixture, ABurstOfSignalsCostsOneEnumerationAndOneUpdate) {
    enumerator->Set({P("A")});
    auto engine = Make();
    // Ten signals before Run collapse: Run lists once itself, and the pending signal costs one
    // more listing and one update.
    for (int i = 0; i < 10; ++i) engine->SetPrinterListEvent();
    ASSERT_TRUE(engine->Run(window));
    ASSERT_TRUE(CupsFixture::WaitUntil([&] { return log.CountContaining("UpdatePrinterList: (665)end.") == 1; }, 5s));
    std::this_thread::sleep_for(200ms);   // room for a second round, which must not come
    EXPECT_EQ(enumerator->calls.load(), 2);   // Run's listing and one for the burst
    EXPECT_EQ(log.CountContaining("UpdatePrinterList: (562)begin..."), 1u);

    // A further signal is a further round, even when nothing changed.
    engine->SetPrinterListEvent();
    // A later signal is a third listing and a second update; with no change and no clients the
    // journal stays empty.
    ASSERT_TRUE(CupsFixture::WaitUntil([&] { return log.CountContaining("UpdatePrinterList: (665)end.") == 2; }, 5s));
    EXPECT_EQ(enumerator->calls.load(), 3);
    EXPECT_TRUE(journal.Take().empty());
}

TEST_F(EngineFixture, IdentifiersWrapAfterTheLastOne) {
    // Starting one below the top: A gets 0xFFFFFFFE, B 0xFFFFFFFF, C wraps to 0 and the overflow
    // is logged once.
    CClientEngine::SetNextIdForTesting(0xFFFFFFFEu);
    enumerator->Set({P("A"), P("B"), P("C")});
    auto engine = Make();
    ASSERT_TRUE(engine->Run(window));
    EXPECT_EQ(NameOf(engine->GetPhysPrinter(0xFFFFFFFEu)), "A");
    EXPECT_EQ(NameOf(engine->GetPhysPrinter(0xFFFFFFFFu)), "B");
    EXPECT_EQ(NameOf(engine->GetPhysPrinter(0)), "C");
    EXPECT_EQ(log.CountContaining("CClientEngine::GetNextId: (99)Unique identifier counter overflow occurred"), 1u);
}

TEST_F(EngineFixture, ClosingAClientRunsOnTheCleanupGroup) {
    auto engine = Make();
    ASSERT_TRUE(engine->Run(window));
    engine->AddClient(Conn(0x10), std::make_shared<FakeClient>("c1", journal));
    engine->AddClient(Conn(0x20), std::make_shared<FakeClient>("c2", journal));
    // Closing runs later on the cleanup group, so the client leaves GetClient only after that,
    // which the wait below allows for.
    engine->CloseRdpClient("g", Conn(0x10));
    engine->CloseRdpClient("g", Conn(0x30));   // no client there: nothing for the print manager
    ASSERT_TRUE(CupsFixture::WaitUntil([&] { return engine->GetClient(Conn(0x10)) == nullptr; }, 5s));
    engine.reset();   // waits for the clean-up group
    // Only the one existing client produces a disconnect.
    EXPECT_EQ(journal.Take(), std::vector<std::string>{"disconnect"});
    EXPECT_EQ(log.CountContaining("(358)[Session: g, Conn: 0x0000000000000010] Start closing at the cleanup group... "), 1u);
    EXPECT_EQ(log.CountContaining("(77)Start waiting for all clients to close: 1..."), 1u);
}

TEST_F(EngineFixture, HandshakesHandOverTheirClientAndFailuresCloseTheConnection) {
    std::mutex closedLock;
    std::vector<uintptr_t> closed;
    std::promise<void> blockedStarted;
    auto links = Links();
    // Connection 1 registers a client and succeeds, 2 fails with a version error, 3 blocks until
    // its token is canceled and then returns no result.
    links.handshake = [&](CClientEngine& engine, const std::string&, VT_HANDLE c,
                          const iqxlib::CancellationToken& token) -> std::optional<uint32_t> {
        if (c == Conn(1)) {
            engine.AddClient(c, std::make_shared<FakeClient>("h1", journal));
            return netError_Success;
        }
        if (c == Conn(2)) return netError_IncompatibleVersion;
        // Connection 3 waits for its cancellation.
        std::promise<void> canceled;
        // The cancellation callback releases the wait below; canceled lives until this function
        // returns.
        token.Register([&] { canceled.set_value(); });
        blockedStarted.set_value();
        canceled.get_future().wait();
        return std::nullopt;
    };
    links.closeConnection = [&](VT_HANDLE c) {
        std::lock_guard lock(closedLock);
        closed.push_back(reinterpret_cast<uintptr_t>(c));
    };
    auto engine = std::make_shared<CClientEngine>(links);
    ASSERT_TRUE(engine->StartInitConnection("g", Conn(1)));
    ASSERT_TRUE(engine->StartInitConnection("g", Conn(2)));
    ASSERT_TRUE(engine->StartInitConnection("g", Conn(3)));
    ASSERT_EQ(blockedStarted.get_future().wait_for(5s), std::future_status::ready);
    // Waits for two of these log lines while connection 3 is still blocked.
    ASSERT_TRUE(CupsFixture::WaitUntil([&] { return log.CountContaining("Negotiation task canceled.") == 2; }, 5s));
    EXPECT_NE(engine->GetClient(Conn(1)), nullptr);
    engine.reset();   // cancels and waits for the handshake of connection 3
    // Only the failed handshake's connection goes through the close hook; the successful one keeps
    // its client.
    EXPECT_EQ(closed, std::vector<uintptr_t>{2});
    EXPECT_EQ(log.CountContaining("(65)Wait for negotiation task: hConn = 0x0000000000000003"), 1u);
}

// Closing a printer waits for its change callback, and the callback may be asking the engine for a
// printer: the engine must let go of its map before a printer it dropped is closed.
TEST_F(EngineFixture, DroppedPrintersAreClosedOutsideTheMapLock) {
    std::atomic<CClientEngine*> current{nullptr};
    std::atomic<int> closedInTime{0}, closes{0};
    auto links = Links();
    links.createPrinter = [&](uint32_t id, const ENUM_PRINTER& e) {
        return std::shared_ptr<CPhysPrinter>(new CPhysPrinter(id, e.PrinterName, e.Attributes), [&](CPhysPrinter* p) {
            // The "callback" runs on another thread and looks a printer up; the close waits for it, for
            // a bounded time (a close under the map lock would wait for ever).
            auto done = std::make_shared<std::promise<void>>();
            auto finished = done->get_future();
            std::thread([&current, done] {
                if (CClientEngine* engine = current.load())
                    (void)engine->GetPhysPrinter(1);
                done->set_value();
            }).detach();
            // A close counts as in time only if the lookup finished within 5 s; closes counts
            // every deleter run.
            closedInTime += finished.wait_for(5s) == std::future_status::ready;
            ++closes;
            delete p;
        });
    };
    enumerator->Set({P("A"), P("B")});
    auto engine = std::make_shared<CClientEngine>(links);
    // Set before Run so the lookup thread can reach the engine when a printer is deleted.
    current = engine.get();
    ASSERT_TRUE(engine->Run(window));
    std::vector<ENUM_PRINTER> list{P("B")};
    // A is deleted during the update itself; B only when the engine goes.
    ASSERT_TRUE(engine->UpdatePrinterList(list));   // A leaves
    EXPECT_EQ(closes.load(), 1);
    engine.reset();   // B leaves with the engine
    EXPECT_EQ(closes.load(), 2);
    EXPECT_EQ(closedInTime.load(), 2);
}

// Readers and writers of the printer map at once; run under ThreadSanitizer to check the locking.
TEST_F(EngineFixture, ConcurrentUpdatesAndReads) {
    auto engine = Make();
    enumerator->Set({P("A"), P("B")});
    ASSERT_TRUE(engine->Run(window));
    engine->AddClient(Conn(1), std::make_shared<FakeClient>("c1", journal));

    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    // Four readers: odd ones look up A, which every other list drops, even ones C; each sends its
    // own id 1..4, plugged for even r.
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&, r] {
            while (!stop) {
                std::vector<std::shared_ptr<CPhysPrinter>> available;
                engine->GetAvailablePrinters(available);
                for (const auto& p : available) (void)p->GetStatus();
                (void)engine->GetPhysPrinterByName(r % 2 ? "A" : "C");
                engine->SendPrinterToClients(uint32_t(r + 1), r % 2 == 0);
                (void)engine->GetDefaultPrinterName();
            }
        });
    }
    std::thread clients([&] {
        // Cycles connections 2 to 6, adding and closing a client each round, and empties the
        // journal so it does not grow.
        for (uintptr_t i = 2; !stop; ++i) {
            engine->AddClient(Conn(i % 5 + 2), std::make_shared<FakeClient>("cx", journal));
            engine->CloseRdpClient("g", Conn(i % 5 + 2));
            journal.Take();
        }
    });
    for (int i = 0; i < 200; ++i) {
        // Alternating A,C and B,C makes each update add one printer and remove another.
        enumerator->Set(i % 2 ? std::vector<ENUM_PRINTER>{P("A"), P("C")} : std::vector<ENUM_PRINTER>{P("B"), P("C")});
        engine->SetPrinterListEvent();
        engine->SetDefaultPrinterName();
        std::this_thread::sleep_for(1ms);
    }
    stop = true;
    for (auto& t : readers) t.join();
    clients.join();
    engine.reset();
    // No update may fail under the concurrent readers and clients.
    EXPECT_EQ(log.CountContaining("UpdatePrinterList() failed"), 0u);
}

}  // namespace
