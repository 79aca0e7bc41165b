#pragma once
// Test helpers around the private cupsd of scripts/services-up.sh (CUPS_SERVER points at it).
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// A variable of the test's environment (the test services' CUPS_SERVER, SERVICES_*), empty when unset.
inline std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Why a test that needs the test services skips when they are not up.
inline constexpr const char* kNeedsTestServices =
    "needs the test services: start them with scripts/services-up.sh and source their env file";

namespace CupsFixture {

// Runs a tool (lpadmin, cupsdisable, lp ...) with separate arguments; its exit status, or -1 when it
// did not end within the bound (it is then killed).
int Run(const std::vector<std::string>& args, std::chrono::milliseconds bound = std::chrono::seconds(20));

// Adds queue `name` with the IPP Everywhere driver of the printer at `deviceUri`, enabled and accepting,
// and returns once the queue has that driver: cupsd makes it from the printer's answer after lpadmin has
// returned, and until then the queue is a raw one with no papers. False when lpadmin failed or the driver
// did not come within `bound`.
bool AddEverywhereQueue(const std::string& name, const std::string& deviceUri,
                        std::chrono::milliseconds bound = std::chrono::seconds(60));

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

// A loopback TCP port that passes every connection on to the cupsd of CUPS_SERVER (its domain socket)
// until Silence(): from then on it accepts connections and reads nothing, answers nothing, on old and
// new connections alike, like a cupsd that hangs. Resume() ends a silence: what waited is passed on then.
// `receiveBuffer` (bytes, 0 for the system's) keeps the kernel from taking much of a writer's data in
// while silent, so that a writer soon waits. With `domainSocket` it listens on a socket in a private
// folder instead, as the test services' cupsd does.
// InjectNext() makes one fault on a connection at a chosen moment of a request.
class CupsProxy {
public:
    explicit CupsProxy(int receiveBuffer = 0, bool domainSocket = false);
    ~CupsProxy();
    CupsProxy(const CupsProxy&) = delete;
    CupsProxy& operator=(const CupsProxy&) = delete;
    // For cupsSetServer or CUPS_SERVER.
    std::string Address() const { return socketPath_.empty() ? "127.0.0.1:" + std::to_string(port_) : socketPath_; }
    void Silence() { silent_ = true; }
    void Resume() { silent_ = false; }
    // Bytes that clients sent and the silent proxy has not read (the most seen since the silence began).
    size_t Unread() const { return unread_; }
    // A fault on the connection that carries the next request of IPP operation `op`: the connection closed
    // on both sides before cupsd has the whole request (CutRequest), or once cupsd answers, when the
    // answer's HTTP head has reached the client and its IPP body has not (CutAnswer); or the answer's body
    // held back for kSlowAnswer after its head, as a busy cupsd sends it (SlowAnswer). Faults() counts
    // the faults made.
    enum class Fault { CutRequest, CutAnswer, SlowAnswer };
    static constexpr std::chrono::milliseconds kSlowAnswer{600};
    void InjectNext(int op, Fault fault);
    int Faults() const { return faults_; }

private:
    void Run();
    int listen_ = -1;
    int port_ = 0;
    std::string socketDir_, socketPath_;
    std::string upstream_;
    std::atomic<bool> silent_{false};
    std::atomic<bool> stop_{false};
    std::atomic<size_t> unread_{0};
    std::atomic<int> faultOp_{0};
    std::atomic<Fault> fault_{Fault::CutRequest};
    std::atomic<int> faults_{0};
    std::thread thread_;
};

// Polls pred every 20 ms until it holds or the bound passes.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound = std::chrono::seconds(10));

}  // namespace CupsFixture
