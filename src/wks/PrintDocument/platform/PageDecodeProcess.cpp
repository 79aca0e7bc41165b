#include "platform/PageDecodeProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ExitSignal.h"
#include "QxLogger.h"
#include "build_settings.h"
#include "platform/DecoderSandbox.h"
#include "platform/PageDecodeHelper.h"

namespace ImageDecoder {

namespace {

using DecodeHelper::CleanReply;
using DecodeHelper::DecodeRequest;
using DecodeHelper::FrameReply;
using DecodeHelper::HeaderReply;

constexpr const char* kHelperName = "docrelay-decoder";
// How long a helper let go after its page may take to give back what the page took; one that takes
// longer is ended.
constexpr int kSettleMilliseconds = 5000;
// Helpers kept between pages: one for each of two documents printing at once, and one started ahead for
// the next document.
constexpr size_t kMostWaiting = 3;
// How long a helper just started may take to load its libraries and confine itself.
constexpr int kReadyMilliseconds = 20000;
// What of a helper's standard error goes into the log: enough for a sanitizer's report or a library's
// complaint, never a flood. A line longer than the longest goes in pieces.
constexpr uint64_t kErrorBytesPerPage = 8192;
constexpr uint64_t kErrorBytesPerHelper = 32768;
constexpr size_t kLongestErrorLine = 400;
// What one look at the pipe reads at most (a pipe's whole buffer), so that a helper that keeps writing
// holds no wait of docrelay's.
constexpr int kErrorReadsPerLook = 16;

// The helper program: beside the running one (where the installation puts it), or in the bin/ folder
// beside the folder of a build's test or benchmark program.
const std::string& HelperPath()
{
    static const std::string path = [] {
        std::error_code ec;
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec)
            return std::string();
        for (const auto& candidate : {self.parent_path() / kHelperName, self.parent_path().parent_path() / "bin" / kHelperName})
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate.string();
        return std::string();
    }();
    return path;
}

// A descriptor of ours moved above the helper's control socket, so that its dup2 onto it overwrites nothing.
int Lifted(int fd)
{
    if (fd < 0 || fd > DecodeHelper::kControlFd)
        return fd;
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return high;
}

void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

using Clock = std::chrono::steady_clock;

template <class Message>
bool Receive(int fd, Message& m)
{
    return DecodeHelper::ReceiveExactly(fd, m);
}

// The size of the message waiting on `fd` (0: its end is closed, -1: none there).
ssize_t WaitingBytes(int fd)
{
    return ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
}

// A helper's processor time so far, in seconds (user and system; -1 when unread).
double CpuSeconds(pid_t pid)
{
    clockid_t clock;
    timespec t{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &t) != 0)
        return -1;
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// What the helper gives of itself goes into the log cleaned of control characters, so that no line of
// the log is its.
std::string Printable(std::string_view text)
{
    std::string out;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        out.push_back(c < 0x20 || c == 0x7F ? '?' : ch);
    }
    return out;
}

void LogHelper(int level, pid_t pid, const char* what)
{
    IQxLogger::Printf(g_pQxLogger, level, "CIsolatedPageReader: decoder helper <%d>: %s", int(pid), what);
}

using Waiting = DecoderHelperProcess;

void LogErrorLine(Waiting& w, std::string_view line)
{
    if (line.empty())
        return;
    const uint64_t room = std::min(kErrorBytesPerPage - std::min(kErrorBytesPerPage, w.pageErrorBytes),
                                   kErrorBytesPerHelper - std::min(kErrorBytesPerHelper, w.errorBytes));
    if (line.size() > room) {
        w.errorsLeftOut += line.size();
        return;
    }
    w.pageErrorBytes += line.size();
    w.errorBytes += line.size();
    IQxLogger::Printf(g_pQxLogger, 1, "CIsolatedPageReader: decoder helper <%d> wrote: %s", int(w.pid), Printable(line).c_str());
}

