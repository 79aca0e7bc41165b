// The print manager and the job watch with a stand-in for the printer (a print file whose start, pages and
// job ID the test controls), a recorded spooler and protocol client, and a real document store: queues per
// printer, one-page documents, stored server commands, start failures, disconnects, the destructor with
// documents in every state, a hand-over that never keeps its initiator alive; the job watch's echo
// suppression, statistic and final command.
#include "PrintManager.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "FileStorage.h"
#include "log_test_support.h"
#include "hooked_logger.h"
#include "page_image_fixtures.h"
#include "recording_logger.h"
#include "platform/SpoolerTypes.h"

using namespace std::chrono_literals;

namespace {

struct Sent {
    uint32_t docId, command;
    uint8_t status;
};

class FakeClient : public IDocumentInitiator, public IProtocolClient {
public:
    uint32_t GetNegotiatedFlags() const override { return 0; }
    bool IsConnected() override { return connected.load(); }
    void SetDisconnected() override { connected.store(false); }
    bool SendJobControl(uint32_t docId, uint32_t command, uint8_t status) override
    {
        std::lock_guard lock(mutex);
        commands.push_back({docId, command, status});
        return true;
    }
    bool SendPrintStatistic(uint32_t docId, uint32_t, uint32_t value) override
    {
        std::lock_guard lock(mutex);
        statistics.emplace_back(docId, value);
        return true;
    }
    bool SendPrinter(bool, const std::shared_ptr<CPhysPrinter>&) override { return true; }

    std::vector<Sent> Commands()
    {
        std::lock_guard lock(mutex);
        return commands;
    }
    std::vector<std::pair<uint32_t, uint32_t>> Statistics()
    {
        std::lock_guard lock(mutex);
        return statistics;
    }
    size_t Calls()
    {
        std::lock_guard lock(mutex);
        return commands.size() + statistics.size();
    }

    std::atomic<bool> connected{true};
    std::mutex mutex;
    std::vector<Sent> commands;
    std::vector<std::pair<uint32_t, uint32_t>> statistics;
};

// The spooler as the job watch sees it: a state per job, the commands in order.
class FakeSpooler : public IJobSpooler {
public:
    Read GetJobInfo(CPhysPrinter&, uint32_t jobId, std::optional<Spooler::JobInfo>& info) override
    {
        std::unique_lock lock(mutex);
        log.push_back("info " + std::to_string(jobId));
        if (hang > 0ms) {
            // A cupsd that does not answer: the request fails once its bound has passed.
            ++reading;
            answered.wait_for(lock, hang, [&] { return hang == 0ms; });
            --reading;
            return Read::Unanswered;
        }
        if (unreadable || refused.count(jobId))
            return Read::Failed;
        info = Spooler::JobInfo{};
        info->id = jobId;
        info->state = cancelled.count(jobId) ? 7 : 3;
        return Read::Read;
    }
    bool SetJobInfo(CPhysPrinter&, uint32_t jobId, uint32_t command, const std::string&) override
    {
        {
            std::lock_guard lock(mutex);
            log.push_back("command " + std::to_string(jobId) + " " + std::to_string(command));
            if (command == JOB_CONTROL_DELETE)
                cancelled.insert(jobId);
        }
        if (onCommand)
            onCommand(jobId, command);
        return true;
    }
    void Note(const std::string& what)
    {
        std::lock_guard lock(mutex);
        log.push_back(what);
    }
    std::vector<std::string> Log()
    {
        std::lock_guard lock(mutex);
        return log;
    }
    void Hang(std::chrono::milliseconds bound)
    {
        std::lock_guard lock(mutex);
        hang = bound;
        answered.notify_all();
    }
    int Reading()
    {
        std::lock_guard lock(mutex);
        return reading;
    }
    size_t Count(const std::string& what)
    {
        std::lock_guard lock(mutex);
        return static_cast<size_t>(std::count(log.begin(), log.end(), what));
    }
    bool unreadable = false;
    std::set<uint32_t> refused;   // jobs whose reading the spooler refuses at once
    std::chrono::milliseconds hang{0};
    int reading = 0;
    std::condition_variable answered;
    std::function<void(uint32_t jobId, uint32_t command)> onCommand;   // after the command is noted
    std::set<uint32_t> cancelled;
    std::mutex mutex;
    std::vector<std::string> log;
};

// Shared by the print files of one test: start order, gates that hold a printer's starts, results.
struct Stage {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<uint32_t> started;   // document IDs, in the order StartPrintDoc began
    std::set<std::string> held;      // printers whose starts wait
    std::map<uint32_t, PrintFileStatus> startResult;
    std::set<uint32_t> failingPages;   // documents whose later pages fail
    std::atomic<uint32_t> nextJob{100};
    std::atomic<int> filesReleased{0};
    std::shared_ptr<FakeSpooler> spooler;

