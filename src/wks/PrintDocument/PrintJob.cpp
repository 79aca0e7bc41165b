/*
 * Follows one spooler job from its first reading to its final report. The constructor copies the
 * print file's settings; UpdateInfo then reads the job once, takes its job-uuid as its identity
 * and records it through the spooler object. Notifications and Recheck readings update status,
 * text and page count under the job mutex. SetJobCommand remembers a server command in
 * m_remoteCommand under the command mutex, and SendJobCommand uses it to hold back that command's
 * echo. The destructor works out the pages-printed statistic and the final Completed or Cancel
 * command from the last state and the document's TotalPages.
 */
#include "PrintJob.h"

#include <cinttypes>
#include <cstdio>

#include "CourierdeskDocuments.h"
#include "IqxException.h"
#include "PrintFile.h"
#include "PrintHelper.h"
#include "QxLogger.h"
#include "platform/LastError.h"
#include "platform/OwnJobs.h"
#include "platform/SpoolerTypes.h"

namespace {

// The default spooler, which sends each call to PrintHelper::Job and to the OwnJobs record.
// IJobSpooler::Program hands out one shared instance of it.
class ProgramJobSpooler : public IJobSpooler {
public:
    // Sorts the outcome into four cases. A reading with job info is Read. Next, a request that got
    // no answer is Unanswered, checked before the error code so such a request is never judged by
    // it. kErrorNotFound gives NotFound, and any other error gives Failed.
    Read GetJobInfo(CPhysPrinter& printer, uint32_t jobId, std::optional<Spooler::JobInfo>& info) override
    {
        if (PrintHelper::Job::GetJobInfo(printer.GetPrinterName(), printer.GetHandle(), jobId, info) && info)
            return Read::Read;
        if (!Spooler::LastRequestAnswered())
            return Read::Unanswered;
        return Spooler::LastError() == Spooler::kErrorNotFound ? Read::NotFound : Read::Failed;
    }
    bool SetJobInfo(CPhysPrinter& printer, uint32_t jobId, uint32_t command, const std::string& uuid) override
    {
        return PrintHelper::Job::SetJobInfo(printer.GetPrinterName(), printer.GetHandle(), jobId, 0, command, uuid);
    }
    void JobMade(CPhysPrinter& printer, uint32_t jobId, const std::string& uuid) override
    {
        OwnJobs::Made(printer.GetPrinterName(), jobId, uuid);
    }
    void JobEnded(const std::string& uuid) override { OwnJobs::Ended(uuid); }
    bool SettleLeftJobs() override { return OwnJobs::SettleLeftJobs(); }
};

// Turns a flag into "yes" or "no" for the log lines.
const char* YesNo(bool v) { return v ? "yes" : "no"; }

}  // namespace

std::shared_ptr<IJobSpooler> IJobSpooler::Program()
{
    // A function-local static is built once, on the first call, with thread-safe start-up. Every
    // CPrintJob made without its own spooler therefore shares this one object.
    static const std::shared_ptr<IJobSpooler> program = std::make_shared<ProgramJobSpooler>();
    return program;
}

CPrintJob::CPrintJob(uint32_t jobId, std::weak_ptr<CPrintFile> printFile, std::weak_ptr<iqxlib::Event> pageEvent,
                     std::shared_ptr<CPhysPrinter> printer, std::shared_ptr<IJobSpooler> spooler)
    : m_jobId(jobId), m_printFile(std::move(printFile)), m_pageEvent(std::move(pageEvent)), m_printer(std::move(printer)),
      m_spooler(spooler ? std::move(spooler) : IJobSpooler::Program())
{
    // The print file must still exist while the job is built, because every per-document setting
    // below is copied from it. When it is gone the constructor throws and no job exists.
    std::shared_ptr<CPrintFile> file = m_printFile.lock();
    if (!file)
        throw iqxlib::CIqxException(static_cast<uint32_t>(iqxlib::GetLastError()), "PrintJob", 36);
    m_initiator = file->GetInitiator();
    m_endDoc = file->GetEndDoc();
    m_documentId = file->GetDocumentId();
    m_copies = file->GetCopies();
    const bool emulated = file->IsEmulateCopies();
    // This is the factor that turns one copy's pages into the statistic. With emulated copies or
    // collate on it is 1; otherwise it is the copy count. Example: 3 copies, not emulated, collate
    // 0 gives a multiplier of 3, and 4 pages printed report 12.
    m_multiplier = emulated || file->GetCollate() != 0 ? 1 : m_copies;
    // Copies are made by the device only when they are not emulated and more than one is asked
    // for. PagesFromImpressions then divides counts that run past the streamed pages.
    m_deviceCopies = !emulated && m_copies > 1;
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintJob::CPrintJob: (44)[%s]: constructor start...", ToString().c_str());
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintJob::CPrintJob: (47)[%s]: constructor end.", ToString().c_str());
}