// Reads what the helper has written to its standard error, never waiting, and logs it line by line.
// `over`: its page is over (or the helper), so its unended line goes too, and what was left out is told.
void DrainErrors(Waiting& w, bool over)
{
    if (w.errors < 0)
        return;
    char buffer[4096];
    for (int look = 0; look < kErrorReadsPerLook; ++look) {
        const ssize_t n = ::read(w.errors, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (const char c : std::string_view(buffer, size_t(n))) {
            if (c != '\n')
                w.errorLine.push_back(c);
            if (c == '\n' || w.errorLine.size() >= kLongestErrorLine) {
                LogErrorLine(w, w.errorLine);
                w.errorLine.clear();
            }
        }
    }
    if (!over)
        return;
    if (!w.errorLine.empty())
        LogErrorLine(w, w.errorLine);
    w.errorLine.clear();
    if (w.errorsLeftOut > 0)
        IQxLogger::Printf(g_pQxLogger, 1, "CIsolatedPageReader: decoder helper <%d>: %llu bytes of its standard error left out",
                          int(w.pid), static_cast<unsigned long long>(w.errorsLeftOut));
    w.errorsLeftOut = 0;
}

// The helper is gone: the last of what it wrote is logged.
void CloseErrors(Waiting& w)
{
    DrainErrors(w, true);
    CloseFd(w.errors);
}

// The test build's setting that makes one helper of a run meet a fault ("kind:flag file"): the helper
// started while the flag file is there, which the reader removes. None in a release build.
std::string FaultForNextHelper()
{
    if constexpr (!build_settings::kRelease) {
        const char* fault = std::getenv("DOCRELAY_DECODER_FAULT");
        const char* flag = fault != nullptr ? std::strrchr(fault, ':') : nullptr;
        if (flag != nullptr && ::unlink(flag + 1) == 0)
            return std::string(fault, flag);
    }
    return "";
}

// A test build's benchmark may start its helpers unconfined (DOCRELAY_DECODER_UNCONFINED=1), to measure what
// the confinement costs a page. Never in a release build.
const char* UnconfinedHelpers()
{
    if constexpr (!build_settings::kRelease)
        return std::getenv("DOCRELAY_DECODER_UNCONFINED");
    return nullptr;
}

// A test build may shorten a page's time bound (DOCRELAY_DECODE_SECONDS), so that a silent helper's
// test takes seconds.
uint32_t PageSeconds()
{
    if constexpr (!build_settings::kRelease) {
        if (const char* s = std::getenv("DOCRELAY_DECODE_SECONDS"); s != nullptr && std::atoi(s) > 0)
            return uint32_t(std::atoi(s));
    }
    return kDecodeCpuSeconds;
}

// When a helper that has not answered is ended, whether it is silent or runs on a busy machine: half as
// long again as its processor time may take.
Clock::time_point WallDeadline()
{
    return Clock::now() + std::chrono::milliseconds(PageSeconds() * 1500 + 2000);
}

// The confinement steps a kernel refused, logged once a run.
void LogRefused(uint32_t refused)
{
    static std::once_flag once;
    if (refused == 0)
        return;
    std::call_once(once, [refused] {
        if (refused & DecodeHelper::kNoNamespaces)
            IQxLogger::Printf(g_pQxLogger, 1, "CIsolatedPageReader: the kernel refuses the decoder helpers namespaces of their own: they run without");
        if (refused & DecodeHelper::kNoLandlock)
            IQxLogger::Printf(g_pQxLogger, 1, "CIsolatedPageReader: the kernel has no landlock: the decoder helpers run without it");
    });
}

bool SetLimit(pid_t pid, int resource, rlim_t soft, rlim_t hard)
{
    const rlimit limit{soft, hard};
    return ::prlimit(pid, __rlimit_resource(resource), &limit, nullptr) == 0;
}

// Starts a helper; pid -1 when none can be started.
Waiting Start()
{
    Waiting w;
    const std::string& helper = HelperPath();
    if (helper.empty())
        return w;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return w;
    int ours = Lifted(pair[0]);
    int theirs = Lifted(pair[1]);
    // Its standard error: a pipe whose both ends never block, so that a helper writing more than is read
    // loses what does not fit instead of waiting, and docrelay only ever reads what is there.
    int errors[2];
    if (::pipe2(errors, O_CLOEXEC | O_NONBLOCK) != 0)
        errors[0] = errors[1] = -1;
    w.errors = Lifted(errors[0]);
    int errorsTheirs = Lifted(errors[1]);
    if (ours < 0 || theirs < 0 || w.errors < 0 || errorsTheirs < 0) {
        CloseFd(ours);
        CloseFd(theirs);
        CloseFd(w.errors);
        CloseFd(errorsTheirs);
        return w;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errorsTheirs, 2);
    posix_spawn_file_actions_adddup2(&actions, theirs, DecodeHelper::kControlFd);
    // Whatever another thread opened without close-on-exec stays ours.
    posix_spawn_file_actions_addclosefrom_np(&actions, DecodeHelper::kControlFd + 1);
    std::array<char*, 2> argv{const_cast<char*>(helper.c_str()), nullptr};
    // An empty environment: the helper's libraries need none of docrelay's (its session bus, display,
    // print server, runtime folder).
    std::vector<std::string> env;
#if defined(__SANITIZE_ADDRESS__)
    // An allocation past the helper's limit fails there as it does without the sanitizer, instead of
    // ending the helper with a report; the leak check would trace the helper, which it may not.
    env.emplace_back("ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=0");
#elif defined(__SANITIZE_THREAD__)
    env.emplace_back("TSAN_OPTIONS=allocator_may_return_null=1:symbolize=0");
#endif
    if (const std::string fault = FaultForNextHelper(); !fault.empty())
        env.push_back("DOCRELAY_DECODER_FAULT=" + fault);
    if (const char* unconfined = UnconfinedHelpers())
        env.push_back(std::string("DOCRELAY_DECODER_UNCONFINED=") + unconfined);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char** const helperEnv = envp.data();
    // The helper starts with no signal blocked or ignored, whatever this thread has (docrelay's threads
    // block the session's signals): its limits end it with their signals, and so does a crash.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, helper.c_str(), &actions, &attributes, argv.data(), helperEnv);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    CloseFd(theirs);
    CloseFd(errorsTheirs);
    if (spawned != 0) {
        CloseFd(ours);
        CloseFd(w.errors);
        return w;
    }
    // Its limits are ours to set: no core of a page, no file written, and the allowance alone for its
    // data until its first page. It is ready once it has loaded its libraries and confined itself.
    DecodeHelper::ReadyReply ready;
    pollfd p{ours, POLLIN, 0};
    int n;
    while ((n = ::poll(&p, 1, kReadyMilliseconds)) < 0 && errno == EINTR) {
    }
    const uint64_t base = DecodeHelper::StatusKiB(std::to_string(pid), "VmData") << 10;
    if (n <= 0 || !Receive(ours, ready) || base == 0 || !SetLimit(pid, RLIMIT_CORE, 0, 0) ||
        !SetLimit(pid, RLIMIT_FSIZE, 0, 0) || !SetLimit(pid, RLIMIT_DATA, rlim_t(base + kDecodeAllowance), RLIM_INFINITY)) {
        LogHelper(0, pid, "not ready to decode (it did not confine itself, or ended)");
        ::kill(pid, SIGKILL);
        ::close(ours);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // What it said of why.
        w.pid = pid;
        CloseErrors(w);
        return Waiting{};
    }
    LogRefused(ready.refused);
    w.pid = pid;
    w.control = ours;
    w.baseData = base;
    return w;
}

void Reap(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Starts `thread` running `run` with every signal blocked: the program's signals are read by its message
// loop, and none may come to this thread. False when no thread can be started.
template <class F>
bool StartQuiet(std::thread& thread, F run)
{
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        thread = std::thread(std::move(run));
    } catch (const std::system_error&) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return thread.joinable();
}

// Reaps the helpers killed after their page, as each one's end is over: a helper's end takes its address
// space down (the page's pixels mapped, its libraries), which takes a while, and nobody on the page's
// path waits for it.
class Reaper {
public:
    ~Reaper()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    // `pid`, killed, to be reaped.
    void Add(pid_t pid)
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(pid);
        ++m_pending;
        if (!m_thread.joinable() && !StartQuiet(m_thread, [this] { Run(); })) {
            // No thread: the helper is reaped here, at once.
            m_queue.pop_back();
            --m_pending;
            Reap(pid);
            return;
        }
        m_changed.notify_all();
    }

    // Waits until every helper added so far is reaped.
    void AwaitAll()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_pending == 0; });
    }