    void Release(const std::string& printer)
    {
        std::lock_guard lock(mutex);
        held.erase(printer);
        cv.notify_all();
    }
    std::vector<uint32_t> Started()
    {
        std::lock_guard lock(mutex);
        return started;
    }
};

class FakePrintFile : public CPrintFile {
public:
    FakePrintFile(uint32_t docId, const PrintFileInfo& i, std::shared_ptr<CPhysPrinter> printer, Stage& stage)
        : CPrintFile(docId, i.EndDoc, i.Copies, printer, i.Initiator, 0, 0, 0, 0, 1, 1, i.Collate, i.IsFilePrinter, 0, 0),
          m_stage(stage), m_endDoc(i.EndDoc), m_name(printer->GetPrinterName()), m_copies(i.Copies), m_emulate(i.IsFilePrinter)
    {
    }
    ~FakePrintFile() override { ++m_stage.filesReleased; }
    PrintFileStatus StartPrintDoc(const std::shared_ptr<PAGE_BITMAP>&, uint32_t* jobId) override
    {
        std::unique_lock lock(m_stage.mutex);
        m_stage.started.push_back(GetDocumentId());
        m_stage.cv.wait_for(lock, 20s, [&] { return !m_stage.held.count(m_name); });
        auto r = m_stage.startResult.find(GetDocumentId());
        if (r != m_stage.startResult.end() && r->second != PrintFile_Success)
            return r->second;
        *jobId = m_stage.nextJob++;
        return PrintFile_Success;
    }
    PrintFileStatus PrintImage(const std::shared_ptr<PAGE_BITMAP>&, uint32_t* allPrinted) override
    {
        *allPrinted = 0;
        if (std::shared_ptr<CPrintJob> job = GetJob(); job && job->IsCanceled())
            return PrintFile_Canceled;
        {
            std::lock_guard lock(m_stage.mutex);
            if (m_pages > 0 && m_stage.failingPages.count(GetDocumentId()))
                return PrintFile_Fail;
        }
        m_stage.spooler->Note("page " + std::to_string(GetDocumentId()));
        m_pages += m_emulate ? m_copies : 1;
        if (IsAllPagesPrinted())
            *allPrinted = 1;
        return PrintFile_Success;
    }
    bool IsAllPagesPrinted() override
    {
        std::lock_guard lock(m_endDoc->mutex);
        return m_endDoc->TotalPages && m_pages == *m_endDoc->TotalPages * (m_emulate ? m_copies : 1);
    }
    uint32_t GetPagesPrinted() override { return m_pages; }

private:
    Stage& m_stage;
    std::shared_ptr<EVENT_ENDDOC> m_endDoc;
    std::string m_name;
    uint32_t m_copies;
    uint32_t m_emulate;
    std::atomic<uint32_t> m_pages{0};
};

// The manager's timings a test sets.
struct Timing {
    uint32_t recheckMs = 5000;
    uint32_t recheckPassMs = 5000;
    uint32_t silenceMs = 0;
};

class PrintManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        m_saved = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_RUNTIME_DIR", m_runtime.path().c_str(), 1);
        stage.spooler = spooler;
        store = std::make_shared<CFileStorage>();
        for (auto [id, name] : {std::pair<uint32_t, const char*>{1, "A"}, {2, "B"}})
            printersByName[name] = std::make_shared<CPhysPrinter>(id, name, 0);
        manager = MakeManager();
    }
    void TearDown() override
    {
        manager.reset();
        store.reset();
        if (m_saved)
            ::setenv("XDG_RUNTIME_DIR", m_saved->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::shared_ptr<CPrintManager> MakeManager(Timing t = {})
    {
        CPrintManager::Links l;
        l.jobRecheckMs = t.recheckMs;
        l.jobRecheckPassMs = t.recheckPassMs;
        l.documentSilenceMs = t.silenceMs;
        l.findPrinter = [this](const std::string& name, std::shared_ptr<CPhysPrinter>& printer) {
            auto it = printersByName.find(name);
            if (it == printersByName.end())
                return CPrintManager::Links::Lookup::NotFound;
            printer = it->second;
            return CPrintManager::Links::Lookup::Found;
        };
        l.makePrintFile = [this](uint32_t id, const PrintFileInfo& i, const std::shared_ptr<CPhysPrinter>& p) {
            return std::make_shared<FakePrintFile>(id, i, p, stage);
        };
        l.jobSpooler = spooler;
        return std::make_shared<CPrintManager>(store, std::move(l));
    }

    struct Doc {
        uint32_t id = 0;
        std::shared_ptr<PrintFileInfo> info;
        std::shared_ptr<SERVER_JOB_COMMAND> command = std::make_shared<SERVER_JOB_COMMAND>();
        std::string folder;
    };
    // A stored document with `pages` pages; `total` announces its end.
    Doc Stored(const std::string& printer, uint32_t pages, std::optional<uint32_t> total = std::nullopt,
               std::shared_ptr<FakeClient> owner = nullptr, uint32_t copies = 1, uint16_t collate = 0, bool file = false)
    {
        Doc d;
        PrintHelper::NetProtocol::NET_START_DOCUMENT start;
        start.Copies = copies;
        start.Collate = collate;
        owner = owner ? owner : client;
        d.info = PrintFileInfo::ForFlags(0x77, printer, "doc", start, owner);
        d.info->IsFilePrinter = file ? 1 : 0;
        d.info->Collate = collate;
        d.info->EndDoc = std::make_shared<EVENT_ENDDOC>();
        d.info->EndDoc->TotalPages = total;
        // The store repeats the pages only for collated copies that the print client makes itself.
        const auto before = Folders();
        EXPECT_TRUE(store->CreateDocument(nullptr, d.id, d.info->PageEvent, d.info->EndDoc, file && collate ? copies : 1));
        for (const auto& f : Folders())
            if (!before.count(f))
                d.folder = f;
        for (uint32_t i = 0; i < pages; ++i)
            AddPage(d);
        return d;
    }
    void AddPage(const Doc& d) { ASSERT_TRUE(store->AddPage(d.id, page.data(), uint32_t(page.size()))); }
    void End(const Doc& d, uint32_t total)
    {
        {
            std::lock_guard lock(d.info->EndDoc->mutex);
            d.info->EndDoc->TotalPages = total;
        }
        d.info->PageEvent->Set();
    }
    bool Add(const Doc& d) { return manager->AddPrintTask(d.id, d.info, d.command); }
    std::set<std::string> Folders()
    {
        std::set<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(store->RootPath()))
            if (e.is_directory())
                out.insert(e.path().string());
        return out;
    }
    bool FilesGone(const Doc& d) { return !d.folder.empty() && !std::filesystem::exists(d.folder); }
    void Notify(const std::string& printer, uint32_t jobId, uint16_t field, uint32_t status, uint32_t pages = 0)
    {
        JOB_NOTIFY_DATA n;
        n.JobId = jobId;
        n.PrinterId = printersByName[printer]->GetPrinterId();
        n.PrinterName = printer;
        n.NotifyField = field;
        n.Status = status;
        n.PagesPrinted = pages;
        manager->PushJobNotifications({n});
    }

    std::string Dump()
    {
        std::string all;
        for (const auto& l : log.Lines())
            all += l.text + "\n";
        return all;
    }

    RecordingLogger log;
    TempDir m_runtime;
    std::optional<std::string> m_saved;
    std::shared_ptr<FakeSpooler> spooler = std::make_shared<FakeSpooler>();
    Stage stage;
    std::shared_ptr<CFileStorage> store;
    std::map<std::string, std::shared_ptr<CPhysPrinter>> printersByName;
    std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
    std::shared_ptr<CPrintManager> manager;
    const std::string page = fixtures::Encode(fixtures::Grey(16, 16), "PNG");
};

