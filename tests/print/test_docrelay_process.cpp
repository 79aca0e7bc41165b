// The docrelay program as a user's session runs it: one instance per session, "/exit", a second
// start, the end of the session, each in an environment of its own (runtime folder, log root,
// settings file, home, an unreachable CUPS server).
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BuildDate.h"
#include "log_test_support.h"
#include "platform/ExitChannel.h"
#include "platform/SessionLock.h"

extern char** environ;
using namespace std::chrono_literals;

namespace {

class Docrelay : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mkdir(Runtime().c_str(), 0700), 0);
        ASSERT_EQ(mkdir((dir / "home").c_str(), 0700), 0);
        WriteText(dir / "docrelay.ini", "[docrelay]\nLogLevel=4\n");
    }
    void TearDown() override
    {
        for (pid_t pid : running_) {
            Signal(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Signals one started instance. A start that failed left no process: its pid (-1) must never
    // reach kill(), which would signal every process of the user, the session's keyring included.
    static int Signal(pid_t pid, int sig)
    {
        if (pid <= 0) {
            ADD_FAILURE() << "no instance to signal";
            return -1;
        }
        return kill(pid, sig);
    }

    std::string Runtime() const { return dir / "run"; }
    std::string LogDir() const { return dir / "logs/Merrowind/Spoolhaven"; }
    std::string SocketPath(const std::string& session) const
    {
        return platform::ExitChannel::PathFor(Runtime() + "/docrelay/", session);
    }

    pid_t Start(std::vector<std::string> args, const std::string& session = "c7")
    {
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            const size_t eq = kv.find('=');
            if (eq != std::string::npos)
                env[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        env["XDG_RUNTIME_DIR"] = Runtime();
        env["XDG_SESSION_ID"] = session;
        env["DOCRELAY_COMMON_APPDATA"] = dir / "logs";
        env["DOCRELAY_CONFIG_FILE"] = dir / "docrelay.ini";
        env["HOME"] = dir / "home";
        env["CUPS_SERVER"] = dir / "no-cups.sock";
        std::vector<std::string> envStrings;
        for (auto& [k, v] : env)
            envStrings.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& s : envStrings)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        args.insert(args.begin(), DOCRELAY_BIN);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, DOCRELAY_BIN, nullptr, nullptr, argv.data(), envp.data()) != 0) {
            ADD_FAILURE() << "docrelay did not start";
            return -1;
        }
        running_.push_back(pid);
        return pid;
    }

    // Exit code of pid, or nullopt when it is still running after limit.
    std::optional<int> WaitExit(pid_t pid, std::chrono::milliseconds limit)
    {
        std::optional<int> code;
        WaitUntil(
            [&] {
                int status = 0;
                if (waitpid(pid, &status, WNOHANG) == pid) {
                    code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                    std::erase(running_, pid);
                    return true;
                }
                return false;
            },
            limit);
        return code;
    }
    bool Running(pid_t pid) { return !WaitExit(pid, 0ms); }

    // The log of the process pid (its user log names the pid).
    std::string Log(pid_t pid)
    {
        const std::string tag = "-" + std::to_string(pid) + "_";
        for (const auto& name : ListNames(LogDir()))
            if (name.find(tag) != std::string::npos)
                return ReadLog(LogDir() + "/" + name);
        return {};
    }
    bool LogHas(pid_t pid, const std::string& part, std::chrono::milliseconds limit = 5s)
    {
        return WaitUntil([&] { return Log(pid).find(part) != std::string::npos; }, limit);
    }
    // Started and listening for "/exit".
    pid_t StartInstance(const std::string& session = "c7")
    {
        const pid_t pid = Start({}, session);
        EXPECT_TRUE(LogHas(pid, "(381)end. Result = 0")) << Log(pid);
        EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(SocketPath(session)); }, 5s));
        return pid;
    }
    void ExpectOnlyStartAndExitLines(pid_t pid)
    {
        ASSERT_TRUE(LogHas(pid, "CPrintDocumentApp::ExitInstance: App stopped successfully"));
        const std::string text = Log(pid);
        // An empty line, the SERVICE header, the start line, the exit line: nothing else.
        std::vector<std::string> lines;
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find("\r\n", at);
            lines.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 2;
        }
        ASSERT_EQ(lines.size(), 4u) << text;
        EXPECT_EQ(lines[0], "");
        EXPECT_NE(lines[1].find(std::string("[SERVICE]: Build ") + DocrelayBuildDate() + ". "), std::string::npos);
        EXPECT_NE(lines[2].find(std::string("[SERVICE]: Start service ") + DocrelayBuildDate() + ". Version program 0x10702"), std::string::npos);
        EXPECT_NE(lines[3].find("[INFO]:"), std::string::npos);
    }

    // Each part is in text, each after the one before it. Runs of blanks count as one: the level field
    // widens once a wider level has been written.
    static std::string Squeeze(const std::string& s)
    {
        std::string out;
        for (char c : s)
            if (!(c == ' ' && !out.empty() && out.back() == ' '))
                out += c;
        return out;
    }
    static void ExpectInOrder(const std::string& raw, std::initializer_list<const char*> parts)
    {
        const std::string text = Squeeze(raw);
        size_t at = 0;
        for (const char* part : parts) {
            const size_t found = text.find(Squeeze(part), at);
            ASSERT_NE(found, std::string::npos) << "missing or out of order: " << part << "\n" << text;
            at = found + 1;
        }
    }

    TempDir dir;
    std::vector<pid_t> running_;
};

}  // namespace

