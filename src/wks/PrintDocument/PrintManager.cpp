/*
 * Runs the documents of a print client from arrival to their final report. AddPrintTask puts each
 * document on its printer's queue, and one async task per queue starts the documents in turn: each
 * first page makes a spooler job, which is read and kept in m_printJobs. Later pages are printed
 * by a page-wait callback, which at the end queues EndDocumentSpooling for the cleanup thread to
 * wait on. ProcessPrintJobThread applies spooler notifications and recheck readings to the jobs,
 * passes pause and resume to the server, and drops jobs that ended. m_documents, m_queues,
 * m_spooling, m_printJobs, the notification queues and m_cleanupTasks each have their own mutex.
 * The last references to jobs are released outside these locks, because a job's destructor sends
 * its final report.
 */
#include "PrintManager.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdlib>
#include <exception>
#include <sstream>

#include "CourierdeskDocuments.h"
#include "FileStorage.h"
#include "GlobalManager.h"
#include "IqxException.h"
#include "PrintHelper.h"
#include "QxLogger.h"
#include "build_settings.h"
#include "platform/PageDecodeProcess.h"
#include "platform/LastError.h"
#include "platform/SpoolerTypes.h"


namespace {

// The status the server hears for a document whose start failed.
uint8_t StartFailureStatus(PrintFileStatus status)
{
    // A start that failed because the document was cancelled is reported with netError_Success,
    // not as a failure.
    switch (status) {
        case PrintFile_Canceled: return netError_Success;
        case PrintFile_PrinterNotFound: return netError_PrinterNotFound;
        case PrintFile_CapabilityNotSupported: return netError_PrinterSettings;
        default: return netError_Fail;
    }
}

// Turns any pointer into const void* for a %p field.
const void* Ptr(const void* p) { return p; }

int64_t SteadyMs()
{
    // Monotonic milliseconds, used for m_leftJobsDueMs, where 0 means nothing is due.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr uint32_t kMaxDocumentSilenceMs = 60000;

// A number of milliseconds from 1 to 60000, or 0.
uint32_t SilenceMs(const char* text)
{
    // No text or empty text gives 0. So do trailing characters and a value of 0, for example "15s"
    // or "0". Values above the cap are clamped: "90000" gives 60000.
    if (!text || !*text)
        return 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (!end || *end != 0 || v == 0)
        return 0;
    return static_cast<uint32_t>(std::min<unsigned long long>(v, kMaxDocumentSilenceMs));
}

// The first nonzero source wins, in this order: the given value (capped at 60000), the
// DOCRELAY_DOCUMENT_SILENCE_MS environment variable, the build setting, then 30000 ms.
uint32_t DocumentSilenceSetting(uint32_t given)
{
    if (given != 0)
        return std::min(given, kMaxDocumentSilenceMs);
    if (const uint32_t env = SilenceMs(std::getenv("DOCRELAY_DOCUMENT_SILENCE_MS")))
        return env;
    if (const uint32_t built = SilenceMs(build_settings::kDocumentSilenceMs))
        return built;
    return 30000;
}

}  // namespace

// Records the tick of the last thing the document received.
void DOCUMENT_ACTIVITY::Heard() { LastHeardMs.store(static_cast<int64_t>(iqxlib::TickCount64())); }

bool DOCUMENT_ACTIVITY::SilentFor(uint32_t boundMs, const iqxlib::Event* pageEvent, uint32_t& leftMs) const
{
    // A document being printed is never silent. Its waiter checks again after a quarter of the
    // bound, at least 1 ms. Example: a 30000 ms bound checks again in 7500 ms.
    if (Printing.load()) {
        leftMs = std::max<uint32_t>(boundMs / 4, 1);
        return false;
    }
    // Every page stored and the end of the document set the page event: its last setting is the last
    // thing the document received, whether it was printing or still queued then.
    int64_t last = LastHeardMs.load();
    if (pageEvent)
        last = std::max(last, static_cast<int64_t>(pageEvent->LastSetTick()));
    // Example with a 30000 ms bound: last heard 12000 ms ago, so it is not silent and leftMs is
    // 18000. A last tick in the future makes quiet negative, and it is treated as 0, giving leftMs
    // = 30000.
    const int64_t quiet = static_cast<int64_t>(iqxlib::TickCount64()) - last;
    if (quiet >= static_cast<int64_t>(boundMs))
        return true;
    leftMs = static_cast<uint32_t>(static_cast<int64_t>(boundMs) - std::max<int64_t>(quiet, 0));
    return false;
}

SPOOLING_PRINTFILE::~SPOOLING_PRINTFILE()
{
    const PRINTFILE_TASK* task = Context ? &Context->Task : nullptr;
    IQxLogger::Printf(g_pQxLogger, 3, "SPOOLING_PRINTFILE::~SPOOLING_PRINTFILE: (45)[obj: 0x%p]: DocId = %d, <CPrintFile: 0x%p>",
                      Ptr(this), task ? static_cast<int>(task->DocumentId) : 0, task ? Ptr(task->PrintFile.get()) : nullptr);
    // The context goes before the wait object; the log lines bracket the wait's release.
    Context.reset();
    IQxLogger::Printf(g_pQxLogger, 3,
                      "SPOOLING_PRINTFILE::~SPOOLING_PRINTFILE: (49)Start waiting for object<Wait for pages>: PtpWait: 0x%p to stopped...",
                      Ptr(Wait.get()));
    Wait.reset();
    IQxLogger::Printf(g_pQxLogger, 3, "SPOOLING_PRINTFILE::~SPOOLING_PRINTFILE: (53)[obj: 0x%p]: End.", Ptr(this));
}

CPrintManager::CPrintManager(std::shared_ptr<CFileStorage> storage, Links links)
    : m_storage(std::move(storage)), m_links(std::move(links))
{
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::CPrintManager: (60)constructor start...");
    if (!m_links.findPrinter) {
        // The default lookup goes through the global manager's client engine. No engine gives
        // EngineGone, which callers treat differently from an unknown printer.
        m_links.findPrinter = [](const std::string& name, std::shared_ptr<CPhysPrinter>& printer) {
            CGlobalManager* gm = CGlobalManager::Instance();
            std::shared_ptr<CClientEngine> engine = gm ? gm->GetClientEngine() : nullptr;
            if (!engine)
                return Links::Lookup::EngineGone;
            printer = engine->GetPhysPrinterByName(name);
            return printer ? Links::Lookup::Found : Links::Lookup::NotFound;
        };
    }
    if (!m_links.makePrintFile) {
        // The default factory builds a CPrintFile from the settings; the quality and resolution
        // are narrowed to int16_t.
        m_links.makePrintFile = [](uint32_t docId, const PrintFileInfo& i, const std::shared_ptr<CPhysPrinter>& printer) {
            return std::make_shared<CPrintFile>(docId, i.EndDoc, i.Copies, printer, i.Initiator, i.Orientation,
                                                i.PaperLength, i.PaperWidth, static_cast<int16_t>(i.PrintQuality), i.Duplex,
                                                i.SettingsMode, i.Collate, i.IsFilePrinter, i.MarginsIncluded,
                                                static_cast<int16_t>(i.YResolution));
        };
    }
    if (!m_links.jobSpooler)
        m_links.jobSpooler = IJobSpooler::Program();
    // The silence bound is settled once here. Every later WaitWhileReceiving uses this value.
    m_links.documentSilenceMs = DocumentSilenceSetting(m_links.documentSilenceMs);

    // A failure to create any event throws with its own module line, before any thread has
    // started.
    if (!m_cleanupStop.Create(true, false) || !m_stopEvent.Create(true, false))
        throw iqxlib::CIqxException(static_cast<uint32_t>(iqxlib::GetLastError()), "PrintManager", 64);
    if (!m_cleanupEvent.Create(false, false))
        throw iqxlib::CIqxException(static_cast<uint32_t>(iqxlib::GetLastError()), "PrintManager", 69);
    if (!m_jobsEvent.Create(false, false))
        throw iqxlib::CIqxException(static_cast<uint32_t>(iqxlib::GetLastError()), "PrintManager", 77);
    try {
        // A failure to start the thread comes as std::system_error and is passed on as
        // CIqxException with its error code.
        m_cleanupThread = std::thread(&CPrintManager::CleanupTaskThread, this);
    } catch (const std::system_error& e) {
        throw iqxlib::CIqxException(static_cast<uint32_t>(e.code().value()), "PrintManager", 72);
    }
    try {
        CJoinableThread jobs(this, &CPrintManager::ProcessPrintJobThread);
        m_processJobsThread.Swap(jobs);
    } catch (...) {
        // The destructor does not run for a constructor that throws. The running cleanup thread is
        // therefore stopped and joined here, since destroying a joinable std::thread would end the
        // program.
        m_cleanupStop.Set();
        m_cleanupThread.join();
        throw;
    }
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::CPrintManager: (83)constructor end.");
}

CPrintManager::~CPrintManager()
{
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::~CPrintManager: (90)[~] destructor start...");
    // The flag stops queue tasks between documents and recheck passes between jobs. The event
    // wakes WaitWhileReceiving.
    m_stop.store(1);
    m_stopEvent.Set();

    IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::~CPrintManager: (94)Start waiting for sheduled print file tasks to complete...");
    std::vector<std::future<void>> tasks;
    {
        std::lock_guard lock(m_queuesMutex);
        // Futures are moved out under the locks and waited on without them, because a finishing
        // queue task still takes its queue mutex and the cleanup mutex.
        for (auto& [id, queue] : m_queues) {
            std::lock_guard q(queue->Mutex);
            if (queue->Task.valid())
                tasks.push_back(std::move(queue->Task));
        }
    }
    for (auto& t : tasks)
        t.wait();
    tasks.clear();

    IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::~CPrintManager: (116)Clear print jobs list...");
    std::vector<std::shared_ptr<CPrintJob>> released;
    {
        std::lock_guard lock(m_printJobsMutex);
        // Each job is deleted on the spooler, read again and woken while m_printJobsMutex is held.
        // Their last references are dropped at released.clear(), after the mutex, so the final
        // reports take no manager lock.
        for (auto& [printerId, jobs] : m_printJobs) {
            IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::~CPrintManager: (121)Printer<Id = %d> found in 'PrintJobs' list. Number of jobs: %d",
                              static_cast<int>(printerId), static_cast<int>(jobs.size()));
            RemovePrinterJobsLocked(jobs, released);
        }
        m_printJobs.clear();
    }
    released.clear();

    IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::~CPrintManager: (134)Start waiting for print files spooling to stopped...");
    {
        std::lock_guard lock(m_spoolingMutex);
        // Dropping the spooling entries releases each document's context and page wait.
        m_spooling.clear();
    }

    IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::~CPrintManager: (141)Start waiting for thread 'Process Jobs' to stopped...");
    // Jobs that were handed over for release after the jobs thread's last pass are released here,
    // once it has stopped.
    m_processJobsThread.Stop();
    {
        std::lock_guard lock(m_jobsQueueMutex);
        released.swap(m_releasedJobs);
    }
    released.clear();

    std::ostringstream id;
    id << m_cleanupThread.get_id();
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::~CPrintManager: (145)Start waiting for cleanup tasks thread<Id: %s> to stop...",
                      id.str().c_str());
    // The cleanup thread drains what was queued before it saw the stop event, then ends.
    m_cleanupStop.Set();
    if (m_cleanupThread.joinable())
        m_cleanupThread.join();

    IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::~CPrintManager: (149)Clear cleanup tasks list...");
    std::deque<std::future<void>> left;
    {
        std::lock_guard lock(m_cleanupMutex);
        left.swap(m_cleanupTasks);
    }
    left.clear();   // waits for end-of-spooling tasks started after the cleanup thread's last pass
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::~CPrintManager: (155)[~] destructor end.");
}

CPrintManager::Links::Lookup CPrintManager::FindPrinter(const std::string& name, std::shared_ptr<CPhysPrinter>& printer)
{
    // The out parameter is cleared first, so a failed lookup never leaves an earlier printer in
    // it.
    printer.reset();
    return m_links.findPrinter(name, printer);
}

bool CPrintManager::AddPrintTask(uint32_t docId, const std::shared_ptr<PrintFileInfo>& info,
                                 const std::shared_ptr<SERVER_JOB_COMMAND>& command)
{
    if (!info) {
        IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::AddPrintTask: (169)[DocId: %d]: Invalid parameters", static_cast<int>(docId));
        return false;
    }
    IQxLogger::Printf(g_pQxLogger, 2, "CPrintManager::AddPrintTask: (173)Attempting to add print file task... DocId: %d, Printer: %s NumCopies: %d",
                      static_cast<int>(docId), info->PrinterName.c_str(), static_cast<int>(info->Copies));
    // This runs on the initiator's own document thread: a strong reference taken here could be its
    // last one, and the client would then be destroyed (and join itself) on its own thread. The address
    // comes with the settings instead.
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::AddPrintTask: (178)Initiator of print file task: CCourierdeskClient = 0x%p",
                      info->InitiatorAddress);
    // A missing printer name fails without cleanup; the document was never registered.
    if (info->PrinterName.empty()) {
        IQxLogger::Printf(g_pQxLogger, 0, "CPrintManager::AddPrintTask: (183)Invalid parameter: printer name not specified.");
        return false;
    }
    std::shared_ptr<CPhysPrinter> printer;
    switch (FindPrinter(info->PrinterName, printer)) {
        case Links::Lookup::EngineGone:
            IQxLogger::Printf(g_pQxLogger, 0, "CPrintManager::AddPrintTask: (193)Unexpected behavior: instance <CClientEngine> is not found");
            // Nothing is deleted or reported here. The document is not yet in m_documents, so
            // unless an older entry has the same id, CleanupDocument finds nothing to do.
            CleanupDocument(docId, false, false, netError_Fail);
            return false;
        case Links::Lookup::NotFound:
            IQxLogger::Printf(g_pQxLogger, 0, "CPrintManager::AddPrintTask: (201)Unable to found instance <CPhysPrinter> for printer: %s",
                              info->PrinterName.c_str());
            CleanupDocument(docId, false, false, netError_Fail);
            return false;
        case Links::Lookup::Found: break;
    }
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::AddPrintTask: (204)Instance <CPhysPrinter> found in the list: obj: 0x%x, Name: \"%s\"",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(printer.get())), printer->GetPrinterName().c_str());
    try {
        PRINTFILE_TASK task;
        task.DocumentId = docId;
        task.PrintFile = m_links.makePrintFile(docId, *info, printer);
        task.PageEvent = info->PageEvent;
        task.JobCommand = command;
        task.Spooled = std::make_shared<iqxlib::Event>();
        task.Activity = std::make_shared<DOCUMENT_ACTIVITY>();
        // Counts as heard from the start, so the silence bound runs from this moment.
        task.Activity->Heard();   // its first page, just stored
        // A missing print file or a failed event creation goes to the catch below, like any other
        // throw.
        if (!task.PrintFile || !task.Spooled->Create(true, false))
            throw iqxlib::CIqxException(static_cast<uint32_t>(iqxlib::GetLastError()), "PrintManager", 214);
        {
            std::lock_guard lock(m_documentsMutex);
            // The document is registered before it is queued, so CleanupDocument and OnDisconnect
            // can find it once it is running.
            m_documents[docId] = {info->Initiator, info->PageEvent};
        }
        std::lock_guard lock(m_queuesMutex);
        // One queue per printer id, made on first use. Lock order is m_queuesMutex, then the
        // queue's mutex.
        std::shared_ptr<SHEDULE_PRINTFILE>& queue = m_queues[printer->GetPrinterId()];
        if (!queue)
            queue = std::make_shared<SHEDULE_PRINTFILE>();
        std::lock_guard q(queue->Mutex);
        queue->Queue.push_back(std::move(task));
        // A new task starts only when none exists or the last one has finished. Otherwise the
        // running task takes this document in its next batch, so one printer's documents start one
        // at a time and in order.
        if (!queue->Task.valid() || queue->Task.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            queue->Task = std::async(std::launch::async, &CPrintManager::ProcessQueueStartPrintFiles, this,
                                     printer->GetPrinterName(), queue);
        return true;
    } catch (...) {
        iqxlib::LogCaughtException("CPrintManager::AddPrintTask", 226, 231);
    }
    {
        // The entry is removed first, so the cleanup that follows neither sets the page event nor
        // finds a session to notify.
        std::lock_guard lock(m_documentsMutex);
        m_documents.erase(docId);
    }
    CleanupDocument(docId, false, false, netError_Fail);
    return false;
}