TEST_F(PrintManagerTest, OnePrinterStartsInOrderWhileAnotherStartsAtOnce)
{
    stage.held.insert("A");
    const Doc a1 = Stored("A", 1), a2 = Stored("A", 1), b1 = Stored("B", 1);
    ASSERT_TRUE(Add(a1));
    ASSERT_TRUE(Add(a2));
    ASSERT_TRUE(WaitUntil([&] { return stage.Started().size() == 1; }, 5s));
    ASSERT_TRUE(Add(b1));
    // B is served while A's first document is still starting; A's second waits for it.
    ASSERT_TRUE(WaitUntil([&] { return stage.Started().size() == 2; }, 5s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(stage.Started(), (std::vector<uint32_t>{a1.id, b1.id}));
    stage.Release("A");
    // A's second document starts only once the first is spooled whole: a job of the spooler that is
    // still coming in would let the later one print first.
    ASSERT_TRUE(WaitUntil([&] { return manager->SpoolingCount() == 2; }, 5s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(stage.Started(), (std::vector<uint32_t>{a1.id, b1.id}));
    End(a1, 1);
    ASSERT_TRUE(WaitUntil([&] { return stage.Started().size() == 3; }, 5s));
    EXPECT_EQ(stage.Started(), (std::vector<uint32_t>{a1.id, b1.id, a2.id}));
    EXPECT_TRUE(WaitUntil([&] { return manager->SpoolingCount() == 2 && FilesGone(a1); }, 5s));
}

// A document whose server goes quiet holds its printer only for the silence bound: while its pages keep
// coming the next document waits; once nothing has come for the bound, the next one starts and prints,
// and the quiet one still prints what comes later and ends.
TEST_F(PrintManagerTest, ASilentDocumentHoldsItsPrinterOnlyForTheSilenceBound)
{
    manager.reset();
    manager = MakeManager({.silenceMs = 1000});
    const Doc slow = Stored("A", 1), next = Stored("A", 1, 1u);
    ASSERT_TRUE(Add(slow));
    ASSERT_TRUE(Add(next));
    ASSERT_TRUE(WaitUntil([&] { return manager->SpoolingCount() == 1; }, 5s));
    // A page every 100 ms for two and a half bounds.
    for (int i = 0; i < 25; ++i) {
        std::this_thread::sleep_for(100ms);
        AddPage(slow);
    }
    EXPECT_EQ(stage.Started(), (std::vector<uint32_t>{slow.id}));
    ASSERT_TRUE(WaitUntil([&] { return FilesGone(next); }, 5s)) << Dump();
    EXPECT_EQ(stage.Started(), (std::vector<uint32_t>{slow.id, next.id}));
    EXPECT_EQ(manager->SpoolingCount(), 1u);
    AddPage(slow);
    End(slow, 27);
    ASSERT_TRUE(WaitUntil([&] { return FilesGone(slow); }, 5s));
    const auto seen = spooler->Log();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "page " + std::to_string(slow.id)), 27);
    EXPECT_TRUE(client->Commands().empty());
}

// A quiet document that the next one has passed still ends as any document does: when its connection
// closes (nothing sent, nothing left) and when the server cancels it (its job deleted in the spooler).
TEST_F(PrintManagerTest, APassedQuietDocumentStillEndsOnDisconnectAndOnCancel)
{
    for (const bool cancel : {false, true}) {
        manager.reset();
        manager = MakeManager({.silenceMs = 300});
        client = std::make_shared<FakeClient>();
        const uint32_t job = stage.nextJob.load();
        const Doc quiet = Stored("A", 1), next = Stored("A", 1, 1u);
        ASSERT_TRUE(Add(quiet));
        ASSERT_TRUE(Add(next));
        ASSERT_TRUE(WaitUntil([&] { return FilesGone(next); }, 5s)) << cancel;
        ASSERT_FALSE(FilesGone(quiet));
        if (cancel) {
            {
                std::lock_guard lock(quiet.command->Mutex);
                quiet.command->Command = JobControl_Cancel;
            }
            ASSERT_TRUE(manager->OnJobControl(quiet.id, JobControl_Cancel));
            Notify("A", job, JOB_NOTIFY_FIELD_STATUS, JOB_STATUS_DELETING | JOB_STATUS_DELETED);
        } else {
            manager->OnDisconnect(std::static_pointer_cast<IProtocolClient>(client));
        }
        ASSERT_TRUE(WaitUntil([&] { return FilesGone(quiet) && manager->SpoolingCount() == 0; }, 5s)) << cancel << Dump();
        const auto seen = spooler->Log();
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "command " + std::to_string(job) + " 5"), cancel ? 1 : 0);
    }
}