private:
    void Run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_stop || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            const pid_t pid = m_queue.front();
            m_queue.pop_front();
            lock.unlock();
            Reap(pid);
            lock.lock();
            --m_pending;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<pid_t> m_queue;
    size_t m_pending = 0;
    bool m_stop = false;
    std::thread m_thread;
};

Reaper& Ended()
{
    static Reaper reaper;
    return reaper;
}

void End(Waiting w)
{
    ::kill(w.pid, SIGKILL);
    ::close(w.control);
    CloseErrors(w);
    Ended().Add(w.pid);
}

bool Alive(pid_t pid)
{
    siginfo_t info{};
    return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// Starts the helpers, on a thread of its own that lasts as long as the program: a helper ends with the
// thread that started it (PR_SET_PDEATHSIG), and the threads that decode pages come and go. A helper
// whose page is over is let go back here, and once it has told (on this thread) that it gave back what
// the page took it waits for the next page of its bound. One that is ended is replaced ahead of the next
// page, so that a start (the program's libraries loaded and linked) is seldom on a page's path.
class Starter {
public:
    // Made first, so that they outlive this and its thread: the reaper, and the helper's path, which the
    // thread reads while it starts a helper (ThreadSanitizer saw the path freed at exit under a start).
    Starter()
    {
        Ended();
        HelperPath();
    }
    ~Starter()
    {
        std::unique_lock lock(m_mutex);
        m_stop = true;
        m_changed.notify_all();
        lock.unlock();
        if (m_thread.joinable())
            m_thread.join();
        for (const Waiting& w : m_returning)
            End(w);
        for (const Waiting& w : m_waiting)
            End(w);
    }

    // A helper for a page of `document` and `bound`: the one that decoded that document's pages, or one
    // that has decoded none (waiting, or started now; another is then started ahead for the next
    // document); pid -1 when none can be started. A helper never serves two documents.
    Waiting Take(uint64_t bound, uint64_t document)
    {
        std::unique_lock lock(m_mutex);
        // A helper let go a moment ago is about to be free.
        m_changed.wait(lock, [&] { return Settled() || m_stop; });
        bool asked = false;
        for (;;) {
            if (m_stop)
                return Waiting{};
            Sweep();
            auto fit = std::find_if(m_waiting.begin(), m_waiting.end(),
                                    [&](const Waiting& w) { return w.pages > 0 && w.document == document && w.bound == bound; });
            const bool fresh = fit == m_waiting.end();
            if (fresh)
                fit = std::find_if(m_waiting.begin(), m_waiting.end(), [](const Waiting& w) { return w.pages == 0; });
            if (fit != m_waiting.end()) {
                Waiting w = *fit;
                m_waiting.erase(fit);
                w.bound = bound;
                w.document = document;
                if (fresh && m_wanted == 0 && !m_starting)
                    Ask();
                return w;
            }
            if (asked && m_failed > 0) {
                --m_failed;
                return Waiting{};
            }
            // Another taker may have had the helper started for this one.
            if (!asked || (m_wanted == 0 && !m_starting)) {
                if (!Ask())
                    return Waiting{};
                asked = true;
            }
            ++m_takers;
            m_changed.wait(lock);
            --m_takers;
        }
    }

    // `w`, whose page is over and who was told so, to wait for its next page once it has given back what
    // the page took.
    void Return(const Waiting& w)
    {
        std::lock_guard lock(m_mutex);
        if (m_stop || (!m_thread.joinable() && !StartQuiet(m_thread, [this] { Run(); }))) {
            End(w);
            return;
        }
        m_returning.push_back(w);
        m_changed.notify_all();
    }

    // Asks for a new helper ahead, unless one waits, is being started or given back.
    void StartAhead()
    {
        std::lock_guard lock(m_mutex);
        if (NoneFresh() && m_wanted == 0 && !m_starting && Settled())
            Ask();
    }

    // Ends the helpers waiting for more pages of `document`: it is over.
    void EndDocument(uint64_t document)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return Settled() || m_stop; });
        std::vector<Waiting> ended;
        for (auto it = m_waiting.begin(); it != m_waiting.end();) {
            if (it->document == document && it->pages > 0) {
                ended.push_back(*it);
                it = m_waiting.erase(it);
            } else {
                ++it;
            }
        }
        lock.unlock();
        for (const Waiting& w : ended)
            End(w);
    }

    // Ends the waiting helpers, with any that is being started or given back.
    void EndWaiting()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return (m_wanted == 0 && !m_starting && Settled()) || m_stop; });
        std::vector<Waiting> waiting;
        waiting.swap(m_waiting);
        lock.unlock();
        for (const Waiting& w : waiting)
            End(w);
    }

