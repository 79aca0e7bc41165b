#include "platform/DecoderSandbox.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace ImageDecoder::DecodeHelper {

namespace {

// Landlock's interface, spelled out: the system's headers are older than the kernels that have it.
struct LandlockRuleset {
    uint64_t handledAccessFs;
    uint64_t handledAccessNet;
    uint64_t scoped;
};
constexpr long kLandlockCreateRuleset = 444;
constexpr long kLandlockRestrictSelf = 446;
constexpr uint32_t kLandlockVersion = 1u << 0;

// Every file right the kernel's landlock version handles, none granted; from version 4 binding and
// connecting TCP ports too, from version 6 signals and abstract sockets outside the domain.
bool Landlock()
{
    const long abi = ::syscall(kLandlockCreateRuleset, nullptr, 0, kLandlockVersion);
    if (abi < 1)
        return false;
    LandlockRuleset r{};
    r.handledAccessFs = (1ull << 13) - 1;   // execute .. make symlink
    if (abi >= 2)
        r.handledAccessFs |= 1ull << 13;    // refer
    if (abi >= 3)
        r.handledAccessFs |= 1ull << 14;    // truncate
    if (abi >= 5)
        r.handledAccessFs |= 1ull << 15;    // ioctl on devices
    size_t size = offsetof(LandlockRuleset, handledAccessNet);
    if (abi >= 4) {
        r.handledAccessNet = (1ull << 0) | (1ull << 1);
        size = offsetof(LandlockRuleset, scoped);
    }
    if (abi >= 6) {
        r.scoped = (1ull << 0) | (1ull << 1);
        size = sizeof r;
    }
    const long fd = ::syscall(kLandlockCreateRuleset, &r, size, 0);
    if (fd < 0)
        return false;
    const bool restricted = ::syscall(kLandlockRestrictSelf, int(fd), 0) == 0;
    ::close(int(fd));
    return restricted;
}

// A BPF program built step by step: each allowed call jumps to the allow at the end.
class Filter {
public:
    Filter()
    {
        Add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
        Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
        Add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    }
    // `nr` with any arguments.
    void Allow(long nr)
    {
        LoadNr();
        Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(nr), 0, 1));
        Add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    // `nr` when its argument `arg` (its low 32 bits) is `value`.
    void AllowIf(long nr, int arg, uint32_t value)
    {
        LoadNr();
        Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(nr), 0, 3));
        Add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, uint32_t(offsetof(seccomp_data, args) + 8 * arg)));
        Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 1));
        Add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    // `nr` when its argument `arg` has every bit of `bits`.
    void AllowIfBits(long nr, int arg, uint32_t bits)
    {
        LoadNr();
        Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(nr), 0, 4));
        Add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, uint32_t(offsetof(seccomp_data, args) + 8 * arg)));
        Add(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, bits));
        Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, bits, 0, 1));
        Add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    // `nr` answered with `error`, not run.
    void Refuse(long nr, int error)
    {
        LoadNr();
        Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(nr), 0, 1));
        Add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | uint32_t(error)));
    }
    bool Install()
    {
        Add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
        sock_fprog program{uint16_t(m_code.size()), m_code.data()};
        return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
    }

private:
    void LoadNr() { Add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))); }
    void Add(sock_filter f) { m_code.push_back(f); }
    std::vector<sock_filter> m_code;
};

}  // namespace

bool Confine(uint32_t& refused)
{
    refused = 0;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWIPC) != 0)
        refused |= kNoNamespaces;
    // For a user without privileges the new namespace's capabilities make the kernel mark the process
    // not dumpable, and then docrelay could no longer reset its peak (/proc/<helper>/clear_refs).
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    if (!Landlock())
        refused |= kNoLandlock;

    const pid_t self = ::getpid();
    Filter f;
    // Its page and its answers: the control socket, the page's mapping, the memory file's window.
    for (long nr : {SYS_recvmsg, SYS_recvfrom, SYS_sendmsg, SYS_sendto, SYS_read, SYS_write, SYS_close, SYS_fstat,
                    SYS_newfstatat, SYS_lseek, SYS_pread64, SYS_poll, SYS_ppoll})
        f.Allow(nr);
    // The decoders' memory; a shared mapping can only be of the files it was handed (no call here makes
    // another), whose sizes are sealed.
    for (long nr : {SYS_mmap, SYS_munmap, SYS_mremap, SYS_mprotect, SYS_madvise, SYS_brk})
        f.Allow(nr);
    // Its own limits read, never set; descriptors' flags read and set, never sealed or duplicated.
    f.AllowIf(SYS_prlimit64, 2, 0);
    f.Allow(SYS_getrusage);
    for (uint32_t cmd : {F_GETFD, F_SETFD, F_GETFL})
        f.AllowIf(SYS_fcntl, 1, cmd);
    // Threads of its own (Qt converts large images in a few), their locks, time, randomness.
    f.Allow(SYS_futex);
    f.Allow(SYS_set_robust_list);
    f.Allow(SYS_rseq);
    f.Allow(SYS_sched_yield);
    f.Allow(SYS_sched_getaffinity);
    f.Allow(SYS_clock_gettime);
    f.Allow(SYS_clock_nanosleep);
    f.Allow(SYS_nanosleep);
    f.Allow(SYS_getrandom);
    f.Allow(SYS_sysinfo);   // the C library sizes its sort buffers by the memory there is
    f.Allow(SYS_gettid);
    f.Allow(SYS_getpid);
    // Signals: handlers and masks, and only to itself (abort, a limit's signal).
    for (long nr : {SYS_rt_sigaction, SYS_rt_sigprocmask, SYS_rt_sigreturn, SYS_sigaltstack, SYS_restart_syscall})
        f.Allow(nr);
    f.AllowIf(SYS_tgkill, 0, uint32_t(self));
    f.Allow(SYS_exit);
    f.Allow(SYS_exit_group);
    // Files are out of its reach: a library that tries one hears so and goes on without it.
    f.Refuse(SYS_openat, EACCES);
    f.Refuse(SYS_open, EACCES);
    f.Refuse(SYS_readlink, EACCES);
    f.Refuse(SYS_access, EACCES);
    f.Refuse(SYS_faccessat, EACCES);
    f.Refuse(SYS_faccessat2, EACCES);
    f.Refuse(SYS_statx, EACCES);
    // glibc asks for clone3 first and falls back on clone, whose flags the list can see: a thread, never
    // a process.
    f.Refuse(SYS_clone3, ENOSYS);
    f.AllowIfBits(SYS_clone, 0, CLONE_THREAD);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(DOCRELAY_UNDEFINED_SANITIZER)
    // A sanitizer's own: its reports (ThreadSanitizer's read the clock by the system call), its shadow
    // memory's bookkeeping, its checks of whether memory can be read (through a pipe).
    for (long nr : {SYS_getppid, SYS_sched_getparam, SYS_getrlimit, SYS_setrlimit, SYS_prctl, SYS_pipe2, SYS_dup2,
                    SYS_ioctl, SYS_writev, SYS_uname, SYS_getuid, SYS_geteuid, SYS_gettimeofday})
        f.Allow(nr);
#endif
    return f.Install();
}

}  // namespace ImageDecoder::DecodeHelper