// The server cancels a document that waits behind another (the protocol client records the cancel and
// finds no job for it yet): it ends without a job when its turn comes, as a cancelled document, status 0
// (the protocol client does not echo the server's own cancel).
TEST_F(PrintManagerTest, AQueuedDocumentTheServerCancelledEndsWithoutAJob)
{
    const Doc first = Stored("A", 1), cancelled = Stored("A", 2, 2u);
    ASSERT_TRUE(Add(first));
    ASSERT_TRUE(WaitUntil([&] { return manager->SpoolingCount() == 1; }, 5s));
    ASSERT_TRUE(Add(cancelled));
    {
        std::lock_guard lock(cancelled.command->Mutex);
        cancelled.command->Command = JobControl_Cancel;
    }
    EXPECT_FALSE(manager->OnJobControl(cancelled.id, JobControl_Cancel));
    End(first, 1);
    ASSERT_TRUE(WaitUntil([&] { return FilesGone(first) && FilesGone(cancelled); }, 5s)) << Dump();
    ASSERT_TRUE(WaitUntil([&] { return !client->Commands().empty(); }, 5s));
    EXPECT_EQ(stage.Started(), (std::vector<uint32_t>{first.id}));
    const Sent end = client->Commands()[0];
    EXPECT_EQ(end.docId, cancelled.id);
    EXPECT_EQ(end.command, JobControl_Cancel);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(manager->JobCount(), 1u);
}

TEST_F(PrintManagerTest, QueuedDocumentsOfAClosedConnectionEndWithoutStarting)
{
    const Doc first = Stored("A", 1), queued = Stored("A", 1);
    ASSERT_TRUE(Add(first));
    ASSERT_TRUE(Add(queued));
    ASSERT_TRUE(WaitUntil([&] { return manager->SpoolingCount() == 1; }, 5s));
    manager->OnDisconnect(std::static_pointer_cast<IProtocolClient>(client));
    ASSERT_TRUE(WaitUntil([&] { return FilesGone(first) && FilesGone(queued); }, 5s));
    EXPECT_EQ(stage.Started(), (std::vector<uint32_t>{first.id}));
}

TEST_F(PrintManagerTest, OnePageDocumentWhoseEndCameFirstEndsWithoutAPageWait)
{
    const Doc d = Stored("A", 1, 1u);
    ASSERT_TRUE(Add(d));
    ASSERT_TRUE(WaitUntil([&] { return FilesGone(d); }, 5s));
    EXPECT_EQ(manager->SpoolingCount(), 0u);
    EXPECT_EQ(log.CountContaining("CreateWaitForDocumentPage: (599)"), 0u);
    EXPECT_TRUE(client->Commands().empty()) << Dump();   // the job watch reports it, not the manager
    // The spooler completes it: statistic, then Completed.
    Notify("A", 100, JOB_NOTIFY_FIELD_STATUS, JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE | JOB_STATUS_DELETED);
    Notify("A", 100, JOB_NOTIFY_FIELD_PAGES_PRINTED, 0, 1);
    ASSERT_TRUE(WaitUntil([&] { return client->Commands().size() == 1; }, 5s));
    EXPECT_EQ(client->Commands()[0].command, JobControl_Completed);
    EXPECT_EQ(client->Statistics().back(), (std::pair<uint32_t, uint32_t>{d.id, 1}));
    EXPECT_EQ(manager->JobCount(), 0u);
}

TEST_F(PrintManagerTest, ServerCommandStoredBeforeTheJobIsAppliedBeforeTheFirstPage)
{
    const Doc d = Stored("A", 1);
    d.command->Command = JobControl_Pause;
    ASSERT_TRUE(Add(d));
    ASSERT_TRUE(WaitUntil([&] { return manager->SpoolingCount() == 1; }, 5s));
    const auto seen = spooler->Log();
    const auto command = std::find(seen.begin(), seen.end(), "command 100 " + std::to_string(JOB_CONTROL_PAUSE));
    const auto firstPage = std::find(seen.begin(), seen.end(), "page " + std::to_string(d.id));
    ASSERT_NE(command, seen.end());
    EXPECT_LT(command, firstPage);
}

namespace {

// A protocol client that notes the thread its last reference went on.
class DyingClient : public FakeClient {
public:
    ~DyingClient() override { diedOn = std::this_thread::get_id(); }
    static inline std::thread::id diedOn;
};

}  // namespace

