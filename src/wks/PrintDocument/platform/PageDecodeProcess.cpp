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
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "platform/PageDecodeHelper.h"

extern char** environ;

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
// Helpers kept between pages: one a printer's bound, for two printers printing at once.
constexpr size_t kMostWaiting = 2;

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
    ssize_t n;
    do
        n = ::recv(fd, &m, sizeof m, 0);
    while (n < 0 && errno == EINTR);
    return n == ssize_t(sizeof m);
}

// A helper started and waiting for its page; `bound` is that of the pages it has decoded (0: none yet).
struct Waiting {
    pid_t pid = -1;
    int control = -1;
    uint64_t bound = 0;
};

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
    if (ours < 0 || theirs < 0) {
        CloseFd(ours);
        CloseFd(theirs);
        return w;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, theirs, DecodeHelper::kControlFd);
    // Whatever another thread opened without close-on-exec stays ours.
    posix_spawn_file_actions_addclosefrom_np(&actions, DecodeHelper::kControlFd + 1);
    std::array<char*, 2> argv{const_cast<char*>(helper.c_str()), nullptr};
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // An allocation past the helper's limit fails there as it does without the sanitizer, instead of
    // ending the helper with a report.
#if defined(__SANITIZE_ADDRESS__)
    const std::string options = "ASAN_OPTIONS";
#else
    const std::string options = "TSAN_OPTIONS";
#endif
    std::vector<std::string> env;
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, (options + "=").c_str(), options.size() + 1) != 0)
            env.emplace_back(*e);
    const char* own = std::getenv(options.c_str());
    env.push_back(options + "=" + (own ? own : "") + ":allocator_may_return_null=1");
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char** const helperEnv = envp.data();
#else
    char** const helperEnv = environ;
#endif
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
    if (spawned != 0) {
        CloseFd(ours);
        return w;
    }
    w.pid = pid;
    w.control = ours;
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

