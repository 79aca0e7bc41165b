#pragma once
// Printer changes for the hidden dialog: print queues added or removed on the CUPS server become
// DeviceChange messages (class "cups"), and a new default printer becomes a SettingChange message.
// The user's default lives in ~/.cups/lpoptions, watched with inotify; the server's queues and
// default are polled through the spooler layer, each poll bounded by its time limit.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/MessageLoop.h"

namespace platform {

class PrinterWatch {
public:
    struct Snapshot {
        std::optional<std::vector<std::string>> queues;  // empty when the server could not be asked
        std::optional<std::string> defaultName;
    };
    using Prober = std::function<Snapshot()>;

    // The queues and the default as CUPS has them now, in one question bounded by limit.
    static Snapshot AskCups(std::chrono::milliseconds limit);

    // prober defaults to AskCups with the spooler layer's default limit.
    PrinterWatch(MessageLoop& loop, std::chrono::milliseconds interval = std::chrono::seconds(5),
                 Prober prober = {});
    ~PrinterWatch();
    PrinterWatch(const PrinterWatch&) = delete;
    PrinterWatch& operator=(const PrinterWatch&) = delete;

    // Starts the poll thread and registers the lpoptions watch on the loop. The first poll only
    // records the state; later polls report the differences.
    void Start();
    // Ends the poll thread (waits at most for the poll now running) and removes the watch.
    void Stop();

private:
    void PollThread();
    void Compare(const Snapshot& now);
    void WatchCupsFolder();
    void OnInotify();

    MessageLoop& loop_;
    std::chrono::milliseconds interval_;
    Prober prober_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
    bool havePrevious_ = false;
    std::set<std::string> queues_;
    std::optional<std::string> default_;
    int inotify_ = -1;
    int homeWatch_ = -1;
    int cupsWatch_ = -1;
    std::string cupsDir_;
};

}  // namespace platform
