// The client engine against the private cupsd of the test services: queues added, refused, disabled and
// deleted reach its printer list and its clients through the printer watch, as the dialog wires them.
#include "ClientEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PhysPrinter.h"
#include "cups_fixture.h"
#include "platform/MessageLoop.h"
#include "platform/PrinterWatch.h"
#include "recording_logger.h"

namespace {

using namespace std::chrono_literals;
using CupsFixture::TempQueue;
using CupsFixture::WaitUntil;

// The CUPS enumerator, counted.
class CountingEnumerator : public PrinterEnumerator {
public:
    bool Enumerate(std::vector<ENUM_PRINTER>& printers) override {
        ++calls;
        return m_cups->Enumerate(printers);
    }
    std::atomic<int> calls{0};

private:
    std::shared_ptr<PrinterEnumerator> m_cups = PrinterEnumerator::Cups();
};

// A protocol client that records what it is told and can be held inside a call.
class RecordingClient : public IProtocolClient {
public:
    bool SendPrinter(bool plugged, const std::shared_ptr<CPhysPrinter>& printer) override {
        std::unique_lock lock(m_mutex);
        m_events.push_back(std::string(plugged ? "plugged " : "unplugged ") + printer->GetPrinterName());
        if (snapshot)
            m_snapshots.push_back(snapshot());
        if (!m_holdOn.empty() && printer->GetPrinterName().starts_with(m_holdOn)) {
            m_held = true;
            m_cv.notify_all();
            m_cv.wait(lock, [&] { return m_holdOn.empty(); });
        }
        return true;
    }
    // What snapshot gave at each call whose event starts with prefix.
    std::vector<std::pair<int, size_t>> SnapshotsOf(const std::string& prefix) {
        std::lock_guard lock(m_mutex);
        std::vector<std::pair<int, size_t>> out;
        for (size_t i = 0; i < m_events.size() && i < m_snapshots.size(); ++i)
            if (m_events[i].starts_with(prefix))
                out.push_back(m_snapshots[i]);
        return out;
    }
    // Taken at every call, inside the engine's update: set before the client is handed over.
    std::function<std::pair<int, size_t>()> snapshot;

    bool Saw(const std::string& event) {
        std::lock_guard lock(m_mutex);
        return std::find(m_events.begin(), m_events.end(), event) != m_events.end();
    }
    // Holds the first call about a printer whose name starts with prefix until Release.
    void HoldOn(const std::string& prefix) {
        std::lock_guard lock(m_mutex);
        m_holdOn = prefix;
        m_held = false;
    }
    bool WaitHeld() {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, 20s, [&] { return m_held; });
    }
    void Release() {
        std::lock_guard lock(m_mutex);
        m_holdOn.clear();
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_events;
    std::vector<std::pair<int, size_t>> m_snapshots;
    std::string m_holdOn;
    bool m_held = false;
};

struct CupsEngine : ::testing::Test {
    RecordingLogger log;
    platform::MessageLoop loop;
    std::thread loopThread;
    std::unique_ptr<platform::PrinterWatch> watch;
    std::shared_ptr<CountingEnumerator> enumerator = std::make_shared<CountingEnumerator>();
    std::shared_ptr<RecordingClient> client = std::make_shared<RecordingClient>();
    std::shared_ptr<CClientEngine> engine;
    std::atomic<int> queueChanges{0};
    std::atomic<int> polls{0};