void End(const Waiting& w)
{
    ::kill(w.pid, SIGKILL);
    ::close(w.control);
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

    // A helper for a page of `bound`: one that decoded pages of that bound, or a new one (waiting, or
    // started now); pid -1 when none can be started.
    Waiting Take(uint64_t bound)
    {
        std::unique_lock lock(m_mutex);
        // A helper let go a moment ago is about to be free.
        m_changed.wait(lock, [&] { return Settled() || m_stop; });
        bool asked = false;
        for (;;) {
            if (m_stop)
                return Waiting{};
            Sweep();
            auto fit = std::find_if(m_waiting.begin(), m_waiting.end(), [&](const Waiting& w) { return w.bound == bound; });
            if (fit == m_waiting.end())
                fit = std::find_if(m_waiting.begin(), m_waiting.end(), [](const Waiting& w) { return w.bound == 0; });
            if (fit != m_waiting.end()) {
                Waiting w = *fit;
                m_waiting.erase(fit);
                w.bound = bound;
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
        if (m_waiting.empty() && m_wanted == 0 && !m_starting && Settled())
            Ask();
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

    // Whether `w` tells in time that it can take another page.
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
            return Receive(w.control, clean) && clean.reusable == 1;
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
                        End(m_waiting.front());
                        m_waiting.erase(m_waiting.begin());
                    }
                    m_waiting.push_back(w);
                } else {
                    End(w);
                    if (m_waiting.empty() && m_wanted == 0)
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

// Sends the start of a page with the memory file beside it.
bool SendStart(int control, const DecodeHelper::StartRequest& start, int pixels)
{
    alignas(cmsghdr) char buffer[CMSG_SPACE(sizeof(int))] = {};
    iovec io{const_cast<DecodeHelper::StartRequest*>(&start), sizeof start};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = buffer;
    m.msg_controllen = sizeof buffer;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &pixels, sizeof pixels);
    ssize_t n;
    do
        n = ::sendmsg(control, &m, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == ssize_t(sizeof start);
}

enum class Wait { Ready, Gone, Canceled, TimedOut };

// Waits until the helper's message is there (or its end of the socket is closed), `canceled` says so,
// or the wall-clock bound has passed.
Wait AwaitMessage(int fd, const std::function<bool()>& canceled, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, 50);
        if (n > 0)
            return (p.revents & POLLIN) ? Wait::Ready : Wait::Gone;
        if (n < 0 && errno != EINTR)
            return Wait::Gone;
        if (canceled && canceled())
            return Wait::Canceled;
        if (Clock::now() >= deadline)
            return Wait::TimedOut;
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

IsolatedPageReader::IsolatedPageReader(const std::string& path, uint64_t allocationLimit)
    : m_path(path), m_limit(std::min(allocationLimit, kMaxPageCharge))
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
    Helpers().Return(Waiting{m_pid, m_control, m_limit});
    m_pid = -1;
    m_control = -1;
}

uint32_t IsolatedPageReader::EndHelper(bool graceful)
{
    uint32_t result = S_OK;
    if (m_pid > 0) {
        // Read while it lives: the peak that waiting reports also counts the memory of the process it
        // was started from, whose address space it shared until it ran its program.
        m_peakKiB = DecodeHelper::StatusKiB(std::to_string(m_pid), "VmHWM");
        // The helper is our unreaped child, so its ID cannot have gone to another process.
        ::kill(m_pid, SIGKILL);
        if (graceful) {
            // Nothing to learn from its end.
            Ended().Add(m_pid);
        } else {
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (WIFSIGNALED(status)) {
                const int sig = WTERMSIG(status);
                result = sig == SIGXCPU ? E_TIMEOUT : sig == SIGKILL ? E_TIMEOUT : WINCODEC_ERR_INTERNALERROR;
            } else {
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

uint32_t IsolatedPageReader::Open()
{
    if (m_probed)
        return m_openResult;
    m_probed = true;
    m_openResult = WINCODEC_ERR_COMPONENTNOTFOUND;
    DecodeHelper::StartRequest start;
    if (m_path.size() >= sizeof start.path)
        return m_openResult;
    std::memcpy(start.path, m_path.c_str(), m_path.size() + 1);
    start.bound = m_limit;
    m_pixels = ::memfd_create("docrelay-page", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (m_pixels < 0)
        return m_openResult;
    // A helper started ahead may have been ended from outside before it was told its page: then a new one
    // takes the page.
    bool sent = false;
    for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
        const Waiting w = Helpers().Take(m_limit);
        if (w.pid <= 0)
            return m_openResult;
        m_pid = w.pid;
        m_control = w.control;
        sent = SendStart(m_control, start, m_pixels);
        if (!sent)
            EndHelper(true);
    }
    if (!sent)
        return m_openResult;

    HeaderReply header;
    const Wait w = AwaitMessage(m_control, {}, Clock::now() + std::chrono::seconds(kDecodeWallSeconds));
    if (w != Wait::Ready || !Receive(m_control, header)) {
        const uint32_t ended = EndHelper(false);
        return m_openResult = (w == Wait::TimedOut ? E_TIMEOUT : ended != S_OK ? ended : WINCODEC_ERR_INTERNALERROR);
    }
    header.formatName[sizeof header.formatName - 1] = '\0';
    m_openResult = header.openResult;
    m_frames = header.frames;
    m_bitsPerPixel = header.bitsPerPixel;
    m_formatName = header.formatName;
    m_sized = header.sized != 0 && header.width != 0 && header.height != 0 && header.width <= 0x7FFFFFFF &&
              header.height <= 0x7FFFFFFF;
    m_width = header.width;
    m_height = header.height;
    m_decodeBytes = header.decodeBytes;
    m_baseData = header.baseData;
    if (m_openResult != S_OK)
        EndHelper(true);
    return m_openResult;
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
    if (canceled && canceled()) {
        LetGo(false);
        return E_ABORT;
    }

    // The memory file holds the charge, sealed at that size; the helper's private data may hold the rest
    // of its charge, beside the allowance. Its hard limit, set by the helper itself, is the allowance, the
    // reader's bound and what a helper reused may have kept: only the soft one is the page's.
    const uint64_t pixelBytes = DecodeHelper::PixelFileBytes(m_decodeBytes);
    const uint64_t delivered = DecodeHelper::DeliveredBytes(m_bitsPerPixel, m_width, m_height);
    const rlim_t dataLimit = rlim_t(m_baseData + DecodeHelper::DecodeDataBytes(m_decodeBytes, delivered));
    rlimit data{};
    DecodeRequest request{pixelBytes};
    if (::ftruncate(m_pixels, off_t(pixelBytes)) != 0 ||
        ::fcntl(m_pixels, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0 ||
        ::prlimit(m_pid, RLIMIT_DATA, nullptr, &data) != 0 || dataLimit > data.rlim_max ||
        (data.rlim_cur = dataLimit, ::prlimit(m_pid, RLIMIT_DATA, &data, nullptr) != 0) ||
        ::send(m_control, &request, sizeof request, MSG_NOSIGNAL) != ssize_t(sizeof request)) {
        EndHelper(true);
        return E_OUTOFMEMORY;
    }

    FrameReply reply;
    const Wait w = AwaitMessage(m_control, canceled, Clock::now() + std::chrono::seconds(kDecodeWallSeconds));
    const bool received = w == Wait::Ready && Receive(m_control, reply);
    if (!received) {
        const uint32_t ended = EndHelper(false);
        if (w == Wait::Canceled)
            return E_ABORT;
        if (w == Wait::TimedOut)
            return E_TIMEOUT;
        return ended != S_OK ? ended : WINCODEC_ERR_INTERNALERROR;
    }
    // A page that failed ends its helper: whatever the decoder left behind goes with it.
    struct stat st {};
    if (reply.result != S_OK || !DecodeHelper::Sound(reply, pixelBytes) || ::fstat(m_pixels, &st) != 0 ||
        uint64_t(st.st_size) != pixelBytes) {
        EndHelper(true);
        return reply.result != S_OK ? reply.result : WINCODEC_ERR_BADIMAGE;
    }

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