void CPrintManager::ProcessQueueStartPrintFiles(std::string printerName, std::shared_ptr<SHEDULE_PRINTFILE> queue)
{
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::ProcessQueueStartPrintFiles: (388)PrinterName: %s: begin...", printerName.c_str());
    // The whole queue is taken as one batch and the lock is dropped while it is worked on, so
    // AddPrintTask can keep appending. The loop ends only when the queue is empty under the lock.
    std::unique_lock lock(queue->Mutex);
    for (bool stopped = false; !stopped;) {
        if (queue->Queue.empty()) {
            IQxLogger::Printf(g_pQxLogger, 3,
                              "CPrintManager::ProcessQueueStartPrintFiles: (396)PrinterName: %s: Scheduled print file queue is empty. Completing the task...",
                              printerName.c_str());
            break;
        }
        std::deque<PRINTFILE_TASK> batch;
        batch.swap(queue->Queue);
        lock.unlock();
        for (PRINTFILE_TASK& task : batch) {
            if (m_stop.load()) {
                IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::ProcessQueueStartPrintFiles: (407)Event 'Stop' signaled...");
                // The rest of the batch is dropped with batch.clear() without being started or
                // cleaned up.
                stopped = true;
                break;
            }
            try {
                // Its sender is gone: nobody waits for it, and a job made now would print a first page only.
                if (task.PrintFile && task.PrintFile->IsConnectionClosed()) {
                    IQxLogger::Printf(g_pQxLogger, 2, "CPrintManager::ProcessQueueStartPrintFiles: (414)PrinterName: %s: The connection of document <Id: %d> is closed. Skip it...",
                                      printerName.c_str(), static_cast<int>(task.DocumentId));
                    // Files are deleted but the server is not notified, since its connection is
                    // closed.
                    CleanupDocument(task.DocumentId, true, false, netError_Success);
                    task = PRINTFILE_TASK{};
                    continue;
                }
                // Cancelled while it waited: it ends as a cancelled document, without a job that would
                // only be made to be deleted.
                if (CancelledByServer(task)) {
                    IQxLogger::Printf(g_pQxLogger, 2, "CPrintManager::ProcessQueueStartPrintFiles: (418)PrinterName: %s: Document <Id: %d> was cancelled by the server. Skip it...",
                                      printerName.c_str(), static_cast<int>(task.DocumentId));
                    // The files are deleted and the server hears a cancel with netError_Success.
                    CleanupDocument(task.DocumentId, true, true, StartFailureStatus(PrintFile_Canceled));
                    task = PRINTFILE_TASK{};
                    continue;
                }
                const PrintFileStatus status = StartPrintDocument(task);
                if (status != PrintFile_Success) {
                    // A job that was already made before the start failed is given up, so the job
                    // watch cancels it again if it is still alive.
                    GiveUpJob(task.PrintFile);
                    CleanupDocument(task.DocumentId, true, true, StartFailureStatus(status));
                } else if (IsSpooling(task.DocumentId)) {
                    WaitWhileReceiving(printerName, task);
                }
            } catch (...) {
                iqxlib::LogCaughtException("CPrintManager::ProcessQueueStartPrintFiles", 430, 435);
                CleanupDocument(task.DocumentId, true, true, netError_Fail);
            }
            task = PRINTFILE_TASK{};   // the print file goes now, not with the batch
            std::this_thread::yield();
        }
        batch.clear();
        lock.lock();
    }
    // This task's own future goes to the cleanup thread; from now on AddPrintTask starts a new task. Nothing
    // takes the cleanup-tasks mutex before a queue's, so holding the queue's first is safe.
    if (!lock.owns_lock())
        lock.lock();
    std::lock_guard cleanup(m_cleanupMutex);
    // After the move, queue->Task is no longer valid, so the next AddPrintTask starts a new task
    // even while this one is still returning. The cleanup thread waits on the moved future.
    if (queue->Task.valid())
        m_cleanupTasks.push_back(std::move(queue->Task));
    m_cleanupEvent.Set();
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::ProcessQueueStartPrintFiles: (450)PrinterName: %s: End.", printerName.c_str());
}

void CPrintManager::WaitWhileReceiving(const std::string& printerName, const PRINTFILE_TASK& task)
{
    // Loops until the document goes silent for the bound, its spooling ends (Spooled set), or the
    // manager stops. Example with a 30000 ms bound: a document last heard 12000 ms ago waits up to
    // 18000 ms and is then checked again.
    const uint32_t bound = m_links.documentSilenceMs;
    for (;;) {
        uint32_t left = 0;
        if (task.Activity->SilentFor(bound, task.PageEvent.get(), left)) {
            IQxLogger::Printf(g_pQxLogger, 1,
                              "CPrintManager::ProcessQueueStartPrintFiles: (426)PrinterName: %s: Document <Id: %d> has received nothing for %u ms: the next documents do not wait for it",
                              printerName.c_str(), static_cast<int>(task.DocumentId), static_cast<unsigned>(bound));
            return;
        }
        // Any result other than a timeout ends the wait, a failed wait included.
        if (iqxlib::WaitAny({m_stopEvent, *task.Spooled}, left) != iqxlib::WAIT_TIMEOUT)
            return;
    }
}

bool CPrintManager::CancelledByServer(const PRINTFILE_TASK& task)
{
    // Without a command block the server cannot have cancelled the document.
    if (!task.JobCommand)
        return false;
    std::lock_guard lock(task.JobCommand->Mutex);
    return task.JobCommand->Command == JobControl_Cancel;
}

void CPrintManager::ReportStreamed(const std::shared_ptr<CPrintFile>& printFile)
{
    // The job's streamed page count caps the impressions that CUPS reports; see
    // PagesFromImpressions.
    if (std::shared_ptr<CPrintJob> job = printFile->GetJob())
        job->SetPagesStreamed(printFile->GetPagesPrinted());
}

namespace {
// A page takes no more memory than its printer could print of it.
uint64_t PageBoundOf(CPrintFile& file)
{
    const std::shared_ptr<CPhysPrinter> printer = file.GetPrinter();
    // Without a printer, the largest page charge is allowed.
    return printer ? ImageDecoder::ChargeBound(printer->GetPageBound()) : ImageDecoder::kMaxPageCharge;
}
}  // namespace

