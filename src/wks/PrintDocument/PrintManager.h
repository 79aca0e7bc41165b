#pragma once
// The print queues: stored documents turned into printed ones.
//
// The protocol client hands over a document once its first page is stored (AddPrintTask). Each printer has
// one first-in first-out queue served by one task at a time: a document starts (first page printed, its
// spooler job watched, its page wait armed) only once the previous document of that printer has been
// spooled whole or dropped, since cupsd prints a later complete job before an earlier one still coming
// in, or until it has received nothing for the silence bound: a server that goes quiet does not hold the
// printer, its document goes on when its pages come and prints after the ones that passed it. Printers
// are served in parallel. A queued document whose connection has closed, or that the server cancelled,
// ends without a job. Further pages are printed as they arrive, on a thread-pool wait on the
// document's page-added event (auto-reset: set per stored page, reset by the store when it has nothing to
// hand out). A document ends when all its pages are printed, when it fails, when its job is deleted or when
// its connection closes; its files are then deleted and, when it did not print, the server is told
// (JobControl_Cancel with a status). The manager also keeps the spooler jobs (CPrintJob), applies their
// notifications on its 'Process Jobs' thread, maps the server's job commands onto them and drops the jobs
// of a printer that goes away. A job not heard of for a while is read again from the spooler, so that one
// whose notifications were lost still comes to its end and its final report; those readings run off the
// 'Process Jobs' thread, which goes on applying notifications meanwhile. The job of a document that ended
// unprinted is given up: cancelled again at its readings until the spooler has it ended.
//
// Lock order: the protocol client's documents lock, a document's SERVER_JOB_COMMAND mutex, then the
// PrintJobs mutex, then a job's own mutexes. The scheduled-queues mutex comes before a queue's mutex; a
// queue's mutex and the cleanup-tasks mutex are taken together, as are the spooling-list and PrintJobs
// mutexes. Only the spooling-list mutex is held while the protocol client is called (a removed entry's last
// references to the print file and its job go there). The protocol client calls OnJobControl under its
// documents lock, so the job copy taken there is let go on the 'Process Jobs' thread.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ClientEngine.h"
#include "PhysPrinter.h"
#include "PrintFile.h"
#include "PrintFileInfo.h"
#include "PrintJob.h"
#include "SingleThread.h"
#include "SmartHandle.h"
#include "platform/Event.h"
#include "platform/HandleWait.h"

class CFileStorage;
class CPrintManager;

// When a document was queued, and whether a wake-up of its page wait is printing.
struct DOCUMENT_ACTIVITY {
    std::atomic<int64_t> LastHeardMs{0};   // iqxlib::TickCount64
    std::atomic<bool> Printing{false};
    void Heard();
    // Silent for `boundMs` or more now, counted from the later of Heard and the last setting of its page
    // event (whatever it received last); otherwise how much longer until it would be, in `leftMs`.
    bool SilentFor(uint32_t boundMs, const iqxlib::Event* pageEvent, uint32_t& leftMs) const;
};

struct PRINTFILE_TASK {
    uint32_t DocumentId = 0;
    std::shared_ptr<CPrintFile> PrintFile;
    std::shared_ptr<iqxlib::Event> PageEvent;
    std::shared_ptr<SERVER_JOB_COMMAND> JobCommand;
    // Set once the document's spooling is over (manual-reset): the next document of its printer may start.
    std::shared_ptr<iqxlib::Event> Spooled;
    std::shared_ptr<DOCUMENT_ACTIVITY> Activity;
};

// One printer's queue, kept until the manager ends.
struct SHEDULE_PRINTFILE {
    std::mutex Mutex;
    std::future<void> Task;   // the queue task serving it; empty once handed to the cleanup thread
    std::deque<PRINTFILE_TASK> Queue;
};

struct PRINTFILE_WAIT_CONTEXT {
    PRINTFILE_TASK Task;
    CPrintManager* Manager = nullptr;
};

