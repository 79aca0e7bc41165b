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

// Polls pred every 20 ms until it holds or the bound passes.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound = std::chrono::seconds(10));

}  // namespace CupsFixture