std::string CPrintJob::ToString()
{
    // Fixed buffer; snprintf cuts longer text at 511 characters plus the terminator.
    char buf[512];
    // The handle's Id, read without the printer's lock: log lines may come from under any lock.
    const void* handle = m_printer ? reinterpret_cast<const void*>(static_cast<uintptr_t>(m_printer->GetHandleId())) : nullptr;
    const char* name = m_printer ? m_printer->GetPrinterName().c_str() : "";
    // Two formats. While the print file lives, the line shows this object and the file's address.
    // Once it is gone, the line notes that the document has been spooled.
    if (std::shared_ptr<CPrintFile> file = m_printFile.lock())
        std::snprintf(buf, sizeof buf, "<obj: 0x%p> JobId %d, Printer: <h = 0x%p>\"%s\", DocId: %d <CPrintFile: 0x%p>",
                      static_cast<const void*>(this), static_cast<int>(m_jobId), handle, name,
                      static_cast<int>(m_documentId), static_cast<const void*>(file.get()));
    else
        std::snprintf(buf, sizeof buf,
                      "JobId %d, Printer: <h = 0x%p>\"%s\", <CPrintFile: deleted - document<Id: %d> is spooled>",
                      static_cast<int>(m_jobId), handle, name, static_cast<int>(m_documentId));
    return buf;
}

// Works on the raw impressions figure; a job with no pages streamed yet (0) gets it unchanged.
// Example with device copies, 3 copies and 4 pages streamed: 12 impressions exceed 4, so 12/3 = 4.
// 6 impressions give 6/3 = 2. Without device copies, 6 impressions are capped at 4 by the second
// test.
uint32_t CPrintJob::PagesFromImpressions(uint32_t impressions) const
{
    uint32_t pages = impressions;
    // Copies made by the device: a count beyond the pages streamed is that of every copy.
    if (m_deviceCopies && m_pagesStreamed > 0 && pages > m_pagesStreamed)
        pages /= m_copies;
    // A held job that CUPS restarts counts its first pages again: never more than were streamed.
    if (m_pagesStreamed > 0 && pages > m_pagesStreamed)
        pages = m_pagesStreamed;
    return pages;
}