private:
    // With the lock held.
    bool NoneFresh() const
    {
        return std::none_of(m_waiting.begin(), m_waiting.end(), [](const Waiting& w) { return w.pages == 0; });
    }

    // With the lock held.
    bool Settled() const { return m_returning.empty() && !m_settling; }

    // With the lock held.
    bool Ask()
    {
        if (m_stop)
            return false;
        if (!m_thread.joinable() && !StartQuiet(m_thread, [this] { Run(); }))
            return false;
        ++m_wanted;
        m_changed.notify_all();
        return true;
    }

    // A waiting helper can be gone (killed from outside): it is reaped, and not handed out.
    void Sweep()
    {
        for (auto it = m_waiting.begin(); it != m_waiting.end();) {
            if (Alive(it->pid)) {
                ++it;
                continue;
            }
            End(*it);
            it = m_waiting.erase(it);
        }
    }

    // Whether `w` may take another page of its document: it tells in time that it gave back what its
    // page took, and its data as read here is within the slack of what it held before its first page.
    // Its peak is reset here for the next page.
    static bool Settle(const Waiting& w)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kSettleMilliseconds);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd p{w.control, POLLIN, 0};
            const int n = ::poll(&p, 1, int(left) + 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || !(p.revents & POLLIN))
                return false;
            CleanReply clean;
            if (!Receive(w.control, clean) || clean.cleaned != 1)
                return false;
            const std::string pid = std::to_string(w.pid);
            std::ofstream("/proc/" + pid + "/clear_refs") << "5";
            const uint64_t held = DecodeHelper::StatusKiB(pid, "VmData") << 10;
            return held != 0 && held <= w.baseData + DecodeHelper::kReuseSlack && w.pages < DecodeHelper::kPagesPerHelper;
        }
    }

    void Run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_stop || m_wanted > 0 || !m_returning.empty(); });
            if (m_stop)
                return;
            if (!m_returning.empty()) {
                const Waiting w = m_returning.front();
                m_returning.pop_front();
                m_settling = true;
                lock.unlock();
                const bool reusable = Settle(w);
                lock.lock();
                m_settling = false;
                if (reusable) {
                    if (m_waiting.size() >= kMostWaiting) {
                        auto oldest = std::find_if(m_waiting.begin(), m_waiting.end(), [](const Waiting& o) { return o.pages > 0; });
                        if (oldest == m_waiting.end())
                            oldest = m_waiting.begin();
                        End(*oldest);
                        m_waiting.erase(oldest);
                    }
                    m_waiting.push_back(w);
                } else {
                    End(w);
                    if (NoneFresh() && m_wanted == 0)
                        ++m_wanted;
                }
                m_changed.notify_all();
                continue;
            }
            --m_wanted;
            m_starting = true;
            lock.unlock();
            const Waiting w = Start();
            lock.lock();
            m_starting = false;
            if (w.pid > 0)
                m_waiting.push_back(w);
            else if (m_takers > 0)
                ++m_failed;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Waiting> m_waiting;
    std::deque<Waiting> m_returning;   // let go, not yet settled
    bool m_settling = false;
    int m_wanted = 0;     // starts asked and not yet begun
    bool m_starting = false;
    int m_takers = 0;     // Take calls waiting for a start
    int m_failed = 0;     // failed starts that a waiting Take is to hear of
    bool m_stop = false;
    std::thread m_thread;
};

