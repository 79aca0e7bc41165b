#include "platform/PageDecodeProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/PageDecodeHelper.h"

extern char** environ;

namespace ImageDecoder {

namespace {

using DecodeHelper::DecodeRequest;
using DecodeHelper::FrameReply;
using DecodeHelper::HeaderReply;

constexpr const char* kHelperName = "docrelay-decoder";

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

// A descriptor of ours moved above the helper's fixed ones, so that no dup2 onto 3 or 4 overwrites the other.
int Lifted(int fd)
{
    if (fd < 0 || fd > DecodeHelper::kPixelsFd)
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

template <class Message>
bool Receive(int fd, Message& m)
{
    ssize_t n;
    do
        n = ::recv(fd, &m, sizeof m, 0);
    while (n < 0 && errno == EINTR);
    return n == ssize_t(sizeof m);
}

}  // namespace

IsolatedPageReader::IsolatedPageReader(const std::string& path, uint64_t allocationLimit)
    : m_path(path), m_limit(std::min(allocationLimit, kMaxPageBytes))
{
}

IsolatedPageReader::~IsolatedPageReader()
{
    EndHelper(false);
    CloseFd(m_pixels);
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
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!graceful && WIFSIGNALED(status)) {
            const int sig = WTERMSIG(status);
            result = sig == SIGXCPU ? E_TIMEOUT : sig == SIGKILL ? E_TIMEOUT : WINCODEC_ERR_INTERNALERROR;
        } else if (!graceful) {
            result = WINCODEC_ERR_INTERNALERROR;
        }
        m_pid = -1;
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
    const std::string& helper = HelperPath();
    if (helper.empty())
        return m_openResult;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return m_openResult;
    m_control = Lifted(pair[0]);
    int theirs = Lifted(pair[1]);
    m_pixels = Lifted(::memfd_create("docrelay-page", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (m_control < 0 || theirs < 0 || m_pixels < 0) {
        CloseFd(theirs);
        return m_openResult;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, theirs, DecodeHelper::kControlFd);
    posix_spawn_file_actions_adddup2(&actions, m_pixels, DecodeHelper::kPixelsFd);
    // Whatever another thread opened without close-on-exec stays ours.
    posix_spawn_file_actions_addclosefrom_np(&actions, DecodeHelper::kPixelsFd + 1);
    const std::string bound = std::to_string(m_limit);
    std::array<char*, 4> argv{const_cast<char*>(helper.c_str()), const_cast<char*>(m_path.c_str()),
                              const_cast<char*>(bound.c_str()), nullptr};
    pid_t pid = -1;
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
    const int spawned = posix_spawn(&pid, helper.c_str(), &actions, &attributes, argv.data(), helperEnv);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    CloseFd(theirs);
    if (spawned != 0)
        return m_openResult;
    m_pid = pid;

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
        EndHelper(true);
        return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    }
    if (canceled && canceled()) {
        EndHelper(true);
        return E_ABORT;
    }

    // The memory file holds the charge, sealed at that size; the helper's private data may hold the rest
    // of its charge, beside the allowance.
    const uint64_t pixelBytes = DecodeHelper::PixelFileBytes(m_decodeBytes);
    const uint64_t delivered = std::min(m_decodeBytes, DecodeHelper::DeliveredBytes(m_bitsPerPixel, m_width, m_height));
    const rlim_t dataLimit = rlim_t(m_baseData + kDecodeAllowance + (m_decodeBytes - delivered));
    const rlimit data{dataLimit, dataLimit};
    DecodeRequest request{pixelBytes};
    if (::ftruncate(m_pixels, off_t(pixelBytes)) != 0 ||
        ::fcntl(m_pixels, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0 ||
        ::prlimit(m_pid, RLIMIT_DATA, &data, nullptr) != 0 ||
        ::send(m_control, &request, sizeof request, MSG_NOSIGNAL) != ssize_t(sizeof request)) {
        EndHelper(true);
        return E_OUTOFMEMORY;
    }

    FrameReply reply;
    const Wait w = AwaitMessage(m_control, canceled, Clock::now() + std::chrono::seconds(kDecodeWallSeconds));
    const bool received = w == Wait::Ready && Receive(m_control, reply);
    const uint32_t ended = EndHelper(received);
    if (w == Wait::Canceled)
        return E_ABORT;
    if (w == Wait::TimedOut)
        return E_TIMEOUT;
    if (!received)
        return ended != S_OK ? ended : WINCODEC_ERR_INTERNALERROR;
    if (reply.result != S_OK)
        return reply.result;
    struct stat st {};
    if (!DecodeHelper::Sound(reply, pixelBytes) || ::fstat(m_pixels, &st) != 0 || uint64_t(st.st_size) != pixelBytes)
        return WINCODEC_ERR_BADIMAGE;

    const size_t bytes = size_t(reply.stride) * reply.height;
    void* p = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, m_pixels, off_t(reply.offset));
    if (p == MAP_FAILED)
        return E_OUTOFMEMORY;
    CloseFd(m_pixels);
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
