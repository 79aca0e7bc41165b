// A docrelay process for tests: its own runtime folder, log folder and settings file, the channel
// library given, and a CUPS server chosen by the test; its log read back by process id.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "log_test_support.h"

extern char** environ;

// Under a sanitizer docrelay runs several times slower (ThreadSanitizer takes seconds to draw one page), so
// waits for what it does are that much longer there; bounds on its own timing are not scaled.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizerSlowdown = 4;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

class DocrelayProcess {
public:
    DocrelayProcess() { EXPECT_EQ(mkdir((dir / "run").c_str(), 0700), 0); }
    ~DocrelayProcess() { Kill(); }

    // Starts docrelay with `args`; `extra` are more KEY=VALUE pairs (CUPS_SERVER defaults to a
    // socket that does not exist).
    pid_t Spawn(const std::vector<std::string>& args, const std::string& library,
                const std::vector<std::string>& extra = {}, const std::string& settings = "[docrelay]\nLogLevel=4\n")
    {
        WriteText(dir / "docrelay.ini", settings);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            if (kv.rfind("XDG_", 0) != 0 && kv.rfind("DOCRELAY_", 0) != 0 && kv.rfind("CUPS_SERVER=", 0) != 0 &&
                kv.rfind("VANTLER_", 0) != 0)
                env.push_back(kv);
        }
        bool cups = false;
        for (const auto& kv : extra)
            cups = cups || kv.rfind("CUPS_SERVER=", 0) == 0;
        // A key given in `extra` replaces the default of the same name.
        auto given = [&](const std::string& kv) {
            const std::string key = kv.substr(0, kv.find('=') + 1);
            for (const auto& e : extra)
                if (e.rfind(key, 0) == 0)
                    return true;
            return false;
        };
        // The state folder too is the test's own: docrelay keeps its record of the CUPS jobs it made there.
        for (std::string kv : {"XDG_RUNTIME_DIR=" + (dir / "run"), "XDG_STATE_HOME=" + (dir / "state"), std::string("XDG_SESSION_ID=vt9"),
                               "DOCRELAY_COMMON_APPDATA=" + (dir / "logs"), "DOCRELAY_CONFIG_FILE=" + (dir / "docrelay.ini"),
                               "DOCRELAY_VANTLER_LIB=" + library})
            if (!given(kv))
                env.push_back(kv);
        if (!cups)
            env.push_back("CUPS_SERVER=" + (dir / "none.sock"));
        env.insert(env.end(), extra.begin(), extra.end());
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
        if (args.empty())
            pid = logPid = p;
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

    // Everything the process has logged that is still on disk: its rotated copies ("...(NN).txt", oldest
    // first) and then its current file. The logger renumbers the copies as it drops the oldest; a copy
    // gone between the listing and its reading makes the whole read start again.
    std::string Log()
    {
        const std::string folder = dir / "logs/Merrowind/Spoolhaven";
        const std::string tag = "-" + std::to_string(logPid) + "_";
        for (int attempt = 0;; ++attempt) {
            std::vector<std::pair<long, std::string>> copies;
            std::string current;
            for (const auto& name : ListNames(folder)) {
                if (name.find(tag) == std::string::npos)
                    continue;
                const size_t open = name.rfind('(');
                if (name.size() > 5 && name.compare(name.size() - 5, 5, ").txt") == 0 && open != std::string::npos)
                    copies.emplace_back(std::atol(name.c_str() + open + 1), name);
                else
                    current = name;
            }
            std::sort(copies.begin(), copies.end());
            if (!current.empty())
                copies.emplace_back(0, current);
            std::string log;
            bool whole = true;
            for (const auto& copy : copies) {
                std::ifstream in(folder + "/" + copy.second, std::ios::binary);
                whole = whole && in.is_open();
                std::ostringstream bytes;
                bytes << in.rdbuf();
                log += DecodeUtf16(bytes.str());
            }
            if (whole || attempt == 5)
                return log;
        }
    }
    bool LogHas(const std::string& part, std::chrono::milliseconds limit = kSanitizerSlowdown * std::chrono::seconds(10))
    {
        return WaitUntil([&] { return Log().find(part) != std::string::npos; }, limit);
    }
    size_t LogCount(const std::string& part)
    {
        const std::string log = Log();
        size_t n = 0;
        for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + part.size()))
            ++n;
        return n;
    }
    // The decoder helper's peak that docrelay logged for the `n`th page decoded (from 1), in KiB; 0 when
    // it is not (yet) logged.
    uint64_t HelperPeakKiB(size_t n) { return LoggedFigure("Decoder helper's peak: ", n); }
    // What the `n`th page decoded (from 1) was charged, in bytes; 0 when it is not (yet) logged.
    uint64_t PageChargeBytes(size_t n) { return LoggedFigure("Page charge: ", n); }
    // The number after the `n`th `mark` (from 1) in the log; 0 when there is none (yet).
    uint64_t LoggedFigure(const std::string& mark, size_t n)
    {
        const std::string log = Log();
        size_t at = 0;
        for (size_t i = 0; i < n; ++i) {
            at = log.find(mark, at);
            if (at == std::string::npos)
                return 0;
            at += mark.size();
        }
        return std::strtoull(log.c_str() + at, nullptr, 10);
    }

    void Kill()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }

    TempDir dir;
    pid_t pid = -1;      // the running docrelay, -1 once it has been reaped
    pid_t logPid = -1;   // whose log Log() reads: the last one started, even after it ended
};