    void SetUp() override {
        CClientEngine::Links links;
        links.enumerator = enumerator;
        engine = std::make_shared<CClientEngine>(links);
        // As the dialog does: a queue change is a device change, which asks for a new printer list.
        loop.SetHandler([this](const platform::Message& m) -> intptr_t {
            if (m.id == platform::kMsgDeviceChange) {
                if (m.device.deviceClass == "cups")
                    ++queueChanges;
                engine->SetPrinterListEvent();
            }
            return 0;
        });
        loopThread = std::thread([this] { loop.Run(); });
        ASSERT_TRUE(engine->Run(loop));
        client->snapshot = [this] {
            return std::make_pair(enumerator->calls.load(), log.CountContaining("UpdatePrinterList: (562)begin..."));
        };
        engine->AddClient(reinterpret_cast<VT_HANDLE>(1), client);
        watch = std::make_unique<platform::PrinterWatch>(loop, 150ms, [this] {
            ++polls;
            return platform::PrinterWatch::AskCups(2s);
        });
        watch->Start();
        // The first poll only records what is there; changes count from the second.
        ASSERT_TRUE(WaitUntil([&] { return polls.load() >= 2; }, 10s));
    }
    void TearDown() override {
        client->Release();
        watch->Stop();
        // The loop's handler uses the engine: it ends first.
        loop.Quit();
        loopThread.join();
        engine.reset();
    }
    bool Offered(const std::string& name) {
        std::vector<std::shared_ptr<CPhysPrinter>> available;
        engine->GetAvailablePrinters(available);
        return std::any_of(available.begin(), available.end(),
                           [&](const auto& p) { return p->GetPrinterName() == name; });
    }
};

TEST_F(CupsEngine, QueuesAddedRefusedDisabledAndDeletedReachTheListAndTheClients) {
    TempQueue added("EngineAdd");
    ASSERT_TRUE(WaitUntil([&] { return client->Saw("plugged " + added.Name()); }, 20s));
    ASSERT_NE(engine->GetPhysPrinterByName(added.Name()), nullptr);
    EXPECT_TRUE(Offered(added.Name()));

    // A queue that refuses jobs is not available: removed at the next enumeration and reported.
    TempQueue refused("EngineRefuse");
    ASSERT_TRUE(WaitUntil([&] { return client->Saw("plugged " + refused.Name()); }, 20s));
    ASSERT_EQ(CupsFixture::Run({"cupsreject", refused.Name()}), 0);
    engine->SetPrinterListEvent();
    ASSERT_TRUE(WaitUntil([&] { return client->Saw("unplugged " + refused.Name()); }, 20s));
    EXPECT_EQ(engine->GetPhysPrinterByName(refused.Name()), nullptr);
    EXPECT_EQ(log.CountContaining("Printer \"" + refused.Name() + "\" <Id = "), 1u);

    // A disabled queue stays in the list but is no longer offered once its own watch has seen it.
    ASSERT_EQ(CupsFixture::Run({"cupsdisable", added.Name()}), 0);
    ASSERT_TRUE(WaitUntil([&] { return !Offered(added.Name()); }, 20s));
    EXPECT_NE(engine->GetPhysPrinterByName(added.Name()), nullptr);
    ASSERT_EQ(CupsFixture::Run({"cupsenable", added.Name()}), 0);

    // A deleted queue goes away and is reported.
    added.Remove();
    ASSERT_TRUE(WaitUntil([&] { return client->Saw("unplugged " + added.Name()); }, 20s));
    EXPECT_EQ(engine->GetPhysPrinterByName(added.Name()), nullptr);
}

TEST_F(CupsEngine, TenQueueChangesInABurstCostOneEnumeration) {
    // Hold the change thread inside an update (telling the client about the gate queue) while the burst
    // happens, so that every signal of the burst finds it busy.
    client->HoldOn("EngineGate");
    TempQueue gate("EngineGate");
    ASSERT_TRUE(client->WaitHeld());

    const int changesBefore = queueChanges.load();
    std::vector<std::unique_ptr<TempQueue>> burst;
    for (int i = 0; i < 10; ++i) burst.push_back(std::make_unique<TempQueue>("EngineBurst"));
    ASSERT_TRUE(WaitUntil([&] { return queueChanges.load() >= changesBefore + 10; }, 20s));

    const int callsBefore = enumerator->calls.load();
    const size_t updatesBefore = log.CountContaining("UpdatePrinterList: (562)begin...");
    client->Release();
    ASSERT_TRUE(WaitUntil(
        [&] {
            return std::all_of(burst.begin(), burst.end(),
                               [&](const auto& q) { return engine->GetPhysPrinterByName(q->Name()) != nullptr; });
        },
        20s));
    // Every burst queue arrived in the first update after the hold. One enumeration covers the burst;
    // a change that comes while it runs (a late notice of the burst, or another test changing the same
    // server) adds one more round before that update, never one per change.
    const auto seen = client->SnapshotsOf("plugged EngineBurst");
    ASSERT_EQ(seen.size(), 10u);
    for (const auto& [calls, updates] : seen) {
        EXPECT_GE(calls, callsBefore + 1);
        EXPECT_LE(calls, callsBefore + 2);
        EXPECT_EQ(updates, updatesBefore + 1);
    }
}

}  // namespace
