// Log files: the user's log and its reuse, rotation by size, renumbering of the copies, purge by age
// and count, a symlinked directory and the idle close.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <regex>

#include "QxLogger.h"
#include "QxLoggerBuffer.h"
#include "log_test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// dir is declared first because logDir and ini are built from its path during member
// initialization; each LogRoot has its own temporary folder.
struct LogRoot {
    TempDir dir;
    std::string logDir = dir.path() + "/Merrowind/Spoolhaven/";
    std::string ini = dir.path() + "/docrelay.ini";

    explicit LogRoot(const std::string& settings = "")
    {
        // Extra settings are appended as further lines of the [docrelay] section, after
        // LogLevel=2.
        WriteText(ini, "[docrelay]\nLogLevel=2\n" + settings);
        fs::create_directories(logDir);
    }
    // A failed Initialize records a test failure but still returns the logger.
    std::unique_ptr<CQxLogger> Start()
    {
        auto logger = std::make_unique<CQxLogger>(logDir);
        EXPECT_TRUE(logger->Initialize(ini));
        return logger;
    }
    std::string File(const std::string& name) const { return logDir + name; }
};

// Sets both access and modification time to now minus age; for 61min the file looks last written
// an hour and a minute ago. utimensat with flags 0 follows a symlink.
void SetAge(const std::string& path, std::chrono::seconds age)
{
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= age.count();
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Puts a zero byte after each character, giving UTF-16LE for ASCII input: 1100000 characters
// become 2200000 bytes, more than the 1 MB rotation size.
std::string Utf16(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Each entry in /proc/self/fd is a symlink to an open file; paths are compared exactly, so callers
// pass a resolved path. Errors leave an empty result and the answer false.
bool OpenInProcess(const std::string& path)
{
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code ec2;
        if (fs::read_symlink(e.path(), ec2).string() == path)
            return true;
    }
    return false;
}

// The search resumes one past each hit, so overlapping matches count: "aa" occurs twice in "aaa".
size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
        ++n;
    return n;
}

}  // namespace

TEST(LogFiles, UserLogStartsWithTheHeaderAndIsReusedWithinTheHour)
{
    LogRoot root;
    std::string first;
    {
        auto logger = root.Start();
        // Logged before OpenUserLog, so it goes to the default docrelay.txt.
        IQxLogger::Printf(logger.get(), 0, "CTest::Run: (%d)before the user's log", 0);
        ASSERT_TRUE(logger->OpenUserLog("alice", 2));
        first = logger->CurrentLogFile();
        IQxLogger::PrintfTagged(logger.get(), "SERVICE", "Start service %s. Version program 0x%X", "Jun 18 2024",
                                0x10702);
        IQxLogger::Printf(logger.get(), 2, "CTest::Run: (%d)first run", 1);
    }
    // Groups: the pid, then the date and a six-digit time; "2" is the session passed to
    // OpenUserLog.
    std::regex name(R"(alice-docrelay-2-(\d+)_(\d{4})-(\d\d)-(\d\d)-(\d{6})\.txt)");
    std::smatch m;
    std::string fileName = fs::path(first).filename().string();
    ASSERT_TRUE(std::regex_match(fileName, m, name)) << fileName;
    EXPECT_EQ(std::stoi(m[1]), static_cast<int>(getpid()));
    std::string text = ReadLog(first);
    // An empty line, the header with timestamp, UTC offset and two bracketed numbers, then the
    // start line logged right after the user log opened.
    std::regex start(R"(^\r\n\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d\.\d{3} \([+-]\d\d:\d\d\) \[\d+\] \[\d+\] \[SERVICE\]: Build [A-Z][a-z]{2} \d\d \d{4}\. [^\r\n]+\r\n[^\r\n]+\[SERVICE\]: Start service Jun 18 2024\. Version program 0x10702\r\n)");
    EXPECT_TRUE(std::regex_search(text, start)) << text;
    // Lines logged before the user's log opened stay in the default log.
    EXPECT_NE(ReadLog(root.File("docrelay.txt")).find("before the user's log"), std::string::npos);
    EXPECT_EQ(text.find("before the user's log"), std::string::npos);

    // 59 minutes later: the same process and session appends to it, without a second header.
    SetAge(first, 59min);
    {
        auto logger = root.Start();
        ASSERT_TRUE(logger->OpenUserLog("alice", 2));
        EXPECT_EQ(logger->CurrentLogFile(), first);
        IQxLogger::Printf(logger.get(), 2, "CTest::Run: (%d)second run", 2);
    }
    text = ReadLog(first);
    EXPECT_EQ(Count(text, "[SERVICE]: Build "), 1u) << text;
    EXPECT_NE(text.find("second run"), std::string::npos);

    // 61 minutes: a new file (named for the new moment; wait for the next second so the names differ).
    SetAge(first, 61min);
    // The name carries the time to the second; sleeping past a second keeps the new file's name
    // distinct.
    std::this_thread::sleep_for(1100ms);
    {
        auto logger = root.Start();
        ASSERT_TRUE(logger->OpenUserLog("alice", 2));
        EXPECT_NE(logger->CurrentLogFile(), first);
        // Another session's file is never reused.
        auto other = root.Start();
        ASSERT_TRUE(other->OpenUserLog("alice", 3));
        EXPECT_NE(other->CurrentLogFile(), first);
    }
}