PrintFileStatus CPrintManager::StartPrintDocument(const PRINTFILE_TASK& task)
{
    const std::shared_ptr<CPrintFile>& file = task.PrintFile;
    if (!file) {
        IQxLogger::Printf(g_pQxLogger, 0, "CPrintManager::StartPrintDocument: (465)Invalid parameter: pointer to instance <CPrintFile> = 0x%x", 0u);
        return PrintFile_Fail;
    }
    const std::string printerName = file->GetPrinter() ? file->GetPrinter()->GetPrinterName() : std::string();
    const char* pn = printerName.c_str();
    const int docId = static_cast<int>(task.DocumentId);
    IQxLogger::Printf(g_pQxLogger, 2, "CPrintManager::StartPrintDocument: (473)Attempting to start print file... DocId: %d, <CPrintFile: 0x%x>",
                      docId, static_cast<unsigned>(reinterpret_cast<uintptr_t>(file.get())));
    PrintFileStatus status = PrintFile_Fail;
    try {
        PageBitmapPtr page;
        // Without storage or a first page no job is made, and the caller reports a failure.
        if (!m_storage || m_storage->GetNextPage(task.DocumentId, page, PageBoundOf(*file)) != CFileStorage::S_OK || !page) {
            IQxLogger::Printf(g_pQxLogger, 0, "CPrintManager::StartPrintDocument: (479)[%s]: Unable to get first page file. DocId = %d", pn, docId);
            return PrintFile_Fail;
        }
        uint32_t jobId = 0;
        // On success the spooler job exists and jobId names it.
        status = file->StartPrintDoc(page, &jobId);
        if (status != PrintFile_Success) {
            if (status == PrintFile_Canceled)
                IQxLogger::Printf(g_pQxLogger, 1, "CPrintManager::StartPrintDocument: (488)[%s]: User canceled the printing of the document<Id: %d>", pn, docId);
            else
                IQxLogger::Printf(g_pQxLogger, 0, "CPrintManager::StartPrintDocument: (490)[%s]: Unable to start print document. DocId = %d, Status = %s <%d>",
                                  pn, docId, GetPrintFileStatusName(status), static_cast<int>(status));
            return status;
        }
        // From here on a start that cannot go on is a failed start: the caller cleans up and tells the
        // server, and the job already started goes with the print file.
        std::shared_ptr<CPhysPrinter> printer;
        // The printer is looked up again by name for the job. A failure from here on leaves a job
        // already started, which goes with the print file.
        switch (FindPrinter(printerName, printer)) {
            case Links::Lookup::EngineGone:
                IQxLogger::Printf(g_pQxLogger, 0, "CPrintManager::StartPrintDocument: (500)Unexpected behavior: instance <CClientEngine> is not found");
                return PrintFile_Fail;
            case Links::Lookup::NotFound:
                IQxLogger::Printf(g_pQxLogger, 0, "CPrintManager::StartPrintDocument: (508)Unable to found instance <CPhysPrinter> for printer: %s", pn);
                return PrintFile_PrinterNotFound;
            case Links::Lookup::Found: break;
        }
        IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::StartPrintDocument: (512)Instance <CPhysPrinter> found in the list: obj: 0x%x, Name: \"%s\"",
                          static_cast<unsigned>(reinterpret_cast<uintptr_t>(printer.get())), printer->GetPrinterName().c_str());
        std::shared_ptr<CPrintJob> job;
        bool infoRead = true;
        {
            // The job is made, read and registered under m_printJobsMutex. A notification applied
            // meanwhile waits for the mutex and then finds the job.
            std::lock_guard lock(m_printJobsMutex);
            job = std::make_shared<CPrintJob>(jobId, file, task.PageEvent, printer, m_links.jobSpooler);
            // The interval is set before the first reading, and GetJobInfo never touches the heard
            // clock, so the first recheck comes one interval after construction.
            job->SetRecheckInterval(m_links.jobRecheckMs);
            if (!job->UpdateInfo()) {
                IQxLogger::Printf(g_pQxLogger, 0, "CPrintManager::StartPrintDocument: (523)[%s]: Unable to get print job info. DocId = %d, JobId = %d",
                                  pn, docId, static_cast<int>(jobId));
                infoRead = false;
            } else {
                // Keyed by printer id, then job id; a job under the same pair replaces the entry.
                m_printJobs[printer->GetPrinterId()][jobId] = job;
            }
            // The print file keeps the job either way: a job that counts as cancelled makes the print
            // file abort the spooler job when it ends, after the failed start has been reported.
            file->AttachJob(job);
        }
        if (!infoRead)
            return PrintFile_Fail;
        // A server command that came while the document was queued is applied to its new job.
        // OnJobControl takes m_printJobsMutex while the command block's mutex is held.
        if (task.JobCommand) {
            std::lock_guard lock(task.JobCommand->Mutex);
            if (task.JobCommand->Command)
                OnJobControl(task.DocumentId, *task.JobCommand->Command);
        }
        uint32_t allPrinted = 0;
        // The first page is streamed only after the job is registered, so notifications about it
        // find the job.
        status = file->PrintImage(page, &allPrinted);
        ReportStreamed(file);
        if (status != PrintFile_Success) {
            IQxLogger::Printf(g_pQxLogger, 0, "CPrintManager::StartPrintDocument: (562)[%s]: Unable to print the first page of document. DocId = %d. Status = %s <%d>",
                              pn, docId, GetPrintFileStatusName(status), static_cast<int>(status));
            return status;
        }
        // A document printed whole on its first page ends here: its files are deleted, nobody is
        // notified, and no page wait is made.
        if (allPrinted) {
            CleanupDocument(task.DocumentId, true, false, netError_Success);
            return PrintFile_Success;
        }
        const uint32_t wait = CreateWaitForDocumentPage(task, job);
        if (wait == 2)
            IQxLogger::Printf(g_pQxLogger, 1, "CPrintManager::StartPrintDocument: (573)[%s]: User canceled the printing of the document<Id: %d>", pn, docId);
        else if (wait == 1)
            IQxLogger::Printf(g_pQxLogger, 0, "CPrintManager::StartPrintDocument: (575)[%s]: Unable to create 'wait for pages' object. DocId = %d", pn, docId);
        // 0 means the page wait is armed; 2 means the job is missing or cancelled and gives
        // Canceled; 1, any other failure, gives Fail.
        return wait == 0 ? PrintFile_Success : wait == 2 ? PrintFile_Canceled : PrintFile_Fail;
    } catch (const std::exception& e) {
        IQxLogger::Printf(g_pQxLogger, 0, "CPrintManager::StartPrintDocument: (554)Exception => Descr: \"%s\". GLE=%d", e.what(),
                          iqxlib::GetLastError());
    } catch (const iqxlib::CIqxException& e) {
        IQxLogger::Printf(g_pQxLogger, 0, "CPrintManager::StartPrintDocument: Exception => Error (%d), Module: \"%s\" (%d). %s",
                          static_cast<int>(e.Error()), e.Module().c_str(), static_cast<int>(e.Line()), e.Text().c_str());
    }
    return status;
}