Starter& Helpers()
{
    static Starter starter;
    return starter;
}

// Sends `message` with the descriptor `fd` beside it.
template <class Message>
bool SendWith(int control, const Message& message, int fd)
{
    alignas(cmsghdr) char buffer[CMSG_SPACE(sizeof(int))] = {};
    iovec io{const_cast<Message*>(&message), sizeof message};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = buffer;
    m.msg_controllen = sizeof buffer;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    ssize_t n;
    do
        n = ::sendmsg(control, &m, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == ssize_t(sizeof message);
}

enum class Wait { Ready, Gone, Canceled, TimedOut, PastTime };

// Waits until the helper's message is there (or its end of the socket is closed), `canceled` says so
// (or docrelay ends), the wall-clock bound has passed, or the helper's processor time has passed
// `cpuBound` seconds (which its own limit should have ended). Once docrelay is asked to stop ("/exit",
// the session's end) every wait ends at once.
// What the helper writes to its standard error meanwhile is logged.
Wait AwaitMessage(Waiting& helper, const std::function<bool()>& canceled, Clock::time_point deadline, double cpuBound)
{
    bool errorsOpen = helper.errors >= 0;
    for (;;) {
        pollfd p[2] = {{helper.control, POLLIN, 0}, {errorsOpen ? helper.errors : -1, POLLIN, 0}};
        const int n = ::poll(p, 2, 50);
        if (n > 0 && p[1].revents != 0) {
            DrainErrors(helper, false);
            // Closed by the helper and read to its end: nothing more to wait for there.
            if (!(p[1].revents & POLLIN))
                errorsOpen = false;
        }
        if (n > 0 && p[0].revents != 0)
            return (p[0].revents & POLLIN) ? Wait::Ready : Wait::Gone;
        if (n < 0 && errno != EINTR)
            return Wait::Gone;
        if (IsExitEventSignaled() || (canceled && canceled()))
            return Wait::Canceled;
        if (Clock::now() >= deadline)
            return Wait::TimedOut;
        if (const double cpu = CpuSeconds(helper.pid); cpu > cpuBound)
            return Wait::PastTime;
    }
}

}  // namespace

void ReapEndedHelpers()
{
    Ended().AwaitAll();
}

void EndWaitingHelpers()
{
    Helpers().EndWaiting();
    ReapEndedHelpers();
}

void EndDocumentHelpers(uint64_t document)
{
    if (document != 0)
        Helpers().EndDocument(document);
}

IsolatedPageReader::IsolatedPageReader(const std::string& path, uint64_t allocationLimit, uint64_t document,
                                       std::function<bool()> canceled)
    : m_path(path), m_limit(std::min(allocationLimit, kMaxPageCharge)), m_document(document), m_canceled(std::move(canceled))
{
}

IsolatedPageReader::~IsolatedPageReader()
{
    // A helper still here has read a sound header and was asked no decode.
    LetGo(false);
    CloseFd(m_pixels);
}