TEST(LogFiles, RotationBySizeKeepsEveryLine)
{
    LogRoot root("RotationLogFileSizeMB=1\n");
    const std::string pad(500, 'p');
    constexpr int kLines = 2000;  // about 2 MiB: one rotation at the check of record 5000
    std::string active;
    {
        auto logger = root.Start();
        active = root.File("docrelay.txt");
        for (int i = 0; i < kLines; ++i)
            IQxLogger::Printf(logger.get(), 2, "line %05d %s", i, pad.c_str());
    }
    // One rotation: the full file became (01) and no (02) exists.
    std::string copy = ReadLog(root.File("docrelay(01).txt"));
    std::string now = ReadLog(active);
    EXPECT_GT(copy.size(), 1048576u / 2);
    EXPECT_FALSE(fs::exists(root.File("docrelay(02).txt")));
    // The new file begins with the header; every line is in one of the two files, once.
    EXPECT_EQ(now.rfind("\r\n", 0), 0u);
    EXPECT_NE(now.find("[SERVICE]: Build "), std::string::npos);
    std::string all = copy + now;
    // Every 97th line is sampled; each must appear exactly once across the copy and the new file.
    for (int i = 0; i < kLines; i += 97) {
        char tag[32];
        std::snprintf(tag, sizeof tag, "line %05d ", i);
        EXPECT_EQ(Count(all, tag), 1u) << tag;
    }
    // The total count of info lines equals kLines, so nothing was lost or written twice.
    EXPECT_EQ(Count(all, "[INFO]:    line "), static_cast<size_t>(kLines));
}

TEST(LogFiles, TenCopiesAreRenumberedAndTheOldestDropped)
{
    LogRoot root("RotationLogFileSizeMB=1\nRotationLogFileNumber=10\n");
    for (int i = 1; i <= 10; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "docrelay(%02d).txt", i);
        WriteText(root.File(name), "copy " + std::to_string(i));
    }
    // 2200000 bytes, already over the 1 MB limit, so rotation happens at start.
    WriteText(root.File("docrelay.txt"), Utf16(std::string(1100000, 'o')));
    {
        auto logger = root.Start();
        IQxLogger::Printf(logger.get(), 0, "after rotation");
    }
    // Each copy moves one number down: (01) now holds the old (02), "copy 1" is gone, and the full
    // active file becomes (10).
    for (int i = 1; i <= 9; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "docrelay(%02d).txt", i);
        EXPECT_EQ(ReadBytes(root.File(name)), "copy " + std::to_string(i + 1)) << name;
    }
    EXPECT_EQ(ReadBytes(root.File("docrelay(10).txt")).size(), 2200000u);
    EXPECT_FALSE(fs::exists(root.File("docrelay(11).txt")));
    std::string now = ReadLog(root.File("docrelay.txt"));
    EXPECT_NE(now.find("[SERVICE]: Build "), std::string::npos);
    EXPECT_NE(now.find("[ERROR]:   after rotation\r\n"), std::string::npos);
}