uint32_t CPrintManager::CreateWaitForDocumentPage(const PRINTFILE_TASK& task, const std::shared_ptr<CPrintJob>& job)
{
    const std::string printerName = task.PrintFile && task.PrintFile->GetPrinter() ? task.PrintFile->GetPrinter()->GetPrinterName() : "";
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::CreateWaitForDocumentPage: (599)\"%s\": JobId: %d, DocId: %d, EventPageAdded: 0x%p. Begin...",
                      printerName.c_str(), static_cast<int>(job ? job->GetJobId() : 0), static_cast<int>(task.DocumentId),
                      Ptr(task.PageEvent.get()));
    try {
        // scoped_lock takes both mutexes together, which rules out a deadlock between them. The
        // cancel check and the registration then see the same job state.
        std::scoped_lock lock(m_spoolingMutex, m_printJobsMutex);
        if (!job || job->IsCanceled())
            return 2;
        // A second page wait for the same document is refused and the first one is left alone.
        if (m_spooling.count(task.DocumentId)) {
            IQxLogger::Printf(g_pQxLogger, 0, "CPrintManager::CreateWaitForDocumentPage: (640)Print job(spooling) for the document<Id: %d> already exists in the list",
                              static_cast<int>(task.DocumentId));
            return 1;
        }
        // The spooling entry owns the context and the callback holds only a weak pointer. Once
        // EndDocumentSpooling drops the entry, a late wake-up finds no context and returns.
        auto context = std::make_shared<PRINTFILE_WAIT_CONTEXT>();
        context->Task = task;
        context->Manager = this;
        auto spooling = std::make_shared<SPOOLING_PRINTFILE>();
        spooling->Context = context;
        spooling->WeakContext = context;
        std::weak_ptr<PRINTFILE_WAIT_CONTEXT> weak = context;
        spooling->Wait = iqxlib::HandleWait::Create([this, weak](iqxlib::HandleWait& wait, uint32_t result) {
            DocumentPageWaitCallback(weak, wait, result);
        });
        if (!spooling->Wait) {
            IQxLogger::Printf(g_pQxLogger, 0, "CPrintManager::CreateWaitForDocumentPage: (635)DocumentId: %d: CreateThreadpoolWait() failed. GLE=%d",
                              static_cast<int>(task.DocumentId), iqxlib::GetLastError());
            return 1;
        }
        iqxlib::HandleWait* wait = spooling->Wait.get();
        // The entry is stored before the wait is armed, so a wake-up that fires at once, and its
        // EndDocumentSpooling, find it.
        m_spooling[task.DocumentId] = spooling;
        if (!wait->Set(task.PageEvent)) {
            // The entry and its wait object go, and the caller reports a failed start.
            m_spooling.erase(task.DocumentId);
            IQxLogger::Printf(g_pQxLogger, 0, "CPrintManager::CreateWaitForDocumentPage: (635)DocumentId: %d: CreateThreadpoolWait() failed. GLE=%d",
                              static_cast<int>(task.DocumentId), iqxlib::GetLastError());
            return 1;
        }
        IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::CreateWaitForDocumentPage: (628)Register 'Wait for pages' object: PtpWait: 0x%x, DocId: %d, EventPageAdded: 0x%p",
                          static_cast<unsigned>(reinterpret_cast<uintptr_t>(wait)), static_cast<int>(task.DocumentId), Ptr(task.PageEvent.get()));
        return 0;
    } catch (...) {
        iqxlib::LogCaughtException("CPrintManager::CreateWaitForDocumentPage", 645, 650);
    }
    return 1;
}

void CPrintManager::DocumentPageWaitCallback(const std::weak_ptr<PRINTFILE_WAIT_CONTEXT>& weak, iqxlib::HandleWait& wait,
                                             uint32_t waitResult)
{
    IQxLogger::Printf(g_pQxLogger, 4, "CPrintManager::DocumentPageWaitCallback: (663)PtpWait: 0x%x, WaitResult: %d",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(&wait)), static_cast<int>(waitResult));
    // Only a signalled wait prints; any other result returns without arming the wait again.
    if (waitResult != iqxlib::WAIT_OBJECT_0)
        return;
    std::shared_ptr<PRINTFILE_WAIT_CONTEXT> context = weak.lock();
    // A missing context means the spooling has already ended.
    if (!context || !context->Manager)
        return;
    const PRINTFILE_TASK& task = context->Task;
    const uint32_t id = task.DocumentId;
    const int docId = static_cast<int>(id);
    // While a wake-up prints, the document is not silent; a wake-up is not something received, though:
    // the first one after a late start only prints what came while it waited.
    struct Printing {
        DOCUMENT_ACTIVITY* activity;
        explicit Printing(DOCUMENT_ACTIVITY* a) : activity(a)
        {
            if (activity)
                activity->Printing.store(true);
        }
        ~Printing()
        {
            if (activity)
                activity->Printing.store(false);
        }
    } printing(task.Activity.get());
    // Prints every page stored so far; the RAII guard keeps the document from counting as silent
    // while this runs.
    PrintFileStatus status = PrintDocument(task.DocumentId, task.PrintFile);
    if (task.PrintFile && task.PrintFile->IsAllPagesPrinted()) {
        IQxLogger::Printf(g_pQxLogger, 2, "CPrintManager::DocumentPageWaitCallback: (679)All pages of the document<Id: %d> have been spooler to print", docId);
    } else if (status != PrintFile_Success) {
        if (status == PrintFile_Canceled)
            IQxLogger::Printf(g_pQxLogger, 1, "CPrintManager::DocumentPageWaitCallback: (684)User canceled the printing of the document<Id: %d>", docId);
        else
            IQxLogger::Printf(g_pQxLogger, 0, "CPrintManager::DocumentPageWaitCallback: (686)Unable to print document<Id: %d>", docId);
    } else {
        const bool connected = task.PrintFile && !task.PrintFile->IsConnectionClosed();
        // Pages may still come, so the wait is armed again and the document stays open. If arming
        // fails, the document ends with a Success status.
        if (connected && task.PrintFile->IsPrintJobActive()) {
            if (wait.Set(task.PageEvent))
                return;
        }
        IQxLogger::Printf(g_pQxLogger, 1, "CPrintManager::DocumentPageWaitCallback: (698)Not all pages of the document<DocId: %d> have been print spooled", docId);
        // Its job ended while pages were still to come. One the spooler aborted or no longer knows fails the
        // document, and its server hears that now; a cancelled one is reported by the job's final report
        // (which leaves out the echo of the server's own cancel).
        if (connected) {
            const std::shared_ptr<CPrintJob> job = task.PrintFile->GetJob();
            // A job with its error bit, or with no job, fails the document. Any other ended job
            // keeps Success here.
            if (!job || (job->GetStatus() & JOB_STATUS_ERROR))
                status = PrintFile_Fail;
        }
    }
    try {
        // Locked only to learn whether the manager is being destroyed; the queued task gets the
        // raw this pointer.
        std::shared_ptr<CPrintManager> self = weak_from_this().lock();
        if (!self) {
            IQxLogger::Printf(g_pQxLogger, 1,
                              "CPrintManager::DocumentPageWaitCallback: (723)This instance <0x%p> is already destructing: skip starting task to finish document spooling. Exit... ",
                              Ptr(this));
            return;
        }
        std::lock_guard lock(m_cleanupMutex);
        // The end runs on its own async task, off the wait callback, and the cleanup thread waits
        // for its future.
        m_cleanupTasks.push_back(std::async(std::launch::async, &CPrintManager::EndDocumentSpooling, this, id, status));
        m_cleanupEvent.Set();
    } catch (const std::exception& e) {
        IQxLogger::Printf(g_pQxLogger, 0, "CPrintManager::DocumentPageWaitCallback: (728)Exception: Error(%u) Desc(\"%s\")",
                          static_cast<unsigned>(iqxlib::GetLastError()), e.what());
    }
}

PrintFileStatus CPrintManager::PrintDocument(uint32_t docId, const std::shared_ptr<CPrintFile>& printFile)
{
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::PrintDocument: (745)begin... DocId: %d, <CPrintFile: 0x%x>", static_cast<int>(docId),
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(printFile.get())));
    if (!printFile) {
        IQxLogger::Printf(g_pQxLogger, 0, "CPrintManager::PrintDocument: (749)Invalid parameter");
        return PrintFile_Fail;
    }
    PrintFileStatus status = PrintFile_Success;
    for (;;) {
        PageBitmapPtr page;
        const uint32_t got = m_storage ? m_storage->GetNextPage(docId, page, PageBoundOf(*printFile)) : CFileStorage::E_FAIL;
        // S_FALSE means no further page is stored yet; the loop ends with Success and the wait is
        // armed again by the caller.
        if (got == CFileStorage::S_FALSE)
            break;
        if (got != CFileStorage::S_OK || !page) {
            status = PrintFile_Fail;
            break;
        }
        uint32_t allPrinted = 0;
        status = printFile->PrintImage(page, &allPrinted);
        ReportStreamed(printFile);
        // Stops at the first failed page or when the print file says every page is printed.
        if (status != PrintFile_Success || allPrinted)
            break;
    }
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::PrintDocument: (771)End. Result = %s <%d>, DocId: %d, <CPrintFile: 0x%x>",
                      GetPrintFileStatusName(status), static_cast<int>(status), static_cast<int>(docId),
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(printFile.get())));
    return status;
}