void IsolatedPageReader::LetGo(bool decoded)
{
    if (m_pid <= 0)
        return;
    m_peakKiB = DecodeHelper::StatusKiB(std::to_string(m_pid), "VmHWM");
    const DecodeHelper::TakenRequest taken;
    const DecodeRequest none{0};
    const bool told = decoded ? ::send(m_control, &taken, sizeof taken, MSG_NOSIGNAL) == ssize_t(sizeof taken)
                              : ::send(m_control, &none, sizeof none, MSG_NOSIGNAL) == ssize_t(sizeof none);
    if (!told) {
        EndHelper(true);
        return;
    }
    DrainErrors(m_helper, true);
    Helpers().Return(m_helper);
    m_pid = -1;
    m_control = -1;
}

uint32_t IsolatedPageReader::Fail(const char* what, uint32_t result)
{
    LogHelper(0, m_pid, what);
    EndHelper(true);
    return result;
}

uint32_t IsolatedPageReader::EndHelper(bool graceful)
{
    uint32_t result = S_OK;
    if (m_pid > 0) {
        // Read while it lives: the peak of a helper ended by its bounds is its page's too.
        if (const uint64_t peak = DecodeHelper::StatusKiB(std::to_string(m_pid), "VmHWM"); peak != 0)
            m_peakKiB = peak;
        if (graceful) {
            // The helper is our unreaped child, so its ID cannot have gone to another process.
            ::kill(m_pid, SIGKILL);
            CloseErrors(m_helper);
            Ended().Add(m_pid);
        } else {
            // How it ended, if it has: one still alive is ended here.
            siginfo_t info{};
            const bool ended = ::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == m_pid;
            if (!ended)
                ::kill(m_pid, SIGKILL);
            // A helper that its limits ended has no peak left to read but the one its end reports.
            int status = 0;
            rusage usage{};
            while (::wait4(m_pid, &status, 0, &usage) < 0 && errno == EINTR) {
            }
            if (m_peakKiB == 0)
                m_peakKiB = uint64_t(std::max<long>(0, usage.ru_maxrss));
            // Its last words (a crash's report) before how it ended.
            CloseErrors(m_helper);
            if (!ended) {
                result = WINCODEC_ERR_INTERNALERROR;
            } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) {
                LogHelper(0, m_pid, "ended by its processor-time limit");
                result = E_TIMEOUT;
            } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) {
                LogHelper(0, m_pid, "crashed: it made a system call outside its allow-list");
                result = WINCODEC_ERR_INTERNALERROR;
            } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
                LogHelper(0, m_pid, "crashed: killed (its memory limit, or from outside)");
                result = WINCODEC_ERR_INTERNALERROR;
            } else if (WIFSIGNALED(status)) {
                const std::string what = "crashed with signal " + std::to_string(WTERMSIG(status));
                LogHelper(0, m_pid, what.c_str());
                result = WINCODEC_ERR_INTERNALERROR;
            } else {
                const std::string what = "ended with status " + std::to_string(WEXITSTATUS(status)) + " before it answered";
                LogHelper(0, m_pid, what.c_str());
                result = WINCODEC_ERR_INTERNALERROR;
            }
        }
        m_pid = -1;
        CloseFd(m_control);
        // The next page finds a helper started.
        Helpers().StartAhead();
    }
    CloseFd(m_control);
    return result;
}

// A wait on the helper that did not end in its message: what it was, logged, and the page's result.
uint32_t IsolatedPageReader::WaitFailed(int wait)
{
    const Wait w = Wait(wait);
    if (w == Wait::Canceled) {
        EndHelper(true);
        return E_ABORT;
    }
    if (w == Wait::TimedOut)
        return Fail("silent past its page's time bound", E_TIMEOUT);
    if (w == Wait::PastTime)
        return Fail("past its page's processor time", E_TIMEOUT);
    const uint32_t ended = EndHelper(false);
    return ended != S_OK ? ended : WINCODEC_ERR_INTERNALERROR;
}