TEST(LogFiles, FailedRenameKeepsAppendingInsteadOfEmptyingTheLog)
{
    LogRoot root("RotationLogFileSizeMB=1\n");
    // Something that is not a copy occupies the name of the first copy, so the rename fails.
    fs::create_directory(root.File("docrelay(01).txt"));
    const std::string old = Utf16(std::string(1100000, 'o'));
    WriteText(root.File("docrelay.txt"), old);
    {
        auto logger = root.Start();
        IQxLogger::Printf(logger.get(), 0, "still here");
    }
    std::string bytes = ReadBytes(root.File("docrelay.txt"));
    // The old bytes remain as the prefix and the new line follows them, decoded as UTF-16.
    ASSERT_GE(bytes.size(), old.size());
    EXPECT_EQ(bytes.compare(0, old.size(), old), 0);
    EXPECT_NE(DecodeUtf16(bytes.substr(old.size())).find("[ERROR]:   still here\r\n"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(root.File("docrelay(01).txt")));
}

TEST(LogFiles, PurgeByCountAndAgeTable)
{
    // settings, how many user logs to plant, and how many of them must remain.
    struct Case {
        const char* settings;
        int userLogs;
        size_t expectLeft;
    };
    // A limit of 300 leaves 299 of 305; a limit of 0 removes none by count; 5 logs under a limit
    // of 10 stay.
    const Case cases[] = {
        {"OverrideLogMaxFiles=300\n", 305, 299},
        {"OverrideLogMaxFiles=0\n", 305, 305},
        {"OverrideLogMaxFiles=10\n", 5, 5},
    };
    for (const auto& c : cases) {
        LogRoot root(c.settings);
        std::vector<std::string> names;
        for (int i = 0; i < c.userLogs; ++i) {
            char name[96];
            std::snprintf(name, sizeof name, "bob-docrelay-1-%d_2024-06-18-140307.txt", 1000 + i);
            WriteText(root.File(name), "x");
            // Log i is c.userLogs - i seconds old, so names runs from oldest to newest.
            SetAge(root.File(name), std::chrono::seconds(c.userLogs - i));
            names.push_back(name);
        }
        WriteText(root.File("docrelay.txt"), "default");  // never counted
        {
            auto logger = root.Start();
            ASSERT_TRUE(logger->OpenUserLog("carol", 1));
            // Waits for the purge started by OpenUserLog before counting.
            logger->WaitPurge();
        }
        size_t left = 0;
        for (const auto& n : names)
            left += fs::exists(root.File(n));
        EXPECT_EQ(left, c.expectLeft) << c.settings;
        // The first names.size() - expectLeft entries, 6 in the first case, are the oldest and
        // must be the ones removed.
        if (c.expectLeft < names.size()) {
            // The oldest went first.
            for (size_t i = 0; i < names.size() - c.expectLeft; ++i)
                EXPECT_FALSE(fs::exists(root.File(names[i]))) << names[i];
        }
        EXPECT_TRUE(fs::exists(root.File("docrelay.txt")));
    }

    // By age: rotated copies older than 90 days go whatever their number; active logs stay.
    LogRoot root("OverrideLogMaxFiles=0\n");
    const char* oldCopy = "bob-docrelay-1-7_2024-01-01-000000(03).txt";
    const char* freshCopy = "bob-docrelay-1-7_2024-01-01-000000(04).txt";
    const char* oldActive = "bob-docrelay-1-8_2024-01-01-000000.txt";
    for (const char* n : {oldCopy, freshCopy, oldActive})
        WriteText(root.File(n), "x");
    // 91 days is past the 90-day limit; 89 is not; the 200-day file has no "(NN)" copy suffix, so
    // it stays as an active log.
    SetAge(root.File(oldCopy), std::chrono::hours(24 * 91));
    SetAge(root.File(freshCopy), std::chrono::hours(24 * 89));
    SetAge(root.File(oldActive), std::chrono::hours(24 * 200));
    {
        auto logger = root.Start();
        ASSERT_TRUE(logger->OpenUserLog("carol", 1));
        logger->WaitPurge();
    }
    EXPECT_FALSE(fs::exists(root.File(oldCopy)));
    EXPECT_TRUE(fs::exists(root.File(freshCopy)));
    EXPECT_TRUE(fs::exists(root.File(oldActive)));
}

TEST(LogFiles, SymlinkedDirectoryGetsNoWritesUntilItIsARealDirectory)
{
    TempDir dir;
    std::string target = dir / "elsewhere";
    std::string logDir = dir / "logs";
    fs::create_directories(target);
    // logDir is a symlink to target, not a real directory.
    fs::create_directory_symlink(target, logDir);
    WriteText(dir / "docrelay.ini", "[docrelay]\nLogLevel=0\n");
    auto logger = std::make_unique<CQxLogger>(logDir + "/");
    ASSERT_TRUE(logger->Initialize(dir / "docrelay.ini"));
    IQxLogger::Printf(logger.get(), 0, "dropped");
    // Gives the writer time to act; nothing may appear in target.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(ListNames(target).empty());

    fs::remove(logDir);
    fs::create_directory(logDir);
    // Keeps logging until docrelay.txt appears, for up to 8s, because the writer notices the real
    // directory only on a later attempt.
    ASSERT_TRUE(WaitUntil(
        [&] {
            IQxLogger::Printf(logger.get(), 0, "resumed");
            return fs::exists(logDir + "/docrelay.txt");
        },
        8s));
    // Destroying the logger finishes its writing before the file is read.
    logger.reset();
    EXPECT_TRUE(ListNames(target).empty());
    std::string text = ReadLog(logDir + "/docrelay.txt");
    // Lines logged while the directory was a symlink are not written later.
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    EXPECT_NE(text.find("[ERROR]:   resumed\r\n"), std::string::npos);
}

TEST(LogFiles, PlantedSymlinkOrFifoIsNeitherFollowedNorWaitedFor)
{
    LogRoot root;
    std::string victim = root.dir / "victim";
    WriteText(victim, "precious");
    // docrelay.txt is a symlink to victim; victim's content must stay unchanged.
    fs::create_symlink(victim, root.File("docrelay.txt"));
    {
        auto logger = root.Start();
        IQxLogger::Printf(logger.get(), 0, "line");
    }
    EXPECT_EQ(ReadBytes(victim), "precious");

    LogRoot other;
    // A FIFO where the log file should be: opening one for writing blocks until a reader appears,
    // so the 5s bound shows the writer did not wait on it.
    ASSERT_EQ(::mkfifo(other.File("docrelay.txt").c_str(), 0644), 0);
    auto start = std::chrono::steady_clock::now();
    {
        auto logger = other.Start();
        IQxLogger::Printf(logger.get(), 0, "line");
    }  // would hang in the drain if the writer blocked opening the FIFO
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(LogFiles, IdleFileIsClosedAndReopenedForAppending)
{
    LogRoot root;
    auto logger = root.Start();
    IQxLogger::Printf(logger.get(), 0, "one");
    // Resolved with canonical because the /proc/self/fd links hold resolved paths.
    const std::string file = fs::canonical(root.logDir).string() + "/docrelay.txt";
    // First until the file is open after the first line, then up to 10s until it has been closed
    // as idle.
    ASSERT_TRUE(WaitUntil([&] { return OpenInProcess(file); }, 5s));
    ASSERT_TRUE(WaitUntil([&] { return !OpenInProcess(file); }, 10s));
    IQxLogger::Printf(logger.get(), 0, "two");
    logger.reset();
    std::string text = ReadLog(file);
    // Reopening for appending writes no second header.
    EXPECT_EQ(Count(text, "[SERVICE]: Build "), 1u);
    EXPECT_NE(text.find("[ERROR]:   one\r\n"), std::string::npos);
    EXPECT_NE(text.find("[ERROR]:   two\r\n"), std::string::npos);
}

namespace {

// Sets (or, with nullptr, unsets) an environment variable for one scope.
class ScopedEnv {
public:
    // Saves any previous value for the destructor to restore, or unsets the variable if it had
    // none. Only the name pointer is kept, so it must outlive the object; the tests pass literals.
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// Splits on "\r\n"; the text after the last separator is always added, so a leading "\r\n" gives
// an empty first line and a trailing one gives an empty last element.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        out.push_back(text.substr(at, end - at));
    out.push_back(text.substr(at));
    return out;
}

}  // namespace

TEST(LogFiles, AnUnusableCommonFolderSendsTheLogsToTheUsersOwnFolderAndTheFirstLineSaysWhy)
{
    TempDir dir;
    // A regular file sits where the common folder's parent should be, so creating the folder fails
    // with "Not a directory".
    WriteText(dir / "blocker", "a file where the common folder should be");
    const std::string common = dir / "blocker/Merrowind/Spoolhaven/";
    const std::string own = dir / "state/Merrowind/Spoolhaven/";
    WriteText(dir / "docrelay.ini", "[docrelay]\nLogLevel=2\n");
    std::string userLog;
    {
        CQxLogger logger(common);
        // The fallback must be set before Initialize; after the switch LogDirectory reports own.
        logger.SetFallbackDirectory(own);
        ASSERT_TRUE(logger.Initialize(dir / "docrelay.ini"));
        EXPECT_EQ(logger.LogDirectory(), own);
        ASSERT_TRUE(logger.OpenUserLog("maria", 3));
        IQxLogger::Printf(&logger, 2, "CTest::Line: after the switch");
        userLog = logger.CurrentLogFile();
    }
    const std::string why = "CQxLogger::OpenLog: The common log folder \"" + common +
                            "\" cannot be made or written (Not a directory): the logs go to \"" + own + "\"";
    // The default log and the user log both start with the empty line, the header and then the
    // reason.
    for (const std::string& path : {own + "docrelay.txt", userLog}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(path.rfind(own, 0), 0u);
        const auto lines = SplitLines(ReadLog(path));
        ASSERT_GE(lines.size(), 3u);
        EXPECT_TRUE(lines[0].empty());
        EXPECT_NE(lines[1].find("Build "), std::string::npos) << lines[1];   // the header
        EXPECT_NE(lines[2].find(why), std::string::npos) << lines[2];        // then the reason
    }
    EXPECT_NE(ReadLog(userLog).find("after the switch"), std::string::npos);
    struct stat st{};
    ASSERT_EQ(::stat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);   // the user's own folder is private

    // Without a folder to fall back on, the start fails as before.
    CQxLogger nowhere(common);
    EXPECT_FALSE(nowhere.Initialize(dir / "docrelay.ini"));
    EXPECT_TRUE(nowhere.FallbackReason().empty());
}

TEST(LogFiles, UsersStateFolderComesFromXdgStateHomeOrTheHomeFolder)
{
    // A null state unsets XDG_STATE_HOME. An absolute value is used as given; a relative or empty
    // one falls back to HOME plus ".local/state", with no doubled slash when HOME ends in one.
    struct Case {
        const char* state;
        const char* home;
        std::string expected;
    } cases[] = {
        {"/srv/state/", "/home/maria", "/srv/state/Merrowind/Spoolhaven/"},
        {"relative/state", "/home/maria/", "/home/maria/.local/state/Merrowind/Spoolhaven/"},
        {nullptr, "/home/jose", "/home/jose/.local/state/Merrowind/Spoolhaven/"},
        {"", "/home/ana", "/home/ana/.local/state/Merrowind/Spoolhaven/"},
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so each case restores both variables before the next begins.
        ScopedEnv state("XDG_STATE_HOME", c.state);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(CQxLogger::UserStateLogDirectory(), c.expected) << (c.state ? c.state : "(unset)");
    }
}
