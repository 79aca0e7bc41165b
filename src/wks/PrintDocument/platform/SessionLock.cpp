/*
 * Keeps an exclusive flock on a per-session file so that only one process per session proceeds.
 * The open descriptor is the lock, and Release closes it.
 */
#include "platform/SessionLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

std::string SessionLock::PathFor(const std::string& runtimeDir, const std::string& sessionKey)
{
    return runtimeDir + sessionKey + "-50B7082A-22F7-414F-AD3B-9DA2CC3D911F.lock";
}

SessionLock::~SessionLock()
{
    Release();
}

SessionLock::Result SessionLock::TryAcquire(const std::string& runtimeDir, const std::string& sessionKey)
{
    // Any lock this object already holds is dropped first.
    Release();
    const std::string path = PathFor(runtimeDir, sessionKey);
    // O_NOFOLLOW refuses a symlink placed at the lock path.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Result::Unavailable;
    int rc;
    do {
        // Retried on EINTR; with LOCK_NB a lock held elsewhere fails with EWOULDBLOCK at once
        // instead of waiting.
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        close(fd);
        return err == EWOULDBLOCK ? Result::HeldElsewhere : Result::Unavailable;
    }
    fd_ = fd;
    return Result::Acquired;
}

void SessionLock::Release()
{
    if (fd_ >= 0) {
        close(fd_);  // closing the only descriptor drops the flock
        fd_ = -1;
    }
}

}  // namespace platform