TEST_F(PrintManagerTest, HandOverOnTheClientsOwnThreadNeverHoldsItsLastReference)
{
    // The client engine lets the client go while its document thread is inside AddPrintTask: the
    // client must not end on that thread, whose owner would then join it.
    auto owner = std::make_shared<DyingClient>();
    Doc d = Stored("A", 1, 1, owner);
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, released = false;
    HookedLogger<RecordingLogger> hook([&](const std::string& line) {
        if (line.find("AddPrintTask: (178)") == std::string::npos)
            return;
        std::unique_lock lock(m);
        inside = true;
        cv.notify_all();
        cv.wait_for(lock, 5s, [&] { return released; });
    });
    std::thread documentThread([&] { Add(d); });
    const std::thread::id documentThreadId = documentThread.get_id();
    {
        std::unique_lock lock(m);
        EXPECT_TRUE(cv.wait_for(lock, 5s, [&] { return inside; }));
    }
    owner.reset();
    {
        std::lock_guard lock(m);
        released = true;
        cv.notify_all();
    }
    documentThread.join();
    EXPECT_NE(DyingClient::diedOn, std::thread::id());
    EXPECT_NE(DyingClient::diedOn, documentThreadId);
    manager.reset();   // its start thread still logs through the hook, which goes with this test
}

TEST_F(PrintManagerTest, FailedStartsAreCleanedUpAndCancelledWithTheirStatus)
{
    const std::pair<PrintFileStatus, uint8_t> cases[] = {
        {PrintFile_Canceled, 0}, {PrintFile_PrinterNotFound, 6}, {PrintFile_CapabilityNotSupported, 9}, {PrintFile_Fail, 1}};
    std::vector<Doc> docs;
    for (auto [status, expected] : cases) {
        docs.push_back(Stored("A", 2));
        stage.startResult[docs.back().id] = status;
        ASSERT_TRUE(Add(docs.back()));
    }
    ASSERT_TRUE(WaitUntil([&] { return client->Commands().size() == std::size(cases); }, 5s));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(client->Commands()[i].docId, docs[i].id);
        EXPECT_EQ(client->Commands()[i].command, JobControl_Cancel);
        EXPECT_EQ(client->Commands()[i].status, cases[i].second) << i;
        EXPECT_TRUE(FilesGone(docs[i])) << i;
    }
}

TEST_F(PrintManagerTest, JobThatCannotBeReadIsAFailedStart)
{
    spooler->unreadable = true;
    const Doc d = Stored("A", 2);
    ASSERT_TRUE(Add(d));
    ASSERT_TRUE(WaitUntil([&] { return !client->Commands().empty(); }, 5s));
    const Sent first = client->Commands()[0];
    EXPECT_EQ(first.command, JobControl_Cancel);
    EXPECT_EQ(first.status, 1);
    EXPECT_TRUE(FilesGone(d));
    EXPECT_EQ(manager->SpoolingCount(), 0u);
    EXPECT_EQ(manager->JobCount(), 0u);
}

TEST_F(PrintManagerTest, DisconnectEndsEveryDocumentOfThatClientOnly)
{
    auto other = std::make_shared<FakeClient>();
    printersByName["C"] = std::make_shared<CPhysPrinter>(3, "C", 0);
    const Doc x1 = Stored("A", 1), x2 = Stored("B", 1), y = Stored("C", 1, std::nullopt, other);
    ASSERT_TRUE(Add(x1));
    ASSERT_TRUE(Add(x2));
    ASSERT_TRUE(Add(y));
    ASSERT_TRUE(WaitUntil([&] { return manager->SpoolingCount() == 3; }, 5s));
    manager->OnDisconnect(std::static_pointer_cast<IProtocolClient>(client));
    EXPECT_FALSE(client->IsConnected());
    ASSERT_TRUE(WaitUntil([&] { return FilesGone(x1) && FilesGone(x2); }, 5s));
    EXPECT_TRUE(WaitUntil([&] { return manager->SpoolingCount() == 1; }, 5s));
    EXPECT_FALSE(FilesGone(y));
    EXPECT_TRUE(other->IsConnected());
}

TEST_F(PrintManagerTest, PagesPrintAsTheyArriveUntilTheEnd)
{
    const Doc d = Stored("A", 1);
    ASSERT_TRUE(Add(d));
    ASSERT_TRUE(WaitUntil([&] { return manager->SpoolingCount() == 1; }, 5s));
    for (int i = 0; i < 3; ++i)
        AddPage(d);
    End(d, 4);
    ASSERT_TRUE(WaitUntil([&] { return FilesGone(d); }, 5s));
    EXPECT_TRUE(WaitUntil([&] { return manager->SpoolingCount() == 0; }, 5s));
    const auto seen = spooler->Log();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "page " + std::to_string(d.id)), 4);
    EXPECT_TRUE(client->Commands().empty());
}

TEST_F(PrintManagerTest, DestructorWithDocumentsInEveryStateEndsAndCallsNothingAfter)
{
    stage.held.insert("B");
    const Doc done = Stored("A", 1, 1u), failing = Stored("A", 1), waiting = Stored("A", 1), starting = Stored("B", 1),
              queued = Stored("B", 1);
    stage.startResult[failing.id] = PrintFile_Fail;
    for (const Doc* d : {&done, &failing, &waiting, &starting, &queued})
        ASSERT_TRUE(Add(*d));
    ASSERT_TRUE(WaitUntil([&] { return stage.Started().size() == 4; }, 5s));
    std::thread release([&] {
        std::this_thread::sleep_for(200ms);
        stage.Release("B");
    });
    const auto begin = std::chrono::steady_clock::now();
    manager.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
    release.join();
    const size_t calls = client->Calls();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(client->Calls(), calls);
    // The queued document was not started once the stop was set.
    const auto started = stage.Started();
    EXPECT_EQ(std::count(started.begin(), started.end(), queued.id), 0);
}