void CPrintManager::EndDocumentSpooling(uint32_t docId, PrintFileStatus status)
{
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::EndDocumentSpooling: (779)begin... DocId: %d, SpoolingResult: %s <%d>",
                      static_cast<int>(docId), GetPrintFileStatusName(status), static_cast<int>(status));
    try {
        std::shared_ptr<SPOOLING_PRINTFILE> spooling;
        {
            std::lock_guard lock(m_spoolingMutex);
            auto it = m_spooling.find(docId);
            if (it == m_spooling.end()) {
                IQxLogger::Printf(g_pQxLogger, 1, "CPrintManager::EndDocumentSpooling: (799)Document<Id: %d> not found in the list",
                                  static_cast<int>(docId));
            } else {
                if (std::shared_ptr<PRINTFILE_WAIT_CONTEXT> context = it->second->WeakContext.lock())
                    IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::EndDocumentSpooling: (789)[DocId: %d] <CPrintFile: 0x%p> <EventPageAdded: 0x%p>...",
                                      static_cast<int>(docId), Ptr(context->Task.PrintFile.get()), Ptr(context->Task.PageEvent.get()));
                IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::EndDocumentSpooling: (793)Start waiting for spooling print file <DocId = %d> to stopped...",
                                  static_cast<int>(docId));
                // The entry is moved out under the lock and released outside it, so the page wait
                // is not closed under m_spoolingMutex.
                spooling = std::move(it->second);
                m_spooling.erase(it);
            }
        }
        // The job's stream ends here, not whenever the print file goes: a document that did not print
        // whole is aborted before the server hears of it and before the printer's next document starts.
        PRINTFILE_TASK task;
        // The copied task keeps the print file and the Spooled event alive after the entry is
        // released.
        if (spooling && spooling->Context)
            task = spooling->Context->Task;
        // A document that ends unprinted with success (its job deleted, its connection gone) is reported by
        // its job watch, or to nobody.
        if (task.PrintFile) {
            task.PrintFile->EndPrintDoc();
            // The abort's cancel is lost when cupsd does not answer now: the job watch makes it later.
            if (status != PrintFile_Success || !task.PrintFile->IsAllPagesPrinted())
                GiveUpJob(task.PrintFile);
        }
        spooling.reset();   // closes the page wait
        // The server is told only when the status is not Success. Canceled is sent as
        // netError_Success and any other failure as netError_Fail; a Success reports nothing.
        CleanupDocument(docId, true, status != PrintFile_Success,
                        status == PrintFile_Canceled ? netError_Success : netError_Fail);
        // Set last, so the printer's next document, waiting in WaitWhileReceiving, starts only
        // after this one's abort and cleanup.
        if (task.Spooled)
            task.Spooled->Set();
    } catch (...) {
        iqxlib::LogCaughtException("CPrintManager::EndDocumentSpooling", 805, 807);
    }
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::EndDocumentSpooling: (810)End. DocId: %d", static_cast<int>(docId));
}

bool CPrintManager::IsSpooling(uint32_t docId)
{
    std::lock_guard lock(m_spoolingMutex);
    return m_spooling.count(docId) != 0;
}

void CPrintManager::CleanupDocument(uint32_t docId, bool deleteFiles, bool notify, uint8_t status)
{
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::CleanupDocument: (294)<DocId: %d> begin...", static_cast<int>(docId));
    std::shared_ptr<IDocumentInitiator> initiator;
    {
        std::lock_guard lock(m_documentsMutex);
        auto it = m_documents.find(docId);
        if (it == m_documents.end()) {
            IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::CleanupDocument: (311)Document <Id:%d> not found in the list",
                              static_cast<int>(docId));
        } else {
            // Setting the page event wakes a page wait that may still be armed for the document.
            if (std::shared_ptr<iqxlib::Event> event = it->second.second.lock())
                event->Set();
            if (notify)
                initiator = it->second.first.lock();
            m_documents.erase(it);
        }
    }
    if (deleteFiles && m_storage)
        m_storage->DeleteDocument(docId);
    if (notify && initiator)
        initiator->SendJobControl(docId, JobControl_Cancel, status);
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::CleanupDocument: (323)<DocId: %d> end.", static_cast<int>(docId));
}

void CPrintManager::CleanupTaskThread()
{
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::CleanupTaskThread: (333)Thread started...");
    int result = 0;
    for (bool stop = false; !stop;) {
        // An index of 0 is the stop event and 1 is the cleanup event; any other result ends the
        // thread without draining the list.
        const uint32_t w = iqxlib::WaitAny({m_cleanupStop, m_cleanupEvent}, iqxlib::INFINITE);
        if (w == iqxlib::WAIT_OBJECT_0) {
            IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::CleanupTaskThread: (343)Stop on exit event...");
            stop = true;
            // After the stop event, this pass still waits on every task already queued and then
            // leaves the loop.
            result = 1;
        } else if (w != iqxlib::WAIT_OBJECT_0 + 1) {
            IQxLogger::Printf(g_pQxLogger, 0, "CPrintManager::CleanupTaskThread: (347)wait for cleanup tasks notification event failed. dwWait = %d",
                              static_cast<int>(w));
            break;
        }
        std::deque<std::future<void>> snapshot;
        {
            std::lock_guard lock(m_cleanupMutex);
            snapshot.swap(m_cleanupTasks);
        }
        IQxLogger::Printf(g_pQxLogger, 4, "CPrintManager::CleanupTaskThread: (360): snapQueue.size = %d", static_cast<int>(snapshot.size()));
        // Each future is waited on and then dropped. A std::async future would block in its
        // destructor anyway, so waiting here keeps that on this thread.
        for (auto& f : snapshot) {
            if (f.valid())
                f.wait();
            f = std::future<void>();
        }
    }
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::CleanupTaskThread: (377)End. Result = %d", result);
}

void CPrintManager::OnDisconnect(const std::shared_ptr<IProtocolClient>& client)
{
    // A client that is not a document initiator casts to null: it has no documents, but the
    // decoders still end.
    OnDisconnect(dynamic_cast<IDocumentInitiator*>(client.get()));
}

void CPrintManager::OnDisconnect(IDocumentInitiator* client)
{
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::OnDisconnect: (817)begin... Print files owner <CCourierdeskClient: 0x%p>", Ptr(client));
    // Every document of the client ends: one left waiting would keep its CUPS request open until exit.
    std::vector<std::shared_ptr<iqxlib::Event>> events;
    if (client) {
        std::lock_guard lock(m_documentsMutex);
        for (auto it = m_documents.begin(); it != m_documents.end();) {
            std::shared_ptr<IDocumentInitiator> owner = it->second.first.lock();
            // Documents are matched on the address of their still-living session; a session
            // already gone matches none.
            if (owner.get() != client) {
                ++it;
                continue;
            }
            IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::OnDisconnect: (828)Cleanup document <Id: %d>. Owner: <CCourierdeskClient: 0x%p>...",
                              static_cast<int>(it->first), Ptr(client));
            owner->SetDisconnected();
            if (std::shared_ptr<iqxlib::Event> event = it->second.second.lock())
                events.push_back(std::move(event));
            it = m_documents.erase(it);
        }
    }
    // The page events are set after m_documentsMutex is released, which wakes each document's page
    // wait so it can see its closed connection.
    for (auto& event : events)
        event->Set();
    // The page decoders started ahead for the session's next pages go with it.
    ImageDecoder::EndWaitingHelpers();
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::OnDisconnect: (842)End.");
}

