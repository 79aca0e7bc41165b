#pragma once
// The spooler job of a printed document as the print client follows it: its status flags (JOB_STATUS_*
// bits), status text and printed-page count from the spooler's job notifications; the server's pause,
// resume and cancel applied to it; the local user's pause, resume and delete told to the server (never the
// echo of the server's own command); and, when the last owner lets it go, the document's pages-printed
// statistic and final job command (completed or cancelled).
//
// Held by the print manager's job list and by the document's print file; the final report goes out when
// both have released it. Pages printed on CUPS: the impressions of one copy (job-impressions-completed;
// when the device made the copies, a queue may count those of one copy or of all of them), never more
// than the pages streamed into the job; when the queue reports none, the pages streamed once the job
// completed.
//
// A job that has not been heard of for its recheck interval is due to be read again from the spooler
// (Recheck), so that lost notifications never leave it waiting: the interval doubles up to 60 s with
// each reading and starts afresh with each notification.
//
// A job the print client has given up on (its document was aborted) is cancelled again at each reading that
// finds it still alive, since the cancel made at the abort is lost when cupsd does not answer then.
//
// A job is known by its number and by the job-uuid read right after it was made: once the number belongs
// to another job (cupsd lost its job history and counts again), the job counts as gone, and nothing read
// of that other job is taken as this one's state, nor is any command made on it.
//
// Locks, in order: the command mutex, then the job mutex. None is held while the protocol client is
// called or while another object's lock is taken.
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>
#include <mutex>
#include <optional>
#include <string>

#include "EndDoc.h"
#include "PhysPrinter.h"
#include "platform/Event.h"
#include "platform/Spooler.h"

class CPrintFile;
class IDocumentInitiator;

// The spooler calls of a job. The program's go to CUPS through PrintHelper; tests give their own.
class IJobSpooler {
public:
    enum class Read {
        Read,         // `info` holds the job
        NotFound,     // the spooler answered that there is no such job
        Failed,       // the spooler answered with another refusal
        Unanswered,   // no answer within the bound (or no connection)
    };
    virtual ~IJobSpooler() = default;
    virtual Read GetJobInfo(CPhysPrinter& printer, uint32_t jobId, std::optional<Spooler::JobInfo>& info) = 0;
    // With `uuid`, only for the job of that job-uuid; false when the number now belongs to another job.
    virtual bool SetJobInfo(CPhysPrinter& printer, uint32_t jobId, uint32_t command, const std::string& uuid) = 0;
    // The record of the jobs made here that have not been seen to end (see platform/OwnJobs.h).
    virtual void JobMade(CPhysPrinter&, uint32_t /*jobId*/, const std::string& /*uuid*/) {}
    virtual void JobEnded(const std::string& /*uuid*/) {}
    // Cancels what earlier runs left coming in; false while some of it waits for the spooler.
    virtual bool SettleLeftJobs() { return true; }

    static std::shared_ptr<IJobSpooler> Program();
};

class CPrintJob {
public:
    // Throws iqxlib::CIqxException (module "PrintJob", line 36) when the print file no longer exists.
    // The print manager calls UpdateInfo right after.
    CPrintJob(uint32_t jobId, std::weak_ptr<CPrintFile> printFile, std::weak_ptr<iqxlib::Event> pageEvent,
              std::shared_ptr<CPhysPrinter> printer, std::shared_ptr<IJobSpooler> spooler = nullptr);
    // Sends the statistic and the final job command.
    ~CPrintJob();
    CPrintJob(const CPrintJob&) = delete;
    CPrintJob& operator=(const CPrintJob&) = delete;

    std::string ToString();
    // Reads the job from the spooler; on failure the job counts as cancelled (error and deleted).
    bool UpdateInfo();
    // `fromSpooler` is false for what Recheck read, which does not count as being heard of.
    void OnJobNotification(const JOB_NOTIFY_DATA& data, bool fromSpooler = true);
    void SetRecheckInterval(uint32_t ms);
    bool IsRecheckDue(std::chrono::steady_clock::time_point now);
    // Reads the job and adds its page count and status to `out` as notifications; a job the spooler no
    // longer knows, or whose number is another job's now, is reported error and deleted. Nothing is added
    // when the spooler cannot be read. A given-up job found alive is cancelled. The reading's outcome.
    IJobSpooler::Read Recheck(std::vector<JOB_NOTIFY_DATA>& out);
    // False when a notification that names a job-uuid is about another job under this number.
    bool IsThisJob(const std::string& uuid);
    // Its document was aborted: the job is to end in the spooler. Its next reading comes after the first
    // recheck interval.
    void GiveUp();
    bool IsGivenUp();
    // Wakes the document's page wait, so that its spooling notices the deletion.
    void OnDeleting();
    // One JOB_CONTROL_* command on the spooler; `remote` when it comes from the server (its echo is then
    // not sent back). A paused job is resumed before it is deleted.
    bool SetJobCommand(bool remote, uint32_t command);
    // A JobControl value to the server, unless it is the echo of the server's own last command.
    bool SendJobCommand(uint32_t jobControl);

    bool IsCanceled();   // JOB_STATUS_DELETING or JOB_STATUS_DELETED
    bool IsPaused();     // JOB_STATUS_PAUSED
    uint32_t GetStatus();
    uint32_t GetPagesPrinted();
    uint32_t GetJobId() const { return m_jobId; }
    uint32_t GetDocumentId() const { return m_documentId; }
    uint32_t GetMultiplier() const { return m_multiplier; }
    // The raster pages the print file has written into the job so far.
    void SetPagesStreamed(uint32_t pages);

private:
    // The printed-page count of a reported impressions value (caller holds the job mutex).
    uint32_t PagesFromImpressions(uint32_t impressions) const;

    const uint32_t m_jobId;
    uint32_t m_documentId = 0;
    std::shared_ptr<EVENT_ENDDOC> m_endDoc;
    uint32_t m_pagesPrinted = 0;
    std::mutex m_jobMutex;
    uint32_t m_status = 0;
    std::string m_statusText;
    uint32_t m_pagesStreamed = 0;   // under the job mutex
    std::weak_ptr<CPrintFile> m_printFile;
    std::weak_ptr<iqxlib::Event> m_pageEvent;
    std::shared_ptr<CPhysPrinter> m_printer;
    std::weak_ptr<IDocumentInitiator> m_initiator;
    std::mutex m_commandMutex;
    std::optional<uint32_t> m_remoteCommand;
    uint32_t m_multiplier = 1;
    uint32_t m_copies = 1;
    bool m_deviceCopies = false;   // the device makes the copies: impressions count every copy
    std::shared_ptr<IJobSpooler> m_spooler;
    // Under the job mutex.
    std::chrono::steady_clock::time_point m_heardAt = std::chrono::steady_clock::now();
    std::chrono::milliseconds m_recheckBase{5000};
    std::chrono::milliseconds m_recheck{5000};
    bool m_givenUp = false;
    std::string m_uuid;      // job-uuid, from the first reading
    bool m_endSeen = false;  // the spooler has shown the job ended or gone
};