TEST_F(PrintManagerTest, JobControlMapsServerCommandsOntoTheSpooler)
{
    const Doc d = Stored("A", 1);
    ASSERT_TRUE(Add(d));
    ASSERT_TRUE(WaitUntil([&] { return manager->SpoolingCount() == 1; }, 5s));
    EXPECT_TRUE(manager->OnJobControl(d.id, JobControl_Pause));
    EXPECT_TRUE(manager->OnJobControl(d.id, JobControl_Resume));
    EXPECT_FALSE(manager->OnJobControl(d.id, JobControl_Completed));
    EXPECT_FALSE(manager->OnJobControl(d.id, 77));
    EXPECT_FALSE(manager->OnJobControl(d.id + 1000, JobControl_Cancel));
    EXPECT_TRUE(manager->OnJobControl(d.id, JobControl_Cancel));
    const auto seen = spooler->Log();
    const std::vector<std::string> commands(std::find(seen.begin(), seen.end(), "command 100 1"), seen.end());
    EXPECT_EQ(commands, (std::vector<std::string>{"command 100 1", "command 100 2", "command 100 5"}));
    // The spooler's answers are the echo of the server's own commands: nothing goes back.
    Notify("A", 100, JOB_NOTIFY_FIELD_STATUS, JOB_STATUS_DELETING | JOB_STATUS_DELETED);
    ASSERT_TRUE(WaitUntil([&] { return FilesGone(d); }, 5s));
    ASSERT_TRUE(WaitUntil([&] { return manager->JobCount() == 0; }, 5s));
    EXPECT_TRUE(WaitUntil([&] { return log.CountContaining("Skip sending [JobControl_Cancel]") == 1; }, 5s));
    EXPECT_TRUE(client->Commands().empty());
}

TEST_F(PrintManagerTest, RemovedPrinterDeletesItsJobsAndReportsEachAsCancel)
{
    // The first is spooled whole, so that the second starts while the first's job is still watched.
    const Doc d1 = Stored("A", 1, 1u), d2 = Stored("A", 1);
    ASSERT_TRUE(Add(d1));
    ASSERT_TRUE(Add(d2));
    ASSERT_TRUE(WaitUntil([&] { return manager->JobCount() == 2; }, 5s));
    manager->OnPrinterRemoved(1, "A");
    EXPECT_EQ(manager->JobCount(), 0u);
    ASSERT_TRUE(WaitUntil([&] { return FilesGone(d1) && FilesGone(d2); }, 5s));
    // The second's final report comes once its spooling has let its print file go, after its files.
    std::map<uint32_t, uint32_t> finals;
    EXPECT_TRUE(WaitUntil([&] {
        finals.clear();
        for (const Sent& s : client->Commands())
            finals[s.docId] = s.command;
        return finals.size() == 2;
    }, 5s));
    EXPECT_EQ(finals, (std::map<uint32_t, uint32_t>{{d1.id, JobControl_Cancel}, {d2.id, JobControl_Cancel}}));
    const auto seen = spooler->Log();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "command 100 5"), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "command 101 5"), 1);
    // Later notifications of its jobs find no list.
    Notify("A", 100, JOB_NOTIFY_FIELD_STATUS, JOB_STATUS_PRINTING);
    EXPECT_TRUE(WaitUntil([&] { return log.CountContaining("(894)Can't find the job list") == 1; }, 5s));
}