uint32_t IsolatedPageReader::Unreadable(const char* what, ssize_t waiting)
{
    // A message was there, of the wrong size: that is what happened, whether or not the helper has ended
    // since. Otherwise a helper that ended left its end of the socket closed: how it ended is what
    // happened, once the kernel has it (its descriptors close a moment before it can be waited for).
    if (waiting != 0 || WaitingBytes(m_control) != 0)
        return Fail(what, WINCODEC_ERR_INTERNALERROR);
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (Alive(m_pid) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const uint32_t ended = EndHelper(false);
    return ended != S_OK ? ended : WINCODEC_ERR_INTERNALERROR;
}

uint32_t IsolatedPageReader::Open()
{
    if (m_probed)
        return m_openResult;
    m_probed = true;
    m_openResult = WINCODEC_ERR_COMPONENTNOTFOUND;
    // The helper reads the page through this descriptor alone: it opens no file.
    const int page = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (page < 0)
        return m_openResult = WINCODEC_ERR_STREAMREAD;
    DecodeHelper::StartRequest start;
    start.bound = m_limit;
    // A helper started ahead may have been ended from outside before it was told its page: then a new one
    // takes the page.
    bool sent = false;
    for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
        const Waiting w = Helpers().Take(m_limit, m_document);
        if (w.pid <= 0)
            break;
        m_helper = w;
        m_helper.pageErrorBytes = 0;
        m_pid = w.pid;
        m_control = w.control;
        sent = SetLimits() && SendWith(m_control, start, page);
        if (sent)
            IQxLogger::Printf(g_pQxLogger, 3, "CIsolatedPageReader: decoder helper <%d>: page %u of its document <%llu>",
                              int(m_pid), unsigned(m_helper.pages + 1), static_cast<unsigned long long>(m_document));
        if (!sent)
            EndHelper(true);
    }
    ::close(page);
    if (!sent)
        return m_openResult;
    ++m_helper.pages;

    HeaderReply header;
    const double cpuBound = m_cpuStart + PageSeconds() + 1;
    const Wait w = AwaitMessage(m_helper, m_canceled, WallDeadline(), cpuBound);
    if (w != Wait::Ready)
        return m_openResult = WaitFailed(int(w));
    const ssize_t headerBytes = WaitingBytes(m_control);
    if (!Receive(m_control, header))
        return m_openResult = Unreadable("answered its header with a message of the wrong size", headerBytes);
    m_openResult = header.openResult;
    m_frames = header.frames;
    m_bitsPerPixel = header.bitsPerPixel;
    m_formatName = Printable(std::string_view(header.formatName, ::strnlen(header.formatName, sizeof header.formatName - 1)));
    m_sized = header.sized != 0 && header.width != 0 && header.height != 0 && header.width <= 0x7FFFFFFF &&
              header.height <= 0x7FFFFFFF;
    m_width = header.width;
    m_height = header.height;
    m_decodeBytes = header.decodeBytes;
    if (m_openResult != S_OK)
        EndHelper(true);
    return m_openResult;
}

bool IsolatedPageReader::SetLimits()
{
    // The helper's hard limits are set once, by its first page: its data may never pass the allowance,
    // the bound and what a reused helper may keep beside what it held when it was ready; its processor
    // time never what its pages may take. Each page then has its soft limits: the allowance for its
    // header, its own time.
    const uint64_t base = m_helper.baseData;
    if (m_helper.pages == 0) {
        const rlim_t cpuHard = rlim_t(std::max(0.0, CpuSeconds(m_pid))) + rlim_t(DecodeHelper::kPagesPerHelper) * (PageSeconds() + 1);
        // The bound is on a page's whole charge, so the most its data may take beyond its pixels.
        const rlim_t dataHard = rlim_t(base + DecodeHelper::kReuseSlack + DecodeHelper::DecodeDataBytes(m_limit, 0));
        if (!SetLimit(m_pid, RLIMIT_DATA, rlim_t(base + kDecodeAllowance), dataHard) ||
            !SetLimit(m_pid, RLIMIT_CPU, rlim_t(PageSeconds()) + 1, cpuHard))
            return false;
    }
    m_cpuStart = CpuSeconds(m_pid);
    const uint64_t now = DecodeHelper::StatusKiB(std::to_string(m_pid), "VmData") << 10;
    rlimit data{}, cpu{};
    if (m_cpuStart < 0 || now == 0 || ::prlimit(m_pid, RLIMIT_DATA, nullptr, &data) != 0 ||
        ::prlimit(m_pid, RLIMIT_CPU, nullptr, &cpu) != 0)
        return false;
    m_baseData = now;
    return SetLimit(m_pid, RLIMIT_DATA, std::min<rlim_t>(data.rlim_max, rlim_t(now + kDecodeAllowance)), data.rlim_max) &&
           SetLimit(m_pid, RLIMIT_CPU, std::min<rlim_t>(cpu.rlim_max, rlim_t(m_cpuStart) + 1 + PageSeconds()), cpu.rlim_max);
}

uint32_t IsolatedPageReader::FrameCount(uint32_t& count)
{
    count = m_frames;
    return m_openResult;
}

uint32_t IsolatedPageReader::PixelFormat(uint32_t& bitsPerPixel, std::string& name)
{
    bitsPerPixel = m_bitsPerPixel;
    name = m_formatName;
    return m_openResult;
}

