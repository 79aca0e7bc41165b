/*
 * Carries a one-byte exit request between processes of the same user over a Unix stream socket.
 * Listen binds the server socket and records the inode and device it created. AcceptRequest takes
 * one connection once the listening descriptor polls readable. Close unlinks the path only while
 * it still names that recorded socket. RequestExit connects within a deadline and sends the byte;
 * every socket is non-blocking, so each wait goes through WaitReady.
 */
#include "platform/ExitChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

bool MakeAddress(const std::string& path, sockaddr_un& addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminating NUL, so a path as long as the field is
    // refused; an empty path is refused too, both reported as ENAMETOOLONG.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Waits for fd to become ready for events; false on time-out or error.
bool WaitReady(int fd, short events, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The time left is recomputed on each pass, so an interrupted poll does not restart the
        // full limit; after the deadline poll runs with 0 and reports only what is already ready.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, events, 0};
        const int rc = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (rc > 0)
            return true;
        if (rc == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        if (errno != EINTR)
            return false;
    }
}

}  // namespace

// The pieces are joined directly, so runtimeDir must end with its own separator.
std::string ExitChannel::PathFor(const std::string& runtimeDir, const std::string& sessionKey)
{
    return runtimeDir + sessionKey + "-BFE50BCC-CE90-4BE5-9022-D6C1E6D800B2.exit";
}

ExitChannel::~ExitChannel()
{
    Close();
}

bool ExitChannel::Listen(const std::string& path)
{
    Close();
    sockaddr_un addr;
    if (!MakeAddress(path, addr))
        return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    struct stat st {};
    // Only a socket is removed; a regular file or symlink at the path stays, and bind then fails.
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        unlink(path.c_str());
    // The second lstat records the bound socket's inode and device, which Close compares before
    // unlinking; errno is saved across close so the caller sees the failing call's error.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0 ||
        lstat(path.c_str(), &st) != 0) {
        const int err = errno;
        close(fd);
        errno = err;
        return false;
    }
    fd_ = fd;
    path_ = path;
    ino_ = st.st_ino;
    dev_ = st.st_dev;
    return true;
}

bool ExitChannel::AcceptRequest(std::chrono::milliseconds readLimit)
{
    if (fd_ < 0)
        return false;
    const int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (conn < 0)
        return false;
    bool ok = false;
    ucred peer{};
    socklen_t len = sizeof peer;
    // A connection from another user is closed unread; the byte must arrive within readLimit,
    // since the accepted socket is non-blocking.
    if (getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == geteuid() &&
        WaitReady(conn, POLLIN, readLimit)) {
        char byte = 0;
        ssize_t n;
        do {
            n = recv(conn, &byte, 1, 0);
        } while (n < 0 && errno == EINTR);
        ok = n == 1 && byte == kRequestByte;
    }
    close(conn);
    return ok;
}

void ExitChannel::Close()
{
    if (fd_ < 0)
        return;
    struct stat st {};
    if (lstat(path_.c_str(), &st) == 0 && st.st_ino == ino_ && st.st_dev == dev_)
        unlink(path_.c_str());
    close(fd_);
    fd_ = -1;
    path_.clear();
}

ExitChannel::SendResult ExitChannel::RequestExit(const std::string& path, std::chrono::milliseconds limit)
{
    sockaddr_un addr;
    if (!MakeAddress(path, addr))
        return SendResult::Failed;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return SendResult::Failed;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    SendResult result = SendResult::Failed;
    for (;;) {
        if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (WaitReady(fd, POLLOUT, std::max(left, std::chrono::milliseconds(0))) &&
                send(fd, &kRequestByte, 1, MSG_NOSIGNAL) == 1)
                result = SendResult::Delivered;
            break;
        }
        // These mean nothing listens at the path (absent, left by an exited owner, or a component
        // that is not a directory): NoInstance rather than Failed.
        if (errno == ENOENT || errno == ECONNREFUSED || errno == ENOTDIR) {
            result = SendResult::NoInstance;
            break;
        }
        // A full backlog makes a non-blocking Unix connect fail with EAGAIN: try again shortly.
        if ((errno != EAGAIN && errno != EINTR) || std::chrono::steady_clock::now() >= deadline)
            break;
        // EINTR retries at once and EAGAIN after 5 ms, so the default 1000 ms limit allows roughly
        // 200 attempts at most.
        if (errno == EAGAIN)
            usleep(5000);
    }
    close(fd);
    return result;
}

}  // namespace platform