// Reads the job outside any lock, applies the result under the job mutex, and calls JobMade and
// the logger only after releasing it. This keeps the lock order of the header.
bool CPrintJob::UpdateInfo()
{
    const std::string me = ToString();
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintJob::UpdateInfo: (129)[%s]: begin...", me.c_str());
    std::optional<Spooler::JobInfo> info;
    // Without a printer nothing is asked and the reading counts as Failed.
    const IJobSpooler::Read read = m_printer ? m_spooler->GetJobInfo(*m_printer, m_jobId, info) : IJobSpooler::Read::Failed;
    // A Read result without info counts as a failure here too.
    bool ok = read == IJobSpooler::Read::Read && info;
    bool made = false;
    {
        std::lock_guard lock(m_jobMutex);
        // An empty m_uuid marks the first good reading. If that reading carries an empty uuid,
        // m_uuid stays empty, and the next good reading is again taken as the first.
        if (ok && m_uuid.empty()) {
            // The first reading comes right after the job was made: what it says is this job's identity.
            m_uuid = info->uuid;
            made = true;
        } else if (ok && info->uuid != m_uuid) {
            IQxLogger::Printf(g_pQxLogger, 1, "CPrintJob::UpdateInfo: [%s]: The job number now belongs to another job: this one is gone",
                              me.c_str());
            ok = false;
            // A different uuid under the same number means this job has ended, so m_endSeen lets
            // the destructor drop it from the record of own jobs.
            m_endSeen = true;
        }
        if (ok) {
            m_status = info->Status();
            m_statusText = info->stateMessage;
            // A negative impressions count is clamped to 0 before conversion.
            m_pagesPrinted = PagesFromImpressions(static_cast<uint32_t>(std::max(info->impressionsCompleted, 0)));
            // m_endSeen only ever goes from false to true; a later status without the deleted bit
            // does not clear it.
            m_endSeen = m_endSeen || (m_status & JOB_STATUS_DELETED) != 0;
        } else {
            // Any failed reading marks the job error and deleted, so IsCanceled turns true. Only
            // NotFound counts as a seen end, though. After Failed or Unanswered the job stays
            // recorded, for a later run to settle.
            m_status = JOB_STATUS_ERROR | JOB_STATUS_DELETED;
            m_endSeen = m_endSeen || read == IJobSpooler::Read::NotFound;
        }
    }
    // JobMade is called after the job mutex is released and only on the first reading, so each job
    // is recorded once.
    if (made && m_printer)
        m_spooler->JobMade(*m_printer, m_jobId, info->uuid);
    // The end-doc mutex is held only to copy TotalPages and is released before the job mutex is
    // taken again, so the two are never nested.
    if (ok) {
        std::optional<uint32_t> total;
        if (m_endDoc) {
            std::lock_guard endLock(m_endDoc->mutex);
            total = m_endDoc->TotalPages;
        }
        std::lock_guard lock(m_jobMutex);
        IQxLogger::Printf(g_pQxLogger, 2,
                          "CPrintJob::UpdateInfo: (139)[%s]: Print job info updated: %s Descr: \"%s\", PagedPrinted = %d, TotalPages = %d",
                          me.c_str(), PrintHelper::JobStatusText(m_status).c_str(), m_statusText.c_str(),
                          static_cast<int>(m_pagesPrinted), static_cast<int>(total.value_or(0)));
    }
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintJob::UpdateInfo: (150)[%s]: End. Res = %d", me.c_str(), ok ? 1 : 0);
    return ok;
}

bool CPrintJob::IsThisJob(const std::string& uuid)
{
    std::lock_guard lock(m_jobMutex);
    // An unknown uuid on either side counts as a match, so notifications that carry no uuid are
    // always applied to the job.
    return uuid.empty() || m_uuid.empty() || uuid == m_uuid;
}

void CPrintJob::SetRecheckInterval(uint32_t ms)
{
    std::lock_guard lock(m_jobMutex);
    // A 0 is raised to 1 ms. Both the base and the current interval are set, so the doubling in
    // Recheck starts from this value.
    m_recheckBase = m_recheck = std::chrono::milliseconds(std::max<uint32_t>(ms, 1));
}

bool CPrintJob::IsRecheckDue(std::chrono::steady_clock::time_point now)
{
    std::lock_guard lock(m_jobMutex);
    // Due once the time since the last reading or notification reaches the current interval.
    // Example: a 5000 ms interval with 6000 ms elapsed is due.
    return now - m_heardAt >= m_recheck;
}

void CPrintJob::GiveUp()
{
    std::lock_guard lock(m_jobMutex);
    m_givenUp = true;
    // Restarting the clock and the interval puts the first cancel retry one base interval from
    // now, whatever the interval had grown to.
    m_heardAt = std::chrono::steady_clock::now();
    m_recheck = m_recheckBase;
}

bool CPrintJob::IsGivenUp()
{
    std::lock_guard lock(m_jobMutex);
    return m_givenUp;
}