// One document being printed. Its destruction closes the page wait, after a running callback returned.
struct SPOOLING_PRINTFILE {
    std::shared_ptr<PRINTFILE_WAIT_CONTEXT> Context;
    std::weak_ptr<PRINTFILE_WAIT_CONTEXT> WeakContext;
    std::unique_ptr<iqxlib::HandleWait> Wait;
    ~SPOOLING_PRINTFILE();
};

// How the manager reaches what lies around it. Empty members take the program's defaults.
struct PrintManagerLinks {
    enum class Lookup { Found, NotFound, EngineGone };
    // The client engine's printer of that name (default: through the global manager).
    std::function<Lookup(const std::string& name, std::shared_ptr<CPhysPrinter>& printer)> findPrinter;
    // The print file of a document (default: CPrintFile with the document's settings).
    std::function<std::shared_ptr<CPrintFile>(uint32_t docId, const PrintFileInfo& info,
                                              const std::shared_ptr<CPhysPrinter>& printer)> makePrintFile;
    std::shared_ptr<IJobSpooler> jobSpooler;   // default: the spooler through PrintHelper
    // A job not heard of for this long is read again from the spooler (then each time twice as late, up to
    // 60 s, until it is heard of again).
    uint32_t jobRecheckMs = 5000;
    // One pass of those readings asks no more once this has passed, nor after a reading the spooler did
    // not answer (the others would wait as long); a reading refused at once does not end it.
    uint32_t jobRecheckPassMs = Spooler::kDefaultTimeoutMs;
    // A started document that has received nothing for this long no longer holds back the later
    // documents of its printer. 0: DOCRELAY_DOCUMENT_SILENCE_MS, else the build's default; at most 60 s.
    uint32_t documentSilenceMs = 0;
};

class CPrintManager : public IPrintManagerEvents, public std::enable_shared_from_this<CPrintManager> {
public:
    using Links = PrintManagerLinks;

    // Throws iqxlib::CIqxException (module "PrintManager") when an event or a thread cannot be made.
    // Make it with std::make_shared: page waits find a manager that is being destroyed through its weak
    // self-reference.
    explicit CPrintManager(std::shared_ptr<CFileStorage> storage, Links links = {});
    ~CPrintManager() override;
    CPrintManager(const CPrintManager&) = delete;
    CPrintManager& operator=(const CPrintManager&) = delete;

    // Queues a document whose first page is stored. False (nothing left behind here, nothing sent) when
    // it cannot be queued.
    bool AddPrintTask(uint32_t docId, const std::shared_ptr<PrintFileInfo>& info,
                      const std::shared_ptr<SERVER_JOB_COMMAND>& command);
    // Ends a document: wakes its page wait, deletes its files when asked, sends JobControl_Cancel with
    // `status` when asked.
    void CleanupDocument(uint32_t docId, bool deleteFiles, bool notify, uint8_t status);
    // The connection of `client` closed: every document it sent is ended.
    void OnDisconnect(const std::shared_ptr<IProtocolClient>& client) override;
    void OnDisconnect(IDocumentInitiator* initiator);
    // A job command of the server for a document; true when a spooler command was issued.
    bool OnJobControl(uint32_t docId, uint32_t jobControl);
    // A printer left the printer list: its jobs are deleted in the spooler and reported.
    void OnPrinterRemoved(uint32_t printerId, const std::string& printerName) override;
    // Job notifications of a printer, applied in order on the 'Process Jobs' thread.
    void PushJobNotifications(std::vector<JOB_NOTIFY_DATA> records);

