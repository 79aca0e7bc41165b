/*
 * Records the CUPS jobs this process creates in a list file of its own and, for lists whose
 * process is gone, cancels jobs still coming in. Made and Ended update an in-memory list under a
 * process-wide mutex and rewrite the whole file; the file is opened and flock-locked on the first
 * Made and held open, so a free lock marks a run that has ended. SettleLeftJobs reads every other
 * list, asks cupsd through Spooler about each job of this server, and rewrites or deletes the
 * file.
 */
#include "platform/OwnJobs.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/LogFiles.h"
#include "platform/Spooler.h"
#include "platform/SpoolerTypes.h"

namespace OwnJobs {

namespace {

struct Entry {
    std::string server, queue, uuid;
    uint32_t jobId = 0;
};

// The cupsd the jobs belong to: a number means nothing on another one.
std::string Server() { return std::string(cupsServer()) + ":" + std::to_string(ippPort()); }

std::string Text(const std::vector<Entry>& entries)
{
    std::string text;
    for (const Entry& e : entries)
        text += e.server + '\t' + e.queue + '\t' + std::to_string(e.jobId) + '\t' + e.uuid + '\n';
    return text;
}

std::vector<Entry> Parse(const std::string& text)
{
    std::vector<Entry> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        size_t at = 0;
        for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
            f.push_back(line.substr(at, tab - at));
        f.push_back(line.substr(at));
        // A line cut short by a crash in the middle of a rewrite is left out.
        if (f.size() != 4 || f[3].rfind("urn:uuid:", 0) != 0)
            continue;
        // A number strtoul cannot read comes out 0, and such an entry is dropped below.
        Entry e{f[0], f[1], f[3], static_cast<uint32_t>(std::strtoul(f[2].c_str(), nullptr, 10))};
        if (e.jobId)
            out.push_back(std::move(e));
    }
    return out;
}

bool Rewrite(int fd, const std::vector<Entry>& entries)
{
    const std::string text = Text(entries);
    // The descriptor is not in append mode, so after truncating the offset must go back to 0 or
    // the text would land after a hole.
    return ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0 && logfiles::WriteAll(fd, text.data(), text.size());
}

std::string ReadAll(int fd)
{
    std::string text;
    char buf[4096];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    return text;
}

struct Own {
    std::mutex mutex;
    int fd = -1;   // open and locked from the first job on
    std::string name;
    std::vector<Entry> entries;
};

Own& Mine()
{
    // One record for the whole process, built on first use; its mutex guards fd, name and entries.
    static Own own;
    return own;
}

// Opens (creating the folder) and locks this process's file; caller holds the mutex.
bool OpenMine(Own& own)
{
    if (own.fd >= 0)
        return true;
    const std::string folder = Folder();
    if (folder.empty() || !logfiles::MakeDirectories(folder, 0700))
        return false;
    // Named by process id, so each running process writes its own file.
    own.name = "jobs-" + std::to_string(::getpid()) + ".list";
    const int fd = ::open((folder + "/" + own.name).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // LOCK_NB fails at once when another descriptor holds the lock; on success the descriptor
    // stays open and keeps the lock until the process ends.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    own.fd = fd;
    return true;
}

enum class Settled { Done, Kept };

// One job of a run that is gone.
Settled Settle(const Entry& e)
{
    std::unique_ptr<Spooler::Printer> printer = Spooler::Printer::Open(e.queue);
    // Without the queue only "not found" proves the jobs are gone; any other failure may be cupsd
    // not answering, so the entry is kept for a later try.
    if (!printer)
        // Its queue is gone, and its jobs with it.
        return Spooler::LastError() == Spooler::kErrorNotFound ? Settled::Done : Settled::Kept;
    const std::optional<Spooler::JobInfo> job = printer->GetJob(e.jobId);
    // An answered request that found no job means it is gone; no answer keeps the entry.
    if (!job)
        return Spooler::LastRequestAnswered() ? Settled::Done : Settled::Kept;
    const bool incoming = std::find(job->reasons.begin(), job->reasons.end(), "job-incoming") != job->reasons.end();
    // A different uuid means the number now belongs to another job; a canceled or later state, or
    // no "job-incoming" reason, leaves nothing to cancel.
    if (job->uuid != e.uuid || job->state >= IPP_JSTATE_CANCELED || !incoming)
        return Settled::Done;
    // Done when the delete succeeded or cupsd answered at all, even with a refusal; only silence
    // keeps the entry.
    if (printer->SetJob(e.jobId, JOB_CONTROL_DELETE, e.uuid) || Spooler::LastRequestAnswered())
        return Settled::Done;
    return Settled::Kept;
}

}  // namespace

std::string Folder()
{
    const std::string state = logfiles::UserStateDirectory();
    return state.empty() ? state : state + "/Merrowind/Spoolhaven/jobs";
}

void Made(const std::string& queue, uint32_t jobId, const std::string& uuid)
{
    if (uuid.empty())
        return;
    Own& own = Mine();
    std::lock_guard lock(own.mutex);
    // The entry stays in memory even when the file cannot be opened, so the next successful Made
    // writes it too.
    own.entries.push_back(Entry{Server(), queue, uuid, jobId});
    if (OpenMine(own))
        Rewrite(own.fd, own.entries);
}

void Ended(const std::string& uuid)
{
    if (uuid.empty())
        return;
    Own& own = Mine();
    std::lock_guard lock(own.mutex);
    const auto end = std::remove_if(own.entries.begin(), own.entries.end(), [&](const Entry& e) { return e.uuid == uuid; });
    // Nothing to rewrite when this uuid was never recorded.
    if (end == own.entries.end())
        return;
    own.entries.erase(end, own.entries.end());
    if (own.fd >= 0)
        Rewrite(own.fd, own.entries);
}

bool SettleLeftJobs()
{
    const std::string folder = Folder();
    if (folder.empty())
        return true;
    std::string mine;
    {
        Own& own = Mine();
        std::lock_guard lock(own.mutex);
        mine = own.name;
    }
    const std::string server = Server();
    bool settled = true;
    for (const logfiles::Entry& file : logfiles::List(folder, "jobs-*.list")) {
        // This process's own file is skipped; mine is empty until the first Made has named it.
        if (file.name == mine)
            continue;
        const std::string path = folder + "/" + file.name;
        const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Locked: its run is still going (or another run settles it now).
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        std::vector<Entry> kept;
        // Entries of another cupsd are kept untouched, since their numbers mean nothing on this
        // one.
        for (const Entry& e : Parse(ReadAll(fd)))
            if (e.server != server || Settle(e) == Settled::Kept)
                kept.push_back(e);
        if (kept.empty()) {
            ::unlink(path.c_str());
        } else {
            Rewrite(fd, kept);
            // Only kept entries of this server make the result false; those of another server can
            // never be settled here.
            settled = settled && std::none_of(kept.begin(), kept.end(), [&](const Entry& e) { return e.server == server; });
        }
        ::close(fd);
    }
    return settled;
}

}  // namespace OwnJobs
