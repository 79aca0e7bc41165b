// Session key, runtime folder, single-instance lock and the exit socket.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sys/wait.h>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "log_test_support.h"
#include "platform/ExitChannel.h"
#include "platform/SessionInfo.h"
#include "platform/SessionLock.h"

using namespace platform;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Sets or unsets one environment variable for a scope. On destruction it puts back the earlier
// value, or unsets the variable if it had none before.
struct EnvGuard {
    std::string name;
    std::optional<std::string> old;
    EnvGuard(const char* n, const char* value) : name(n)
    {
        // The old value is copied into a std::string before setenv runs, so overwriting the
        // variable cannot change what gets restored.
        if (const char* v = std::getenv(n))
            old = v;
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~EnvGuard()
    {
        if (old)
            setenv(name.c_str(), old->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

}  // namespace

// Expected escaping: '.', '/' and ' ' become %2E, %2F and %20, while '_' is kept. Unset and empty
// both give key "0". The numeric id is taken from the digits ("c2" gives 2, "s 7" gives 7); no
// digits, or a number too large, gives 0.
TEST(SessionInfo, KeyAndNumericId)
{
    struct Case {
        const char* env;
        const char* key;
        uint32_t id;
    } cases[] = {
        {nullptr, "0", 0},
        {"", "0", 0},
        {"c2", "c2", 2},
        {"17", "17", 17},
        {"abc", "abc", 0},
        {"../x", "%2E%2E%2Fx", 0},   // cannot climb out of the runtime folder
        {"a/b", "a%2Fb", 0},
        {"a_b", "a_b", 0},           // distinct from "a/b"
        {"s 7", "s%207", 7},
        {"x99999999999", "x99999999999", 0},  // too large for a session number
    };
    for (const auto& c : cases) {
        const std::string key = SessionInfo::KeyFrom(c.env);
        EXPECT_EQ(key, c.key) << (c.env ? c.env : "(unset)");
        // An unset variable is passed as "", and the table expects that to give id 0.
        EXPECT_EQ(SessionInfo::NumericIdFrom(c.env ? c.env : ""), c.id) << key;
    }
}

// RuntimeDir must create "docrelay/" under XDG_RUNTIME_DIR with mode 0700. It must then refuse
// that folder once it is opened to others, and refuse a symlink put in its place.
TEST(SessionInfo, RuntimeDirIsPrivateAndRefusesForeignFolders)
{
    TempDir tmp;
    EnvGuard env("XDG_RUNTIME_DIR", fs::path(tmp.path()).c_str());
    auto dir = SessionInfo::RuntimeDir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, (tmp.path() + "/") + "docrelay/");
    struct stat st {};
    ASSERT_EQ(lstat(dir->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Opened to others: refused, and left as it is.
    chmod(dir->c_str(), 0755);
    EXPECT_FALSE(SessionInfo::RuntimeDir());
    // The refused folder is still there, so it is removed by hand; otherwise the symlink below
    // could not be created under the same name.
    fs::remove_all(*dir);

    // A symlink planted in its place: refused, even when it points at a private folder.
    fs::create_directory(fs::path(tmp.path()) / "elsewhere");
    // The target is made 0700 so that the only thing wrong is the symlink itself, not the
    // permissions behind it.
    chmod((fs::path(tmp.path()) / "elsewhere").c_str(), 0700);
    fs::create_directory_symlink(fs::path(tmp.path()) / "elsewhere", fs::path(tmp.path()) / "docrelay");
    EXPECT_FALSE(SessionInfo::RuntimeDir());
}

TEST(SessionInfo, RuntimeDirFallsBackWithoutXdgRuntimeDir)
{
    // The fallback path is built from the effective uid, so different users get different folders
    // under /tmp.
    const std::string expected = "/tmp/docrelay-" + std::to_string(geteuid()) + "/";
    // Both an unset and a relative XDG_RUNTIME_DIR are expected to fall back. The cast lets the
    // braced list deduce const char* with nullptr in it.
    for (const char* value : {static_cast<const char*>(nullptr), "relative/dir"}) {
        EnvGuard env("XDG_RUNTIME_DIR", value);
        auto dir = SessionInfo::RuntimeDir();
        ASSERT_TRUE(dir);
        EXPECT_EQ(*dir, expected);
    }
}

// The lock is held per key. A second taker of "c1" gets HeldElsewhere and ends up not holding it;
// "c2" is independent; after Release, "c1" can be taken again. The lock file must have mode 0600.
TEST(SessionLock, OneHolderPerSessionKey)
{
    TempDir tmp;
    SessionLock first, second, other;
    ASSERT_EQ(first.TryAcquire((tmp.path() + "/"), "c1"), SessionLock::Result::Acquired);
    EXPECT_EQ(second.TryAcquire((tmp.path() + "/"), "c1"), SessionLock::Result::HeldElsewhere);
    EXPECT_FALSE(second.Held());
    EXPECT_EQ(other.TryAcquire((tmp.path() + "/"), "c2"), SessionLock::Result::Acquired);
    first.Release();
    EXPECT_EQ(second.TryAcquire((tmp.path() + "/"), "c1"), SessionLock::Result::Acquired);
    struct stat st {};
    ASSERT_EQ(stat(SessionLock::PathFor((tmp.path() + "/"), "c1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The child takes the lock and reports '1' or '0' through the pipe, then waits. The parent must
// see HeldElsewhere; after SIGKILL, which runs no destructors, the lock must be free again.
TEST(SessionLock, HeldByAnotherProcessAndFreedWhenItDies)
{
    TempDir tmp;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SessionLock lock;
        const bool ok = lock.TryAcquire((tmp.path() + "/"), "c1") == SessionLock::Result::Acquired;
        char b = ok ? '1' : '0';
        (void)!write(ready[1], &b, 1);
        pause();  // killed by the parent: the kernel must drop the lock
        _exit(0);
    }
    char b = 0;
    // This read blocks until the child has tried, so the parent's own attempt always comes after
    // the child's.
    ASSERT_EQ(read(ready[0], &b, 1), 1);
    ASSERT_EQ(b, '1');
    SessionLock lock;
    EXPECT_EQ(lock.TryAcquire((tmp.path() + "/"), "c1"), SessionLock::Result::HeldElsewhere);
    kill(child, SIGKILL);
    // Reaping the child first makes sure the process is gone before the retry, so the retry is not
    // racing the kill.
    waitpid(child, nullptr, 0);
    EXPECT_EQ(lock.TryAcquire((tmp.path() + "/"), "c1"), SessionLock::Result::Acquired);
    close(ready[0]);
    close(ready[1]);
}

// A symlink at the lock path must give Unavailable without creating its target. A folder that does
// not exist also gives Unavailable.
TEST(SessionLock, UnavailableForSymlinkOrMissingFolder)
{
    TempDir tmp;
    const std::string target = (tmp.path() + "/") + "victim";
    fs::create_symlink(target, SessionLock::PathFor((tmp.path() + "/"), "c1"));
    SessionLock lock;
    EXPECT_EQ(lock.TryAcquire((tmp.path() + "/"), "c1"), SessionLock::Result::Unavailable);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(lock.TryAcquire((tmp.path() + "/") + "missing/", "c1"), SessionLock::Result::Unavailable);
}

// Round trip: Listen, then a Delivered request, then AcceptRequest returns true. Close must remove
// the socket file, so a later request reports NoInstance.
TEST(ExitChannel, RequestReachesTheListener)
{
    TempDir tmp;
    const std::string path = ExitChannel::PathFor((tmp.path() + "/"), "c1");
    ExitChannel server;
    ASSERT_TRUE(server.Listen(path));
    EXPECT_EQ(ExitChannel::RequestExit(path), ExitChannel::SendResult::Delivered);
    EXPECT_TRUE(server.AcceptRequest());
    server.Close();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(ExitChannel::RequestExit(path), ExitChannel::SendResult::NoInstance);
}

// A socket file that was bound and then closed, with nobody listening, must read as NoInstance
// within 500 ms, and Listen must be able to take its path over.
TEST(ExitChannel, StaleSocketIsNoInstanceAndIsReplaced)
{
    TempDir tmp;
    const std::string path = ExitChannel::PathFor((tmp.path() + "/"), "c1");
    {
        // A crashed instance leaves its socket file behind.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        close(fd);
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ExitChannel::RequestExit(path), ExitChannel::SendResult::NoInstance);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    ExitChannel server;
    ASSERT_TRUE(server.Listen(path));
    EXPECT_EQ(ExitChannel::RequestExit(path), ExitChannel::SendResult::Delivered);
    EXPECT_TRUE(server.AcceptRequest());
}

// AcceptRequest must return false in four cases: for a wrong byte, for a peer that closes without
// sending, for a silent peer once the limit passes, and when no connection is waiting.
TEST(ExitChannel, WrongOrMissingRequestByteIsIgnored)
{
    TempDir tmp;
    const std::string path = ExitChannel::PathFor((tmp.path() + "/"), "c1");
    ExitChannel server;
    ASSERT_TRUE(server.Listen(path));
    auto connectRaw = [&] {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    };
    const int wrong = connectRaw();
    ASSERT_EQ(write(wrong, "x", 1), 1);
    EXPECT_FALSE(server.AcceptRequest());
    close(wrong);

    const int closed = connectRaw();
    close(closed);
    EXPECT_FALSE(server.AcceptRequest());

    // A silent peer costs at most the read limit.
    const int silent = connectRaw();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(server.AcceptRequest(200ms));
    const auto spent = std::chrono::steady_clock::now() - start;
    // The lower bound shows the 200 ms limit was actually waited out; the upper bound shows it was
    // not exceeded by much.
    EXPECT_GE(spent, 150ms);
    EXPECT_LT(spent, 2s);
    close(silent);

    // Nothing pending: no block.
    EXPECT_FALSE(server.AcceptRequest());
}

// The second Listen takes over the path. Closing the first channel must not unlink the socket that
// the second one now owns.
TEST(ExitChannel, CloseLeavesAReplacementSocketAlone)
{
    TempDir tmp;
    const std::string path = ExitChannel::PathFor((tmp.path() + "/"), "c1");
    ExitChannel first, second;
    ASSERT_TRUE(first.Listen(path));
    ASSERT_TRUE(second.Listen(path));  // replaces the first one's path
    first.Close();
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(ExitChannel::RequestExit(path), ExitChannel::SendResult::Delivered);
    EXPECT_TRUE(second.AcceptRequest());
}

TEST(ExitChannel, PathTooLongFailsCleanly)
{
    // A path of about 210 bytes is longer than sun_path can hold.
    const std::string path = "/tmp/" + std::string(200, 'a') + ".exit";
    ExitChannel server;
    EXPECT_FALSE(server.Listen(path));
    EXPECT_EQ(errno, ENAMETOOLONG);
    // A path that does not fit is reported as Failed, which is distinct from NoInstance.
    EXPECT_EQ(ExitChannel::RequestExit(path), ExitChannel::SendResult::Failed);
}
