#pragma once
// Test helpers around the private cupsd of scripts/services-up.sh (CUPS_SERVER points at it).
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace CupsFixture {

// Runs a tool (lpadmin, cupsdisable, lp ...) with separate arguments; its exit status, or -1 when it
// did not end within the bound (it is then killed).
int Run(const std::vector<std::string>& args, std::chrono::milliseconds bound = std::chrono::seconds(20));

// A queue name no other test uses.
std::string UniqueQueueName(const std::string& prefix);

// A queue that writes to /dev/null, enabled and accepting; removed by the destructor.
class TempQueue {
public:
    explicit TempQueue(const std::string& prefix);
    ~TempQueue();
    const std::string& Name() const { return name_; }
    void Remove();

private:
    std::string name_;
    bool removed_ = false;
};

// A cupsd of its own, on a domain socket in a temporary folder, with no queues at first. Stop() and
// Start() again keep its folders (its queues and subscriptions), as a restart does.
class PrivateCupsd {
public:
    PrivateCupsd();
    ~PrivateCupsd();
    bool Start();   // true once it answers
    void Stop();    // SIGTERM, waits for the exit (SIGKILL after a bound)
    const std::string& Socket() const { return socket_; }
    const std::string& Dir() const { return dir_; }

private:
    std::string dir_, socket_;
    int pid_ = -1;
};

// Polls pred every 20 ms until it holds or the bound passes.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound = std::chrono::seconds(10));

}  // namespace CupsFixture