IJobSpooler::Read CPrintJob::Recheck(std::vector<JOB_NOTIFY_DATA>& out)
{
    std::optional<Spooler::JobInfo> info;
    // The reading is made outside every lock; a hanging spooler then blocks no other caller of
    // this job.
    IJobSpooler::Read read = m_printer ? m_spooler->GetJobInfo(*m_printer, m_jobId, info) : IJobSpooler::Read::Failed;
    if (read == IJobSpooler::Read::Read && !info)
        read = IJobSpooler::Read::Failed;
    bool givenUp = false;
    bool other = false;
    {
        std::lock_guard lock(m_jobMutex);
        // Every attempt, answered or not, restarts the clock and doubles the interval up to 60 s.
        // Example from 5000 ms: 10 s, 20 s, 40 s, 60 s, 60 s.
        m_heardAt = std::chrono::steady_clock::now();
        m_recheck = std::min<std::chrono::milliseconds>(m_recheck * 2, std::chrono::seconds(60));
        givenUp = m_givenUp;
        // A uuid mismatch can only be judged once this job's own uuid is known.
        other = read == IJobSpooler::Read::Read && !m_uuid.empty() && info->uuid != m_uuid;
    }
    const bool ok = read == IJobSpooler::Read::Read && !other;
    const bool gone = read == IJobSpooler::Read::NotFound || other;
    // Failed and Unanswered readings add nothing and return their outcome. Only a good reading or
    // a job that is gone goes on.
    if (!m_printer || (!ok && !gone))
        return read;
    JOB_NOTIFY_DATA n;
    n.JobId = m_jobId;
    n.PrinterId = m_printer->GetPrinterId();
    n.PrinterName = m_printer->GetPrinterName();
    // The page record carries raw impressions. OnJobNotification turns them into pages with
    // PagesFromImpressions when the manager applies it.
    if (ok) {
        n.NotifyField = JOB_NOTIFY_FIELD_PAGES_PRINTED;
        n.PagesPrinted = static_cast<uint32_t>(std::max(info->impressionsCompleted, 0));
        out.push_back(n);
    }
    // The same record is reused for the status, which is appended after the page count. A job that
    // is gone gets error and deleted, like a failed UpdateInfo.
    n.NotifyField = JOB_NOTIFY_FIELD_STATUS;
    n.Status = ok ? info->Status() : JOB_STATUS_ERROR | JOB_STATUS_DELETED;
    if (other)
        IQxLogger::Printf(g_pQxLogger, 1, "CPrintJob::Recheck: [%s]: The job number now belongs to another job: this one is gone",
                          ToString().c_str());
    IQxLogger::Printf(g_pQxLogger, 2, "CPrintJob::Recheck: [%s]: Not heard of for a while. Job status read again: %s",
                      ToString().c_str(), PrintHelper::JobStatusText(n.Status).c_str());
    out.push_back(n);
    // A deleted status is a seen end, so the destructor takes the job off the own-jobs record.
    if (n.Status & JOB_STATUS_DELETED) {
        std::lock_guard lock(m_jobMutex);
        m_endSeen = true;
    }
    // Still alive although its document was aborted: the job is let go only once the spooler has it ended.
    if (givenUp && !(n.Status & JOB_STATUS_DELETED)) {
        IQxLogger::Printf(g_pQxLogger, 1, "CPrintJob::Recheck: [%s]: The document of the job was aborted. Cancelling the job again...",
                          ToString().c_str());
        // This is a local command (remote is false), so it clears m_remoteCommand. The job's own
        // cancel is then reported to the server, not held back as an echo.
        SetJobCommand(false, JOB_CONTROL_DELETE);
    }
    // A job found gone also returns Read. The only return that makes the caller stop its pass is
    // Unanswered, from the early exit above.
    return IJobSpooler::Read::Read;
}

void CPrintJob::OnJobNotification(const JOB_NOTIFY_DATA& data, bool fromSpooler)
{
    uint32_t statistic = 0;
    bool send = false;
    {
        std::lock_guard lock(m_jobMutex);
        if (fromSpooler) {
            // Only real spooler notifications count as hearing of the job. Records built by
            // Recheck pass false, so they neither reset the clock nor shrink the interval that
            // Recheck has just doubled.
            m_heardAt = std::chrono::steady_clock::now();
            m_recheck = m_recheckBase;
        }
        switch (data.NotifyField) {
            case JOB_NOTIFY_FIELD_STATUS:
                m_status = data.Status;
                m_endSeen = m_endSeen || (m_status & JOB_STATUS_DELETED) != 0;
                break;
            case JOB_NOTIFY_FIELD_STATUS_STRING:
                m_statusText = data.StatusString;
                break;
            case JOB_NOTIFY_FIELD_PAGES_PRINTED:
                m_pagesPrinted = PagesFromImpressions(data.PagesPrinted);
                // Pages are reported while the job is live, or once it has printed. A count that
                // comes in while the job is being deleted, or was deleted without printing, is not
                // sent.
                send = (m_status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED | JOB_STATUS_COMPLETE)) == 0 ||
                       (m_status & JOB_STATUS_PRINTED) != 0;
                // Example: a multiplier of 3 and 2 pages printed send a statistic of 6.
                statistic = m_multiplier * m_pagesPrinted;
                break;
            default:
                break;
        }
    }
    // The initiator is called after the job mutex is released and only if the session still holds
    // it.
    if (send)
        if (std::shared_ptr<IDocumentInitiator> initiator = m_initiator.lock())
            initiator->SendPrintStatistic(m_documentId, 0, statistic);
}