bool IsolatedPageReader::AnnouncedSize(uint32_t& width, uint32_t& height)
{
    width = m_width;
    height = m_height;
    return m_sized;
}

uint64_t IsolatedPageReader::DecodeBytes()
{
    return m_sized ? m_decodeBytes : 0;
}

uint32_t IsolatedPageReader::Read(Frame& frame, const std::function<bool()>& canceled)
{
    frame = Frame{};
    if (!m_probed || m_openResult != S_OK || m_pid <= 0)
        return m_openResult != S_OK ? m_openResult : WINCODEC_ERR_COMPONENTNOTFOUND;
    // The early refusals: no decode of a page whose header tells no size or more than the bound.
    if (!m_sized || m_decodeBytes == 0 || m_decodeBytes > m_limit) {
        LetGo(false);
        return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    }
    const auto stop = [&] { return (canceled && canceled()) || (m_canceled && m_canceled()); };
    if (stop()) {
        LetGo(false);
        return E_ABORT;
    }

    // The memory file holds the charge, its size sealed before the helper has it; the helper's private
    // data may hold the rest of its charge, beside the allowance. Only the soft data limit is the page's.
    const uint64_t pixelBytes = DecodeHelper::PixelFileBytes(m_decodeBytes);
    const uint64_t delivered = DecodeHelper::DeliveredBytes(m_bitsPerPixel, m_width, m_height);
    const rlim_t dataLimit = rlim_t(m_baseData + DecodeHelper::DecodeDataBytes(m_decodeBytes, delivered));
    rlimit data{};
    DecodeRequest request{pixelBytes};
    m_pixels = ::memfd_create("docrelay-page", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (m_pixels < 0 || ::ftruncate(m_pixels, off_t(pixelBytes)) != 0 ||
        ::fcntl(m_pixels, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK) != 0 ||
        ::prlimit(m_pid, RLIMIT_DATA, nullptr, &data) != 0 || dataLimit > data.rlim_max ||
        (data.rlim_cur = dataLimit, ::prlimit(m_pid, RLIMIT_DATA, &data, nullptr) != 0) ||
        !SendWith(m_control, request, m_pixels)) {
        EndHelper(true);
        return E_OUTOFMEMORY;
    }

    FrameReply reply;
    const Wait w = AwaitMessage(m_helper, stop, WallDeadline(), m_cpuStart + PageSeconds() + 1);
    if (w != Wait::Ready)
        return WaitFailed(int(w));
    const ssize_t replyBytes = WaitingBytes(m_control);
    if (!Receive(m_control, reply))
        return Unreadable("answered its page with a message of the wrong size", replyBytes);
    // A page that failed ends its helper: whatever the decoder left behind goes with it.
    if (reply.result != S_OK) {
        // A memory file sealed by the helper is no shortage of memory.
        const int seals = ::fcntl(m_pixels, F_GET_SEALS);
        if (seals < 0 || (seals & ~(F_SEAL_GROW | F_SEAL_SHRINK)) != 0)
            return Fail("sealed the memory file itself", WINCODEC_ERR_INTERNALERROR);
        EndHelper(true);
        return reply.result;
    }
    // No pixel is read before nothing can write them: F_SEAL_WRITE is refused while any writable mapping
    // of the file is left, and it ends writes and holes punched through any descriptor.
    if (::fcntl(m_pixels, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return Fail(errno == EBUSY ? "kept the pixels writable after its answer" : "sealed the memory file itself",
                    WINCODEC_ERR_INTERNALERROR);
    struct stat st {};
    if (!DecodeHelper::Sound(reply, pixelBytes) || ::fstat(m_pixels, &st) != 0 || uint64_t(st.st_size) != pixelBytes)
        return Fail("answered a bitmap that does not lie within its memory file", WINCODEC_ERR_BADIMAGE);

    const size_t bytes = size_t(reply.stride) * reply.height;
    void* p = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, m_pixels, off_t(reply.offset));
    if (p == MAP_FAILED) {
        EndHelper(true);
        return E_OUTOFMEMORY;
    }
    CloseFd(m_pixels);
    LetGo(true);
    frame.width = reply.width;
    frame.height = reply.height;
    frame.bitsPerPixel = reply.bitsPerPixel;
    frame.stride = reply.stride;
    frame.xPelsPerMeter = reply.xPelsPerMeter;
    frame.yPelsPerMeter = reply.yPelsPerMeter;
    frame.palette.assign(reply.palette, reply.palette + reply.colours);
    frame.bits = static_cast<uint8_t*>(p);
    frame.owner = std::shared_ptr<void>(p, [bytes](void* q) { ::munmap(q, bytes); });
    return S_OK;
}

}  // namespace ImageDecoder
