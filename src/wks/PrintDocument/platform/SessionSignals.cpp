/*
 * Delivers SIGTERM, SIGHUP and SIGINT as records on a nonblocking signalfd. Block must mask them
 * first, because a signalfd does not stop the default action on its own.
 */
#include "platform/SessionSignals.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform {

sigset_t SessionSignals::Set()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGINT);
    return set;
}

void SessionSignals::Block()
{
    const sigset_t set = Set();
    // pthread_sigmask changes only the calling thread's mask.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SessionSignals::SessionSignals()
{
    const sigset_t set = Set();
    fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "signalfd");
}

SessionSignals::~SessionSignals()
{
    if (fd_ >= 0)
        close(fd_);
}

int SessionSignals::Read()
{
    signalfd_siginfo info{};
    ssize_t n;
    do {
        n = read(fd_, &info, sizeof info);
    } while (n < 0 && errno == EINTR);
    // With SFD_NONBLOCK, no pending signal makes read fail with EAGAIN, so the result is 0; a
    // short read also gives 0.
    return n == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
}

}  // namespace platform