TEST_F(Docrelay, ExitArgumentStopsTheRunningInstance)
{
    const pid_t instance = StartInstance();
    const auto start = std::chrono::steady_clock::now();
    const pid_t stopper = Start({"/exit"});
    EXPECT_EQ(WaitExit(stopper, 5s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);  // returns without waiting for the instance
    EXPECT_EQ(WaitExit(instance, 10s), 0);
    ExpectOnlyStartAndExitLines(stopper);

    ASSERT_TRUE(LogHas(instance, "CPrintDocumentApp::ExitInstance: App stopped successfully"));
    const std::string text = Log(instance);
    ExpectInOrder(text, {"[DEBUG]:   CPrintDocumentDlg::WaitExitNotificationThread: (528)Exit event signaled",
                         "CPrintDocumentDlg::OnCancel: (227)begin...", "CPrintDocumentDlg::OnCancel: (237)end.",
                         "[INFO]:    CPrintDocumentApp::ExitInstance: App stopped successfully"});
    EXPECT_EQ(text.find("User logoff"), std::string::npos);
    // No CUPS server: the probe fails, is logged, and the instance still ran.
    EXPECT_NE(text.find("(323)Failed to get default printer. GLE = "), std::string::npos);
    // The instance cleaned up after itself: the next "/exit" finds nobody and ends at once.
    EXPECT_FALSE(std::filesystem::exists(SocketPath("c7")));
    EXPECT_EQ(WaitExit(Start({"/exit"}), 5s), 0);
}

TEST_F(Docrelay, ExitWithNoInstanceEndsAtOnce)
{
    const pid_t stopper = Start({"/exit"});
    EXPECT_EQ(WaitExit(stopper, 5s), 0);
    ExpectOnlyStartAndExitLines(stopper);
}

TEST_F(Docrelay, SecondStartInTheSameSessionEndsAtOnce)
{
    const pid_t first = StartInstance();
    const pid_t second = Start({});
    EXPECT_EQ(WaitExit(second, 5s), 0);
    ExpectOnlyStartAndExitLines(second);
    EXPECT_TRUE(Running(first));
    EXPECT_EQ(WaitExit(Start({"/exit"}), 5s), 0);
    EXPECT_EQ(WaitExit(first, 10s), 0);
}

TEST_F(Docrelay, EachSessionHasItsOwnInstance)
{
    const pid_t a = StartInstance("c7");
    const pid_t b = StartInstance("c8");
    EXPECT_TRUE(Running(a));
    EXPECT_EQ(WaitExit(Start({"/exit"}, "c7"), 5s), 0);
    EXPECT_EQ(WaitExit(a, 10s), 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(Running(b));  // "/exit" of one session leaves the other alone
    EXPECT_EQ(Log(b).find("(528)"), std::string::npos);
    EXPECT_EQ(WaitExit(Start({"/exit"}, "c8"), 5s), 0);
    EXPECT_EQ(WaitExit(b, 10s), 0);
}

TEST_F(Docrelay, NearMissArgumentsAreNormalStarts)
{
    const pid_t instance = StartInstance();
    for (const char* arg : {"/EXIT", "/exit ", "x/exit", "--exit", "/exit/", "exit", ""}) {
        const pid_t p = Start({arg});
        EXPECT_EQ(WaitExit(p, 5s), 0) << "[" << arg << "]";
        ExpectOnlyStartAndExitLines(p);  // a second instance, not a stop request
        EXPECT_TRUE(Running(instance)) << "[" << arg << "]";
    }
    // "/exit" is found in any position.
    const pid_t later = Start({"--verbose", "/exit"});
    EXPECT_EQ(WaitExit(later, 5s), 0);
    EXPECT_EQ(WaitExit(instance, 10s), 0);
    const std::string text = Log(instance);
    EXPECT_EQ(text.find("(528)Exit event signaled"), text.rfind("(528)Exit event signaled"));
}

TEST_F(Docrelay, SessionEndSignalStopsThroughTheSessionEndPath)
{
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        const pid_t instance = StartInstance();
        ASSERT_EQ(Signal(instance, sig), 0);
        EXPECT_EQ(WaitExit(instance, 10s), 0) << sig;
        ASSERT_TRUE(LogHas(instance, "CPrintDocumentApp::ExitInstance: App stopped successfully"));
        const std::string text = Log(instance);
        ExpectInOrder(text, {"[DEBUG]:   CPrintDocumentDlg::OnQueryEndSession: User logoff...",
                             "CPrintDocumentDlg::OnCancel: (237)end.",
                             "[INFO]:    CPrintDocumentDlg::OnQueryEndSession: App stopped successfully",
                             "[INFO]:    CPrintDocumentApp::ExitInstance: App stopped successfully"});
        // One shut-down only: the exit-watch thread saw the session end and posted nothing.
        EXPECT_EQ(text.find("(227)begin..."), text.rfind("(227)begin...")) << text;
    }
}

TEST_F(Docrelay, CrashedInstanceLeavesNothingThatBlocksTheNextOne)
{
    const pid_t crashed = StartInstance();
    Signal(crashed, SIGKILL);
    EXPECT_EQ(WaitExit(crashed, 5s), 128 + SIGKILL);
    ASSERT_TRUE(std::filesystem::exists(SocketPath("c7")));  // stale socket left behind
    const pid_t next = StartInstance();
    EXPECT_TRUE(Running(next));
    EXPECT_EQ(WaitExit(Start({"/exit"}), 5s), 0);
    EXPECT_EQ(WaitExit(next, 10s), 0);
}

TEST_F(Docrelay, UnusableRuntimeFolderStillRunsAndStopsAtSessionEnd)
{
    // Another user's or an open folder is refused: no lock, no exit socket, but the instance runs.
    ASSERT_EQ(mkdir((Runtime() + "/docrelay").c_str(), 0777), 0);
    chmod((Runtime() + "/docrelay").c_str(), 0777);
    const pid_t instance = Start({});
    ASSERT_TRUE(LogHas(instance, "(521)Failed to create exit event: \"(no private runtime folder)\"")) << Log(instance);
    EXPECT_TRUE(LogHas(instance, "(381)end. Result = 0"));
    EXPECT_TRUE(Running(instance));
    Signal(instance, SIGTERM);
    EXPECT_EQ(WaitExit(instance, 10s), 0);
}

// Each run keeps its pages under a root of its own; a new start removes the roots that dead runs
// left behind, never the root of an instance still running in another session of the user.
TEST_F(Docrelay, StartUpSweepsLeftOverRootsButNotALiveOne)
{
    // The sweep is a step of a start-up that created its engines, which needs the channel library.
    ::setenv("DOCRELAY_VANTLER_LIB", VANTLERAPI_LIB, 1);
    struct Unset {
        ~Unset() { ::unsetenv("DOCRELAY_VANTLER_LIB"); }
    } unset;
    auto roots = [&] {
        std::vector<std::string> found;
        for (const auto& name : ListNames(Runtime() + "/docrelay"))
            if (name.rfind("Merrowind-docrelay[", 0) == 0)
                found.push_back(Runtime() + "/docrelay/" + name);
        return found;
    };
    const pid_t crashed = StartInstance("c7");
    ASSERT_TRUE(WaitUntil([&] { return roots().size() == 1; }, 5s));
    const std::string left = roots()[0];
    Signal(crashed, SIGKILL);
    EXPECT_EQ(WaitExit(crashed, 5s), 128 + SIGKILL);

    const pid_t other = StartInstance("c8");
    EXPECT_TRUE(LogHas(other, "CFileStorage::DeleteTempDirectories: (542)End. res = 1")) << Log(other);
    EXPECT_FALSE(std::filesystem::exists(left));
    ASSERT_EQ(roots().size(), 1u);
    const std::string otherRoot = roots()[0];

    const pid_t next = StartInstance("c7");
    EXPECT_TRUE(LogHas(next, "CFileStorage::DeleteTempDirectories: (542)End. res = 1")) << Log(next);
    EXPECT_TRUE(std::filesystem::exists(otherRoot));
    EXPECT_EQ(roots().size(), 2u);

    EXPECT_EQ(WaitExit(Start({"/exit"}, "c7"), 5s), 0);
    EXPECT_EQ(WaitExit(Start({"/exit"}, "c8"), 5s), 0);
    EXPECT_EQ(WaitExit(next, 10s), 0);
    EXPECT_EQ(WaitExit(other, 10s), 0);
    EXPECT_TRUE(roots().empty());
}