void CPrintJob::OnDeleting()
{
    // Setting the page event wakes the page wait, whose callback then sees the ended job and
    // finishes the document.
    if (std::shared_ptr<iqxlib::Event> event = m_pageEvent.lock()) {
        IQxLogger::Printf(g_pQxLogger, 3, "CPrintJob::OnDeleting: (213)[%s]: Set event for cleanup document <Id: %d>...",
                          ToString().c_str(), static_cast<int>(m_documentId));
        event->Set();
    }
}

bool CPrintJob::SetJobCommand(bool remote, uint32_t command)
{
    const std::string me = ToString();
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintJob::SetJobCommand: (220)[%s, Command: %s, RemoteCommand: %s]: begin...",
                      me.c_str(), PrintHelper::JobControlText(command).c_str(), YesNo(remote));
    bool ok = false;
    std::string uuid;
    {
        std::lock_guard lock(m_jobMutex);
        // The uuid is copied under the job mutex and the lock is dropped before the command mutex
        // is taken. IsPaused below takes the job mutex inside the command mutex, in the documented
        // order.
        uuid = m_uuid;
    }
    {
        std::lock_guard lock(m_commandMutex);
        // A server command is remembered so its echo is not sent back; a local command clears any
        // earlier one.
        if (remote)
            m_remoteCommand = command;
        else
            m_remoteCommand.reset();
        if (m_printer) {
            // The resume's result is ignored; only the delete's outcome is returned.
            if (command == JOB_CONTROL_DELETE && IsPaused())
                m_spooler->SetJobInfo(*m_printer, m_jobId, JOB_CONTROL_RESUME, uuid);
            ok = m_spooler->SetJobInfo(*m_printer, m_jobId, command, uuid);
        }
    }
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintJob::SetJobCommand: (234)[%s]: End. Res = %d", me.c_str(), ok ? 1 : 0);
    return ok;
}

bool CPrintJob::SendJobCommand(uint32_t jobControl)
{
    const std::string me = ToString();
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintJob::SendJobCommand: (243)[%s]: Attempting to send 'job control' command: %s <%d>...",
                      me.c_str(), GetJobControlName(jobControl), static_cast<int>(jobControl));
    std::shared_ptr<IDocumentInitiator> initiator = m_initiator.lock();
    // With no session there is nobody to tell, and the call counts as done.
    if (!initiator) {
        IQxLogger::Printf(g_pQxLogger, 3,
                          "CPrintJob::SendJobCommand: (294)[%s]: Instance <CCourierdeskClient> not found: session disconnected",
                          me.c_str());
        return true;
    }
    {
        std::lock_guard lock(m_commandMutex);
        // A pending server command decides whether this value is its echo: Completed or Cancel
        // echo DELETE, and Pause and Resume echo their own. An unknown value fails only here;
        // without a pending command any value is sent.
        if (m_remoteCommand) {
            bool echo = false;
            switch (jobControl) {
                case JobControl_Completed:
                case JobControl_Cancel: echo = *m_remoteCommand == JOB_CONTROL_DELETE; break;
                case JobControl_Pause: echo = *m_remoteCommand == JOB_CONTROL_PAUSE; break;
                case JobControl_Resume: echo = *m_remoteCommand == JOB_CONTROL_RESUME; break;
                default:
                    IQxLogger::Printf(g_pQxLogger, 0, "CPrintJob::SendJobCommand: (272)[%s]: Unknown document command", me.c_str());
                    return false;
            }
            // An echo leaves m_remoteCommand in place, so a repeated echo of the same command is
            // also held back.
            if (echo) {
                IQxLogger::Printf(g_pQxLogger, 2, "CPrintJob::SendJobCommand: (287)[%s]: RemoteCommand: %s. Skip sending [%s] to workstation",
                                  me.c_str(), PrintHelper::JobControlText(*m_remoteCommand).c_str(), GetJobControlName(jobControl));
                return true;
            }
        }
        m_remoteCommand.reset();
    }
    // Sent after the command mutex is released.
    initiator->SendJobControl(m_documentId, jobControl, netError_Success);
    return true;
}

bool CPrintJob::IsCanceled() { return (GetStatus() & (JOB_STATUS_DELETING | JOB_STATUS_DELETED)) != 0; }

bool CPrintJob::IsPaused() { return (GetStatus() & JOB_STATUS_PAUSED) != 0; }

