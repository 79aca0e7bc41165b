/*
 * Turns changes on the CUPS server into messages on a MessageLoop. A poll thread calls the prober
 * once per interval, and Compare checks each answered snapshot against the previous one, posting a
 * DeviceChange for each queue that appeared or vanished and a SettingChange when the default
 * changed. Separately, an inotify descriptor registered on the loop watches the home folder for
 * ~/.cups being created and watches ~/.cups for lpoptions changes, posting a SettingChange at
 * once. Stop joins the poll thread before it removes and closes the descriptor, and the destructor
 * calls Stop.
 */
#include "platform/PrinterWatch.h"

#include <sys/epoll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/Spooler.h"

namespace platform {

PrinterWatch::Snapshot PrinterWatch::AskCups(std::chrono::milliseconds limit)
{
    Snapshot s;
    std::vector<Spooler::PrinterEntry> entries;
    // A failed enumeration leaves queues unset, which Compare reads as "no answer" rather than "no
    // queues".
    if (!Spooler::EnumPrinters(entries, static_cast<int>(limit.count())))
        return s;
    // Making queues present even for zero printers means an empty answer reports every known queue
    // as removed.
    s.queues.emplace();
    for (const Spooler::PrinterEntry& e : entries) {
        s.queues->push_back(e.name);
        // When several entries are flagged as default, the first one wins.
        if (e.isDefault && !s.defaultName)
            s.defaultName = e.name;
    }
    return s;
}

// An empty prober is replaced by AskCups, so prober_ is always callable.
PrinterWatch::PrinterWatch(MessageLoop& loop, std::chrono::milliseconds interval, Prober prober)
    : loop_(loop), interval_(interval), prober_(prober ? std::move(prober) : Prober([] { return AskCups(std::chrono::milliseconds(Spooler::kDefaultTimeoutMs)); }))
{
}

PrinterWatch::~PrinterWatch()
{
    Stop();
}

void PrinterWatch::Start()
{
    std::lock_guard lock(mutex_);
    // A second Start while the thread runs does nothing, and that includes the inotify setup.
    if (thread_.joinable())
        return;
    stop_ = false;
    thread_ = std::thread([this] { PollThread(); });

    const char* home = std::getenv("HOME");
    // Without an absolute HOME only polling runs, and lpoptions is not watched.
    if (home == nullptr || home[0] != '/')
        return;
    inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotify_ < 0)
        return;
    cupsDir_ = std::string(home) + "/.cups";
    // The folder may not exist yet: watch the home folder for its creation as well.
    homeWatch_ = inotify_add_watch(inotify_, home, IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
    // When ~/.cups is missing this fails quietly; cupsWatch_ stays -1 until the home watch reports
    // the folder.
    WatchCupsFolder();
    // If the loop refuses the descriptor, it is closed and reset, so Stop does not remove or close
    // it.
    if (!loop_.AddSource(inotify_, EPOLLIN, [this](uint32_t) { OnInotify(); })) {
        close(inotify_);
        inotify_ = -1;
    }
}

void PrinterWatch::WatchCupsFolder()
{
    // Adding only when no watch is active keeps repeated creation events from stacking watches.
    if (cupsWatch_ < 0)
        cupsWatch_ = inotify_add_watch(inotify_, cupsDir_.c_str(),
                                       IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                           IN_ONLYDIR | IN_DONT_FOLLOW);
}

void PrinterWatch::OnInotify()
{
    alignas(inotify_event) char buf[4096];
    bool changed = false;
    for (;;) {
        // The descriptor is nonblocking, so this drains every queued event and ends when read
        // returns -1 or 0.
        const ssize_t n = read(inotify_, buf, sizeof buf);
        if (n <= 0)
            break;
        for (ssize_t off = 0; off < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
            // An event for the watched folder itself has len 0, so an empty name is compared
            // instead.
            const char* name = ev->len > 0 ? ev->name : "";
            if (ev->wd == homeWatch_ && std::strcmp(name, ".cups") == 0) {
                WatchCupsFolder();
                changed = true;
            } else if (ev->wd == cupsWatch_ && std::strcmp(name, "lpoptions") == 0) {
                changed = true;
            }
            // IN_IGNORED comes when the folder's watch is dropped, for example on deletion;
            // resetting lets a later creation add it again.
            if (ev->mask & IN_IGNORED && ev->wd == cupsWatch_)
                cupsWatch_ = -1;
            // Each record is the fixed header followed by len bytes of padded name.
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
    }
    // One SettingChange is posted per drain, however many events matched.
    if (changed)
        loop_.Post(Message{kMsgSettingChange, {}});
}

void PrinterWatch::Stop()
{
    {
        std::lock_guard lock(mutex_);
        // stop_ is set under the mutex, so the poll thread's wait predicate cannot miss it.
        stop_ = true;
    }
    wake_.notify_all();
    // Waits only for a prober call already running, because notify_all ends the wait early.
    if (thread_.joinable())
        thread_.join();
    if (inotify_ >= 0) {
        // The source leaves the loop before close, so the loop never waits on a closed descriptor.
        loop_.RemoveSource(inotify_);
        close(inotify_);
        inotify_ = -1;
        homeWatch_ = cupsWatch_ = -1;
    }
}

void PrinterWatch::PollThread()
{
    for (;;) {
        // The probe runs without the mutex held, so Stop can set stop_ during a slow poll.
        const Snapshot now = prober_();
        Compare(now);
        std::unique_lock lock(mutex_);
        // This returns true only once stop_ is set; a timeout returns false and starts the next
        // poll.
        if (wake_.wait_for(lock, interval_, [this] { return stop_; }))
            return;
    }
}

void PrinterWatch::Compare(const Snapshot& now)
{
    if (!now.queues)
        return;  // server unreachable: say nothing until it answers again
    // Compare runs only on the poll thread, so queues_, default_ and havePrevious_ are touched by
    // that thread alone.
    const std::set<std::string> queues(now.queues->begin(), now.queues->end());
    // The first answer only records the state. For example, previous {A,B} and now {B,C} posts
    // Arrival for C and RemoveComplete for A.
    if (havePrevious_) {
        for (const auto& q : queues)
            if (!queues_.count(q))
                loop_.Post(Message{kMsgDeviceChange, DeviceChange{DeviceChange::Event::Arrival, q, "cups"}});
        for (const auto& q : queues_)
            if (!queues.count(q))
                loop_.Post(Message{kMsgDeviceChange, DeviceChange{DeviceChange::Event::RemoveComplete, q, "cups"}});
        // This also fires when the default goes from a name to none, or back.
        if (now.defaultName != default_)
            loop_.Post(Message{kMsgSettingChange, {}});
    }
    havePrevious_ = true;
    queues_ = queues;
    default_ = now.defaultName;
}

}  // namespace platform