int CPrintManager::ProcessPrintJobThread(iqxlib::Event& stopEvent, void*)
{
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::ProcessPrintJobThread: (851)begin...");
    int result = 0;
    for (bool stop = false; !stop;) {
        // Woken once a second too: jobs that have not been heard of for a while are read again.
        const uint32_t w = iqxlib::WaitAny({stopEvent, m_jobsEvent}, 1000);
        if (w == iqxlib::WAIT_OBJECT_0) {
            IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::ProcessPrintJobThread: (861)Event 'Stop' signaled");
            stop = true;
            // The batch already taken is still applied on this last pass, but no new recheck pass
            // starts.
            result = 1;
        } else if (w != iqxlib::WAIT_OBJECT_0 + 1 && w != iqxlib::WAIT_TIMEOUT) {
            IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::ProcessPrintJobThread: (865)WaitForMultipleObjects() failed. Reason = %d, GLE=%d",
                              static_cast<int>(w), iqxlib::GetLastError());
            break;
        }
        std::deque<JOB_NOTIFY_DATA> batch;
        std::vector<JOB_NOTIFY_DATA> rechecked;
        std::vector<std::shared_ptr<CPrintJob>> handedOver;
        {
            std::lock_guard lock(m_jobsQueueMutex);
            batch.swap(m_jobsQueue);
            rechecked.swap(m_rechecked);
            handedOver.swap(m_releasedJobs);
        }
        handedOver.clear();   // without any lock: a last reference sends its final report
        // What the spooler says of the silent jobs comes after its notifications, as the latest word.
        const size_t notified = batch.size();
        for (JOB_NOTIFY_DATA& n : rechecked)
            batch.push_back(std::move(n));
        // One pass at a time, on its own thread: a hanging cupsd holds up no notification.
        if (!stop && (!m_recheckPass.valid() || m_recheckPass.wait_for(std::chrono::seconds(0)) == std::future_status::ready)) {
            try {
                // get() passes on an exception from the last pass; the catch logs it and clears
                // the future so a new pass can start.
                if (m_recheckPass.valid())
                    m_recheckPass.get();
                const int64_t settleAt = m_leftJobsDueMs.load();
                // A due time of 0 means there are no jobs left from earlier runs to settle.
                const bool settle = settleAt != 0 && SteadyMs() >= settleAt;
                // A pass starts only when some job is due or settling is due.
                if (std::vector<std::shared_ptr<CPrintJob>> due = SilentJobs(); !due.empty() || settle)
                    m_recheckPass = std::async(std::launch::async, &CPrintManager::RecheckSilentJobs, this, std::move(due), settle);
            } catch (...) {
                m_recheckPass = std::future<void>();
                iqxlib::LogCaughtException("CPrintManager::ProcessPrintJobThread", 873, 875);
            }
        }
        size_t index = 0;
        // Jobs reported deleted leave the list once the whole batch is applied: CUPS reports a finished
        // job's state before its last page count, and the final report needs both.
        std::vector<std::pair<uint32_t, uint32_t>> deleted;
        for (const JOB_NOTIFY_DATA& n : batch) {
            const bool fromSpooler = index++ < notified;
            try {
                IQxLogger::Printf(g_pQxLogger, 4, "CPrintManager::ProcessPrintJobThread: (887)Received from the jobs notification queue: JobId = %d, Printer: \"%s\" <Id = %d>",
                                  static_cast<int>(n.JobId), n.PrinterName.c_str(), static_cast<int>(n.PrinterId));
                std::shared_ptr<CPrintJob> job;
                {
                    std::lock_guard lock(m_printJobsMutex);
                    auto printer = m_printJobs.find(n.PrinterId);
                    if (printer == m_printJobs.end()) {
                        IQxLogger::Printf(g_pQxLogger, 4, "CPrintManager::ProcessPrintJobThread: (894)Can't find the job list for the printer: \"%s\" <Id = %d>. Go to next job...",
                                          n.PrinterName.c_str(), static_cast<int>(n.PrinterId));
                        // A notification for a printer or job not in the list is dropped.
                        continue;
                    }
                    auto it = printer->second.find(n.JobId);
                    if (it == printer->second.end()) {
                        IQxLogger::Printf(g_pQxLogger, 4, "CPrintManager::ProcessPrintJobThread: (902)Can't find the job <Id = %d> in the list. Go to next job...",
                                          static_cast<int>(n.JobId));
                        continue;
                    }
                    job = it->second;
                }
                JOB_NOTIFY_DATA applied = n;
                // Under a number that now belongs to another job, only the status is applied, as
                // error and deleted; any other field of that job is skipped.
                if (!job->IsThisJob(n.JobUuid)) {
                    // The number is another job's now (cupsd counts again): ours is gone, and nothing of
                    // the other one is ours.
                    if (n.NotifyField != JOB_NOTIFY_FIELD_STATUS)
                        continue;
                    IQxLogger::Printf(g_pQxLogger, 1, "CPrintManager::ProcessPrintJobThread: [Printer: \"%s\" <Id = %d>, JobId: %d]: The job number now belongs to another job: this one is gone",
                                      n.PrinterName.c_str(), static_cast<int>(n.PrinterId), static_cast<int>(n.JobId));
                    applied.Status = JOB_STATUS_ERROR | JOB_STATUS_DELETED;
                }
                // The old status is kept to see pause and resume transitions. SendJobCommand holds
                // back those that echo a server command.
                const uint32_t before = job->GetStatus();
                job->OnJobNotification(applied, fromSpooler);
                if (applied.NotifyField != JOB_NOTIFY_FIELD_STATUS)
                    continue;
                const uint32_t now = applied.Status;
                if ((now & JOB_STATUS_PAUSED) && !(before & JOB_STATUS_PAUSED))
                    job->SendJobCommand(JobControl_Pause);
                else if (!(now & JOB_STATUS_PAUSED) && (before & JOB_STATUS_PAUSED))
                    job->SendJobCommand(JobControl_Resume);
                // Any end wakes a document waiting for pages (aborted, deleted, gone), not only a cancel.
                if (now & (JOB_STATUS_DELETING | JOB_STATUS_DELETED))
                    job->OnDeleting();
                if (now & JOB_STATUS_DELETED) {
                    IQxLogger::Printf(g_pQxLogger, 2, "CPrintManager::ProcessPrintJobThread: (929)[Printer: \"%s\" <Id = %d>, JobId: %d]: Remove job from the list. Job status: %s",
                                      n.PrinterName.c_str(), static_cast<int>(n.PrinterId), static_cast<int>(n.JobId),
                                      PrintHelper::JobStatusText(now).c_str());
                    deleted.emplace_back(n.PrinterId, n.JobId);
                }
            } catch (...) {
                iqxlib::LogCaughtException("CPrintManager::ProcessPrintJobThread", 933, 935);
            }
        }
        // A job reported deleted twice in one batch appears twice; the second lookup misses and is
        // skipped.
        std::vector<std::shared_ptr<CPrintJob>> released;
        {
            std::lock_guard lock(m_printJobsMutex);
            for (const auto& [printerId, jobId] : deleted) {
                auto printer = m_printJobs.find(printerId);
                if (printer == m_printJobs.end())
                    continue;
                auto it = printer->second.find(jobId);
                if (it == printer->second.end())
                    continue;
                released.push_back(std::move(it->second));
                printer->second.erase(it);
            }
        }
        released.clear();   // final reports, without the PrintJobs mutex
    }
    if (m_recheckPass.valid())
        m_recheckPass.wait();   // it stops at the next job once the stop flag is set
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::ProcessPrintJobThread: (940)End. Res = %d", result);
    return result;
}