uint32_t CPrintJob::GetStatus()
{
    std::lock_guard lock(m_jobMutex);
    return m_status;
}

uint32_t CPrintJob::GetPagesPrinted()
{
    std::lock_guard lock(m_jobMutex);
    return m_pagesPrinted;
}

void CPrintJob::SetPagesStreamed(uint32_t pages)
{
    std::lock_guard lock(m_jobMutex);
    m_pagesStreamed = pages;
}

// Every member is read under the job mutex first; the report below uses these copies.
CPrintJob::~CPrintJob()
{
    const std::string me = ToString();
    uint32_t status = 0, pagesPrinted = 0;
    bool endSeen = false;
    std::string uuid;
    {
        std::lock_guard lock(m_jobMutex);
        status = m_status;
        endSeen = m_endSeen;
        uuid = m_uuid;
        // CUPS completed the job but its queue counted nothing: every streamed page went to the device.
        if ((m_status & JOB_STATUS_PRINTED) && m_pagesPrinted == 0)
            m_pagesPrinted = m_pagesStreamed;
        pagesPrinted = m_pagesPrinted;
        IQxLogger::Printf(g_pQxLogger, 3, "CPrintJob::~CPrintJob: (58)[%s]: [~] destructor start... PagesPrinted: %d, NumCopies: %d, JobStatus: %s",
                          me.c_str(), static_cast<int>(m_pagesPrinted), static_cast<int>(m_copies),
                          PrintHelper::JobStatusText(m_status).c_str());
    }
    // Cancel unless the job printed and the page count matches the document's copies times its
    // total pages.
    uint32_t finalCommand = JobControl_Cancel;
    std::optional<uint32_t> statistic;
    if (!m_endDoc) {
        IQxLogger::Printf(g_pQxLogger, 0, "CPrintJob::~CPrintJob: (96)[%s]: [~] Instance <EventEndDoc> does not exist", me.c_str());
    } else {
        std::lock_guard endLock(m_endDoc->mutex);
        if (m_endDoc->TotalPages) {
            const uint32_t total = *m_endDoc->TotalPages;
            const uint32_t expected = m_copies * total;
            IQxLogger::Printf(g_pQxLogger, 3,
                              "CPrintJob::~CPrintJob: (67)[%s]: [~] SrvTotalPages = %d, NumCopies = %d, TotalPages = %d, PagesPrinted = %d, Multiplier = %d",
                              me.c_str(), static_cast<int>(total), static_cast<int>(m_copies), static_cast<int>(expected),
                              static_cast<int>(pagesPrinted), static_cast<int>(m_multiplier));
            // Example, 2 copies with collate on (multiplier 1), 5 total pages and 5 pages printed:
            // printed is 5, which equals the total, so it becomes 2 × 5 = 10. That equals the
            // expected 10, so Completed is sent with a statistic of 10.
            if (status & JOB_STATUS_PRINTED) {
                uint32_t printed = m_multiplier * pagesPrinted;
                if (m_copies > 1 && printed == total) {
                    IQxLogger::Printf(g_pQxLogger, 1,
                                      "CPrintJob::~CPrintJob: (77)[%s]: [~] Number of pages printed: %d does not include the number of copies: %d. Recalculate printed pages for print statistics: %d",
                                      me.c_str(), static_cast<int>(printed), static_cast<int>(m_copies),
                                      static_cast<int>(m_copies * pagesPrinted));
                    printed = m_copies * pagesPrinted;
                }
                statistic = printed;
                if (printed == expected)
                    finalCommand = JobControl_Completed;
            }
        }
    }
    std::shared_ptr<IDocumentInitiator> initiator = m_initiator.lock();
    // A statistic exists only when TotalPages is known and the job printed.
    if (statistic && initiator)
        initiator->SendPrintStatistic(m_documentId, 0, *statistic);
    // SendJobCommand holds back the echo of a server cancel. A false result is only logged.
    if (!SendJobCommand(finalCommand))
        IQxLogger::Printf(g_pQxLogger, 0, "CPrintJob::~CPrintJob: (100)[%s]: Unable to send command: %s <%d>", me.c_str(),
                          GetJobControlName(finalCommand), static_cast<int>(finalCommand));
    // A job not seen to end stays recorded: a later run cancels it if it is still coming in then.
    if (endSeen)
        m_spooler->JobEnded(uuid);
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintJob::~CPrintJob: (102)[%s]: [~] destructor end.", me.c_str());
}