// The job watch's final report: the statistic and command a finished job sends, from what the spooler
// reported and the document's copies.
TEST_F(PrintManagerTest, FinalReportOfAJobFollowsPagesCopiesAndState)
{
    struct Case {
        const char* name;
        uint32_t copies;
        uint16_t collate;
        bool emulated;
        std::optional<uint32_t> total;
        std::vector<uint32_t> impressions;   // reported in this order
        uint32_t status;
        std::optional<uint32_t> statistic;
        uint32_t final;
    };
    const uint32_t done = JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE | JOB_STATUS_DELETED;
    const Case cases[] = {
        {"device copies count every copy", 2, 0, false, 3u, {6}, done, 6u, JobControl_Completed},
        {"collated device copies", 2, 1, false, 3u, {6}, done, 6u, JobControl_Completed},
        {"device copies counted for one copy", 2, 0, false, 3u, {3}, done, 6u, JobControl_Completed},
        {"emulated copies", 2, 0, true, 3u, {6}, done, 6u, JobControl_Completed},
        {"queue reports nothing", 1, 0, false, 3u, {}, done, 3u, JobControl_Completed},
        {"restart from the first page", 1, 0, false, 3u, {2, 5}, done, 3u, JobControl_Completed},
        {"fewer pages than sent", 1, 0, false, 3u, {2}, done, 2u, JobControl_Cancel},
        {"cancelled", 1, 0, false, 3u, {1}, JOB_STATUS_DELETING | JOB_STATUS_DELETED, std::nullopt, JobControl_Cancel},
        {"deleted before the end", 1, 0, false, std::nullopt, {}, JOB_STATUS_DELETING | JOB_STATUS_DELETED, std::nullopt,
         JobControl_Cancel},
    };
    uint32_t job = 100;
    for (const Case& c : cases) {
        auto owner = std::make_shared<FakeClient>();
        const Doc d = Stored("A", 3, c.total, owner, c.copies, c.collate, c.emulated);
        ASSERT_TRUE(Add(d)) << c.name;
        ASSERT_TRUE(WaitUntil([&] { return manager->JobCount() == 1; }, 5s)) << c.name;
        if (c.total) {
            ASSERT_TRUE(WaitUntil([&] { return FilesGone(d); }, 5s)) << c.name;
        }
        Notify("A", job, JOB_NOTIFY_FIELD_STATUS, JOB_STATUS_PRINTING);
        for (uint32_t n : c.impressions)
            Notify("A", job, JOB_NOTIFY_FIELD_PAGES_PRINTED, 0, n);
        Notify("A", job, JOB_NOTIFY_FIELD_STATUS, c.status);
        ASSERT_TRUE(WaitUntil([&] { return manager->JobCount() == 0 && !owner->Commands().empty(); }, 5s)) << c.name;
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(owner->Commands().back().command, c.final) << c.name;
        const auto stats = owner->Statistics();
        if (c.statistic) {
            EXPECT_EQ(stats.empty() ? 0u : stats.back().second, *c.statistic) << c.name;
        } else if (!c.total) {
            EXPECT_TRUE(stats.empty()) << c.name;
        }
        ++job;
    }
}

// A document that fails while the spooler does not answer: the cancel of its job is made once the spooler
// answers again, and the job is let go only once the spooler has it ended.
TEST_F(PrintManagerTest, JobOfAFailedDocumentIsCancelledOnceTheSpoolerAnswersAgain)
{
    manager.reset();
    manager = MakeManager({.recheckMs = 100, .recheckPassMs = 1000});
    const Doc d = Stored("A", 1);
    ASSERT_TRUE(Add(d));
    ASSERT_TRUE(WaitUntil([&] { return manager->SpoolingCount() == 1; }, 5s));
    {
        std::lock_guard lock(spooler->mutex);
        spooler->unreadable = true;
    }
    {
        std::lock_guard lock(stage.mutex);
        stage.failingPages.insert(d.id);
    }
    AddPage(d);
    ASSERT_TRUE(WaitUntil([&] { return !client->Commands().empty(); }, 5s));
    EXPECT_EQ(client->Commands()[0].command, JobControl_Cancel);
    EXPECT_EQ(client->Commands()[0].status, 1);
    // Unanswered readings do not let it go.
    const size_t reads = spooler->Count("info 100");
    ASSERT_TRUE(WaitUntil([&] { return spooler->Count("info 100") >= reads + 2; }, 5s));
    EXPECT_EQ(manager->JobCount(), 1u);
    EXPECT_EQ(spooler->Count("command 100 5"), 0u);
    // The spooler answers with the job still alive: it is cancelled, then let go once read as ended.
    {
        std::lock_guard lock(spooler->mutex);
        spooler->unreadable = false;
    }
    EXPECT_TRUE(WaitUntil([&] { return spooler->Count("command 100 5") == 1; }, 15s)) << Dump();
    EXPECT_TRUE(WaitUntil([&] { return manager->JobCount() == 0; }, 15s));
}

// Several silent jobs while the spooler hangs: the notifications are applied meanwhile, and one pass of
// readings ends within one bound.
TEST_F(PrintManagerTest, SilentJobsReadWhileTheSpoolerHangsHoldUpNoNotification)
{
    manager.reset();
    manager = MakeManager({.recheckMs = 100, .recheckPassMs = 1000});
    std::vector<Doc> docs;
    for (int i = 0; i < 4; ++i) {
        docs.push_back(Stored("A", 1, 1u));
        ASSERT_TRUE(Add(docs.back()));
    }
    ASSERT_TRUE(WaitUntil([&] { return manager->JobCount() == 4; }, 5s));
    spooler->Hang(1000ms);
    ASSERT_TRUE(WaitUntil([&] { return spooler->Reading() > 0; }, 5s));
    const auto pushed = std::chrono::steady_clock::now();
    Notify("A", 100, JOB_NOTIFY_FIELD_STATUS, JOB_STATUS_PAUSED);
    const auto paused = [&] {
        for (const Sent& c : client->Commands())
            if (c.command == JobControl_Pause)
                return true;
        return false;
    };
    ASSERT_TRUE(WaitUntil(paused, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - pushed, 500ms);
    // Passes over the four jobs while it hangs: each ends within about one bound.
    ASSERT_TRUE(WaitUntil([&] { return log.CountContaining("silent job(s) read again in") >= 2; }, 10s)) << Dump();
    spooler->Hang(0ms);
    for (const auto& l : log.Lines()) {
        const auto at = l.text.find("silent job(s) read again in ");
        if (at == std::string::npos)
            continue;
        EXPECT_LT(std::atoi(l.text.c_str() + at + 28), 1500) << l.text;
    }
}

// Silent jobs of which the first the spooler refuses at once (not a hang): the same pass reads the others.
TEST_F(PrintManagerTest, AJobTheSpoolerRefusesAtOnceDoesNotEndThePassOfReadings)
{
    manager.reset();
    manager = MakeManager({.recheckMs = 100, .recheckPassMs = 1000});
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Add(Stored("A", 1, 1u)));
    ASSERT_TRUE(WaitUntil([&] { return manager->JobCount() == 3; }, 5s));
    const size_t second = spooler->Count("info 101"), third = spooler->Count("info 102");
    {
        std::lock_guard lock(spooler->mutex);
        spooler->refused.insert(100);
    }
    const size_t first = spooler->Count("info 100");
    ASSERT_TRUE(WaitUntil([&] { return spooler->Count("info 100") >= first + 2; }, 5s)) << Dump();
    EXPECT_GT(spooler->Count("info 101"), second) << Dump();
    EXPECT_GT(spooler->Count("info 102"), third) << Dump();
    EXPECT_EQ(manager->JobCount(), 3u);
}