    // For checks: documents being printed, jobs watched.
    size_t SpoolingCount();
    size_t JobCount();

private:
    void ProcessQueueStartPrintFiles(std::string printerName, std::shared_ptr<SHEDULE_PRINTFILE> queue);
    PrintFileStatus StartPrintDocument(const PRINTFILE_TASK& task);
    uint32_t CreateWaitForDocumentPage(const PRINTFILE_TASK& task, const std::shared_ptr<CPrintJob>& job);
    void DocumentPageWaitCallback(const std::weak_ptr<PRINTFILE_WAIT_CONTEXT>& context, iqxlib::HandleWait& wait,
                                  uint32_t waitResult);
    PrintFileStatus PrintDocument(uint32_t docId, const std::shared_ptr<CPrintFile>& printFile);
    void EndDocumentSpooling(uint32_t docId, PrintFileStatus status);
    bool IsSpooling(uint32_t docId);
    void CleanupTaskThread();
    int ProcessPrintJobThread(iqxlib::Event& stopEvent, void* context);
    // The jobs that are due to be read again.
    std::vector<std::shared_ptr<CPrintJob>> SilentJobs();
    // One pass of readings of `due`, off the 'Process Jobs' thread: their status and page count go to
    // m_rechecked, as notifications.
    // With `settleLeftJobs`, the jobs that earlier runs left coming in are settled first.
    void RecheckSilentJobs(std::vector<std::shared_ptr<CPrintJob>> due, bool settleLeftJobs);
    // The document of `printFile` ended unprinted: its job is to end in the spooler.
    static void GiveUpJob(const std::shared_ptr<CPrintFile>& printFile);
    // Empties a printer's job list under the PrintJobs mutex; the jobs go to `released`, to be let go
    // after that mutex.
    void RemovePrinterJobsLocked(std::map<uint32_t, std::shared_ptr<CPrintJob>>& jobs,
                                 std::vector<std::shared_ptr<CPrintJob>>& released);
    // The printed-page count streamed into a document's job so far, for the job watch.
    static void ReportStreamed(const std::shared_ptr<CPrintFile>& printFile);
    Links::Lookup FindPrinter(const std::string& name, std::shared_ptr<CPhysPrinter>& printer);
    // The queue task's wait for a started document: until it is spooled whole or dropped, it has been
    // silent for the bound, or the manager stops.
    void WaitWhileReceiving(const std::string& printerName, const PRINTFILE_TASK& task);
    // The server cancelled the queued document (its recorded command).
    static bool CancelledByServer(const PRINTFILE_TASK& task);
    // A job reference that may be the last one, let go on the 'Process Jobs' thread: a caller may hold
    // the protocol client's documents lock, which the job's final report takes.
    void ReleaseLater(std::shared_ptr<CPrintJob> job);

    std::shared_ptr<CFileStorage> m_storage;
    Links m_links;
    std::atomic<uint32_t> m_stop{0};
    iqxlib::Event m_stopEvent;   // manual-reset; set with m_stop, wakes queue tasks waiting for a document

    std::mutex m_queuesMutex;
    std::map<uint32_t, std::shared_ptr<SHEDULE_PRINTFILE>> m_queues;

    std::thread m_cleanupThread;
    std::mutex m_cleanupMutex;
    std::deque<std::future<void>> m_cleanupTasks;
    iqxlib::Event m_cleanupEvent;   // auto-reset
    iqxlib::Event m_cleanupStop;    // manual-reset

    std::mutex m_spoolingMutex;
    std::map<uint32_t, std::shared_ptr<SPOOLING_PRINTFILE>> m_spooling;

    std::mutex m_documentsMutex;
    std::map<uint32_t, std::pair<std::weak_ptr<IDocumentInitiator>, std::weak_ptr<iqxlib::Event>>> m_documents;

    std::mutex m_printJobsMutex;
    std::map<uint32_t, std::map<uint32_t, std::shared_ptr<CPrintJob>>> m_printJobs;

    CJoinableThread m_processJobsThread;
    iqxlib::Event m_jobsEvent;   // auto-reset
    std::mutex m_jobsQueueMutex;
    std::deque<JOB_NOTIFY_DATA> m_jobsQueue;
    std::vector<JOB_NOTIFY_DATA> m_rechecked;   // under m_jobsQueueMutex; applied after the notifications
    std::future<void> m_recheckPass;            // the 'Process Jobs' thread's only
    std::atomic<int64_t> m_leftJobsDueMs{1};     // when the left jobs are next settled; 0: never again
    std::vector<std::shared_ptr<CPrintJob>> m_releasedJobs;   // under m_jobsQueueMutex
};