std::vector<std::shared_ptr<CPrintJob>> CPrintManager::SilentJobs()
{
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<CPrintJob>> due;
    // Only shared pointers are copied under the lock; the readings run later on the pass's own
    // thread.
    std::lock_guard lock(m_printJobsMutex);
    for (auto& [printerId, jobs] : m_printJobs)
        for (auto& [jobId, job] : jobs)
            if (job->IsRecheckDue(now))
                due.push_back(job);
    return due;
}

void CPrintManager::RecheckSilentJobs(std::vector<std::shared_ptr<CPrintJob>> due, bool settleLeftJobs)
{
    // Jobs that earlier runs left coming in (gone while cupsd did not answer) are cancelled first, and
    // tried again while cupsd does not answer.
    if (settleLeftJobs) {
        // If cupsd does not settle them, they are tried again one recheck interval later. Example:
        // at 5000 ms, settling runs again about 5 s from now.
        const bool settled = m_links.jobSpooler->SettleLeftJobs();
        m_leftJobsDueMs.store(settled ? 0 : SteadyMs() + m_links.jobRecheckMs);
        if (!settled)
            IQxLogger::Printf(g_pQxLogger, 1, "CPrintManager::RecheckSilentJobs: Jobs left by an earlier run could not all be settled: trying again later");
    }
    // Each reading may take up to the spooler's bound; the pass as a whole takes about one.
    const auto begin = std::chrono::steady_clock::now();
    // Jobs not reached before the deadline stay due and are read in a later pass.
    const auto deadline = begin + std::chrono::milliseconds(m_links.jobRecheckPassMs);
    std::vector<JOB_NOTIFY_DATA> records;
    size_t read = 0;
    for (const auto& job : due) {
        if (m_stop.load() || std::chrono::steady_clock::now() >= deadline)
            break;
        ++read;
        // Only a reading the spooler did not answer says that the next ones would wait as long; a job
        // that the spooler refuses at once holds up no other.
        if (job->Recheck(records) == IJobSpooler::Read::Unanswered)
            break;
    }
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::RecheckSilentJobs: %d of %d silent job(s) read again in %d ms",
                      static_cast<int>(read), static_cast<int>(due.size()),
                      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count()));
    // Readings go to m_rechecked rather than m_jobsQueue, so the jobs thread applies them after
    // the real notifications and without counting them as heard.
    if (!records.empty()) {
        {
            std::lock_guard lock(m_jobsQueueMutex);
            for (auto& r : records)
                m_rechecked.push_back(std::move(r));
        }
        m_jobsEvent.Set();
    }
    due.clear();   // a job removed meanwhile makes its final report here, under no lock
}

void CPrintManager::GiveUpJob(const std::shared_ptr<CPrintFile>& printFile)
{
    if (!printFile)
        return;
    // A print file with no job has nothing to give up.
    if (std::shared_ptr<CPrintJob> job = printFile->GetJob())
        job->GiveUp();
}

void CPrintManager::PushJobNotifications(std::vector<JOB_NOTIFY_DATA> records)
{
    if (records.empty())
        return;
    {
        std::lock_guard lock(m_jobsQueueMutex);
        for (auto& r : records)
            m_jobsQueue.push_back(std::move(r));
    }
    // The event is set after the queue mutex is released.
    m_jobsEvent.Set();
}

bool CPrintManager::OnJobControl(uint32_t docId, uint32_t jobControl)
{
    std::shared_ptr<CPrintJob> job;
    bool issued = false;
    {
        std::lock_guard lock(m_printJobsMutex);
        // A linear search; the first job with the document id wins.
        for (auto& [printerId, jobs] : m_printJobs) {
            for (auto& [jobId, j] : jobs)
                if (j->GetDocumentId() == docId) {
                    job = j;
                    break;
                }
            if (job)
                break;
        }
        if (!job) {
            IQxLogger::Printf(g_pQxLogger, 4, "CPrintManager::OnJobControl: (1024)The print job to which the document <Id = %d> is assigned was not found",
                              static_cast<int>(docId));
            // A document still on its first page has no job yet: its decode is what there is to cancel.
            if (jobControl == JobControl_Cancel && m_storage)
                m_storage->CancelDecodes(docId);
            return false;
        }
        IQxLogger::Printf(g_pQxLogger, 2, "CPrintManager::OnJobControl: (993)The print job to which the document <Id = %d> is assigned was found: JobId = %d",
                          static_cast<int>(docId), static_cast<int>(job->GetJobId()));
        // Completed and unknown values issue nothing and return false.
        switch (jobControl) {
            case JobControl_Cancel: job->SetJobCommand(true, JOB_CONTROL_DELETE); issued = true; break;
            case JobControl_Pause: job->SetJobCommand(true, JOB_CONTROL_PAUSE); issued = true; break;
            case JobControl_Resume: job->SetJobCommand(true, JOB_CONTROL_RESUME); issued = true; break;
            default:
                IQxLogger::Printf(g_pQxLogger, 1, "CPrintManager::OnJobControl: (1013)no match 'job control command' for command: %s",
                                  jobControl == JobControl_Completed ? "JobControl_Completed" : "Unknown");
                break;
        }
    }
    // The job watch may have dropped the job meanwhile, making this copy its last reference; the
    // protocol client calls here under its documents lock, which the job's final report takes.
    ReleaseLater(std::move(job));
    return issued;
}

void CPrintManager::ReleaseLater(std::shared_ptr<CPrintJob> job)
{
    // An empty pointer is ignored. Otherwise the jobs thread drops the reference on its next pass,
    // outside every lock.
    if (!job)
        return;
    {
        std::lock_guard lock(m_jobsQueueMutex);
        m_releasedJobs.push_back(std::move(job));
    }
    m_jobsEvent.Set();
}

void CPrintManager::RemovePrinterJobsLocked(std::map<uint32_t, std::shared_ptr<CPrintJob>>& jobs,
                                            std::vector<std::shared_ptr<CPrintJob>>& released)
{
    for (auto& [jobId, job] : jobs) {
        // The caller holds m_printJobsMutex. Each job is deleted on the spooler, read again and
        // woken, then moved to released so its final report runs after the caller unlocks.
        job->SetJobCommand(false, JOB_CONTROL_DELETE);
        job->UpdateInfo();
        job->OnDeleting();
        released.push_back(std::move(job));
    }
    // Clears the moved-from entries; the caller erases the printer's map or the whole list.
    jobs.clear();
}

void CPrintManager::OnPrinterRemoved(uint32_t printerId, const std::string& printerName)
{
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::OnPrinterRemoved: (954)begin... PrinterName: \"%s\" <Id = %d>", printerName.c_str(),
                      static_cast<int>(printerId));
    std::vector<std::shared_ptr<CPrintJob>> released;
    {
        std::lock_guard lock(m_printJobsMutex);
        auto it = m_printJobs.find(printerId);
        if (it != m_printJobs.end()) {
            IQxLogger::Printf(g_pQxLogger, 2, "CPrintManager::OnPrinterRemoved: (961)Printer<Id = %d> found in 'PrintJobs' list. Number of jobs: %d",
                              static_cast<int>(printerId), static_cast<int>(it->second.size()));
            RemovePrinterJobsLocked(it->second, released);
            m_printJobs.erase(it);
        }
    }
    // Final reports of the removed printer's jobs run here, after m_printJobsMutex is released.
    released.clear();
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintManager::OnPrinterRemoved: (973)End. bRes = %d, PrinterName: \"%s\" <Id = %d>", 0,
                      printerName.c_str(), static_cast<int>(printerId));
}

size_t CPrintManager::SpoolingCount()
{
    std::lock_guard lock(m_spoolingMutex);
    return m_spooling.size();
}

size_t CPrintManager::JobCount()
{
    std::lock_guard lock(m_printJobsMutex);
    size_t n = 0;
    // The jobs of every printer are summed.
    for (const auto& [id, jobs] : m_printJobs)
        n += jobs.size();
    return n;
}