// A protocol client whose documents lock is held around OnJobControl, as the real one's is, and taken by
// the job reports: a report made by the thread that holds it is noted instead of deadlocking.
class LockingClient : public FakeClient {
public:
    bool SendJobControl(uint32_t docId, uint32_t command, uint8_t status) override
    {
        if (!Enter())
            return false;
        FakeClient::SendJobControl(docId, command, status);
        documents.unlock();
        return true;
    }
    bool SendPrintStatistic(uint32_t docId, uint32_t field, uint32_t value) override
    {
        if (!Enter())
            return false;
        FakeClient::SendPrintStatistic(docId, field, value);
        documents.unlock();
        return true;
    }
    std::mutex documents;
    std::atomic<std::thread::id> holder{};
    std::atomic<bool> reportedUnderLock{false};
    std::atomic<bool> timedOut{false};

private:
    bool Enter()
    {
        if (holder.load() == std::this_thread::get_id()) {
            reportedUnderLock = true;
            return false;
        }
        // Polled, not a timed lock: ThreadSanitizer does not see pthread_mutex_clocklock.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!documents.try_lock()) {
            if (std::chrono::steady_clock::now() > deadline) {
                timedOut = true;
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
};

// Whether thread `tid` of this process sits in a futex wait (a mutex it does not get).
bool InFutexWait(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return in >> number && number == SYS_futex;
}

}  // namespace

// The server pauses a document whose job the job watch drops at that very moment (its spooler reported it
// deleted): the copy OnJobControl took may then be the job's last reference, and the job's final report
// must not be made on the caller's thread, which holds the documents lock the report takes. The order is
// made sure of by running the caller at idle priority on the one processor of the manager's threads: the
// job watch, woken while the caller holds the PrintJobs mutex, runs as soon as the caller lets it go.
TEST_F(PrintManagerTest, AJobDroppedWhileAServerCommandIsAppliedEndsOutsideTheCallersLock)
{
    cpu_set_t saved, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    struct Restore {
        cpu_set_t mask;
        ~Restore() { sched_setaffinity(0, sizeof mask, &mask); }
    } restore{saved};
    std::atomic<pid_t> jobsThread{0};
    HookedLogger<RecordingLogger> hook([&](const std::string& line) {
        if (line.find("ProcessPrintJobThread: (851)begin") != std::string::npos)
            jobsThread = pid_t(::syscall(SYS_gettid));
    });
    manager.reset();
    manager = MakeManager();   // its threads share this thread's one processor
    ASSERT_TRUE(WaitUntil([&] { return jobsThread.load() != 0; }, 5s));

    auto owner = std::make_shared<LockingClient>();
    const Doc d = Stored("A", 1, 1u, owner);
    ASSERT_TRUE(Add(d));
    // Printed whole and its print file gone: the job list holds the job's only other reference.
    ASSERT_TRUE(WaitUntil([&] { return FilesGone(d) && stage.filesReleased.load() == 1 && manager->JobCount() == 1; }, 5s));
    spooler->onCommand = [&](uint32_t jobId, uint32_t command) {
        if (command != JOB_CONTROL_PAUSE)
            return;
        Notify("A", jobId, JOB_NOTIFY_FIELD_STATUS, JOB_STATUS_DELETING | JOB_STATUS_DELETED);
        EXPECT_TRUE(WaitUntil([&] { return InFutexWait(jobsThread.load()); }, 5s));
    };
    auto caller = std::async(std::launch::async, [&] {
        sched_param idle{};
        EXPECT_EQ(pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle), 0);
        std::lock_guard lock(owner->documents);
        owner->holder = std::this_thread::get_id();
        const bool issued = manager->OnJobControl(d.id, JobControl_Pause);
        owner->holder = std::thread::id();
        return issued;
    });
    // Watchdog: a caller stuck on its own lock fails the run instead of hanging it.
    if (caller.wait_for(30s) != std::future_status::ready) {
        ADD_FAILURE() << "OnJobControl did not return within 30 s";
        std::_Exit(1);
    }
    EXPECT_TRUE(caller.get());
    spooler->onCommand = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return !owner->Commands().empty() || owner->reportedUnderLock.load(); }, 5s)) << Dump();
    EXPECT_FALSE(owner->reportedUnderLock.load()) << "the job's final report was made under the caller's documents lock";
    EXPECT_FALSE(owner->timedOut.load());
    ASSERT_EQ(owner->Commands().size(), 1u);
    EXPECT_EQ(owner->Commands()[0].command, JobControl_Cancel);
    EXPECT_EQ(manager->JobCount(), 0u);
    manager.reset();   // its threads still log through the hook, which goes with this test
}
