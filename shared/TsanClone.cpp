// Linked into every program of a ThreadSanitizer build (cmake/Sanitizers.cmake), nowhere else.
//
// Qt starts a child process with clone(CLONE_VM | CLONE_VFORK): the child borrows the parent's
// memory until it execs. The sanitizer's clone interceptor (GCC 12) takes every clone for a fork
// and does its after-fork bookkeeping in the child, which here is the parent's own memory: the
// parent is left marked as a child forked from many threads. From then on the thread that started
// the process ignores every access and ordering of its own (so its end no longer orders a join),
// and the next thread the process starts kills it ("starting new threads after multi-threaded fork
// is not supported"). Such a clone is made a fork here, as the sanitizer itself does with vfork; the
// caller is held until the child has exec'd or ended, as it would be, and gets the child's pidfd
// when it asked for one. Any other clone goes on to the sanitizer.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clone = int (*)(int (*)(void*), void*, int, void*, ...);

// Waits until the child's copy of `pipe`'s write end is gone: closed on exec or at its end.
void aguardarExec(int leitura) {
  char c;
  while (::read(leitura, &c, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace

extern "C" int clone(int (*funcao)(void*), void* pilha, int flags, void* arg, ...) {
  va_list ap;
  va_start(ap, arg);
  auto* paiTid = va_arg(ap, pid_t*);
  void* tls = va_arg(ap, void*);
  auto* filhoTid = va_arg(ap, pid_t*);
  va_end(ap);

  constexpr int kEmprestimo = CLONE_VM | CLONE_VFORK;
  constexpr int kSemFork = CLONE_THREAD | CLONE_SETTLS | CLONE_CHILD_SETTID | CLONE_CHILD_CLEARTID | CLONE_PARENT_SETTID;
  if ((flags & kEmprestimo) == kEmprestimo && (flags & kSemFork) == 0 && (flags & CSIGNAL) == SIGCHLD) {
    int canal[2];
    if (::pipe2(canal, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(canal[0]);
      ::_exit(funcao(arg));
    }
    const int erro = errno;
    ::close(canal[1]);
    if (pid > 0) aguardarExec(canal[0]);
    ::close(canal[0]);
    if (pid < 0) {
      errno = erro;
      return -1;
    }
    if ((flags & CLONE_PIDFD) != 0) {
      const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
      if (pidfd < 0) {
        const int e = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        errno = e;
        return -1;
      }
      *paiTid = pidfd;
    }
    return pid;
  }
  static const auto seguinte = reinterpret_cast<Clone>(::dlsym(RTLD_NEXT, "clone"));
  return seguinte(funcao, pilha, flags, arg, paiTid, tls, filhoTid);
}
