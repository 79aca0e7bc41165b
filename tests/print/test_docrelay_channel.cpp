// docrelay with and without the channel library: the network engine is made with the other
// engines, or, when the library is missing, the start gives up quietly and the program stays idle
// until "/exit".
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <optional>
#include <string>
#include <vector>

#include "log_test_support.h"
#include "platform/ExitChannel.h"

extern char** environ;
using namespace std::chrono_literals;

namespace {

struct LibraryCase {
    const char* name;
    const char* library;
    std::vector<const char*> expected;  // log lines of the start
};

void PrintTo(const LibraryCase& c, std::ostream* os) { *os << c.name; }

class DocrelayChannel : public ::testing::TestWithParam<LibraryCase> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mkdir((dir / "run").c_str(), 0700), 0);
        WriteText(dir / "docrelay.ini", "[docrelay]\nLogLevel=4\n");
    }
    void TearDown() override
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    pid_t Spawn(const std::vector<std::string>& args, const std::string& library)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            if (kv.rfind("XDG_", 0) != 0 && kv.rfind("DOCRELAY_", 0) != 0 && kv.rfind("CUPS_SERVER=", 0) != 0)
                env.push_back(kv);
        }
        for (std::string kv : {"XDG_RUNTIME_DIR=" + (dir / "run"), std::string("XDG_SESSION_ID=vt9"),
                               "DOCRELAY_COMMON_APPDATA=" + (dir / "logs"),
                               "DOCRELAY_CONFIG_FILE=" + (dir / "docrelay.ini"), "CUPS_SERVER=" + (dir / "none.sock"),
                               "DOCRELAY_VANTLER_LIB=" + library})
            env.push_back(kv);
        std::vector<char*> envp, argv;
        for (auto& s : env)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> all{DOCRELAY_BIN};
        all.insert(all.end(), args.begin(), args.end());
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t p = -1;
        EXPECT_EQ(posix_spawn(&p, DOCRELAY_BIN, nullptr, nullptr, argv.data(), envp.data()), 0);
        return p;
    }

    std::optional<int> WaitExit(pid_t p, std::chrono::milliseconds limit)
    {
        std::optional<int> code;
        WaitUntil(
            [&] {
                int status = 0;
                if (waitpid(p, &status, WNOHANG) != p)
                    return false;
                code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return true;
            },
            limit);
        return code;
    }

    std::string Log()
    {
        const std::string folder = dir / "logs/Merrowind/Spoolhaven";
        const std::string tag = "-" + std::to_string(pid) + "_";
        for (const auto& name : ListNames(folder))
            if (name.find(tag) != std::string::npos)
                return ReadLog(folder + "/" + name);
        return {};
    }
    bool LogHas(const std::string& part)
    {
        return WaitUntil([&] { return Log().find(part) != std::string::npos; }, 10s);
    }

    TempDir dir;
    pid_t pid = -1;
};

TEST_P(DocrelayChannel, RunsIdleAndStopsOnExit)
{
    const LibraryCase& c = GetParam();
    pid = Spawn({}, c.library);
    ASSERT_TRUE(LogHas("(381)end. Result = 0")) << Log();
    for (const char* line : c.expected)
        EXPECT_TRUE(LogHas(line)) << line << "\n" << Log();
    EXPECT_FALSE(WaitExit(pid, 200ms)) << "keeps running without printing";
    const pid_t stopper = Spawn({"/exit"}, c.library);
    EXPECT_EQ(WaitExit(stopper, 10s), 0);
    EXPECT_EQ(WaitExit(pid, 10s), 0) << Log();
    pid = -1;
}

INSTANTIATE_TEST_SUITE_P(
    Library, DocrelayChannel,
    ::testing::Values(
        LibraryCase{"Missing",
                    "/nonexistent/libvantlerapi.so",
                    {"CNetworkEngine::CNetworkEngine: (34)Error while loading vantler API. GLE=2",
                     "Exception => Error (2), Module: \"NetworkEngine.cpp\" (35)"}},
        LibraryCase{"Present",
                    VANTLERAPI_LIB,
                    {"CNetworkEngine::CNetworkEngine: (37)Vantler API library loaded."}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
