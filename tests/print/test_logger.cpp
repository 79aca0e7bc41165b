// Logger: line prefix, level filter, the line format in the file, settings and their live change.
#include <printf.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <regex>

#include "QxLogger.h"
#include "QxLoggerBuffer.h"
#include "BuildDate.h"
#include "build_settings.h"
#include "log_test_support.h"
#include "platform/ConfigStore.h"
#include "platform/OsVersion.h"

namespace {

// Each UTF-16 unit is cast to char, which keeps only its low byte, so the result is exact only for
// ASCII text; every prefix compared here is ASCII.
std::string Narrow(const std::u16string& s)
{
    std::string out;
    for (char16_t c : s)
        out += static_cast<char>(c);
    return out;
}

// Every field is fixed, so an expected prefix can be a literal string; only the UTC offset varies,
// given in seconds, e.g. 5 * 3600 + 1800 = 19800 prints as +05:30.
PrefixStamp Stamp(long offsetSeconds)
{
    PrefixStamp s;
    s.year = 2024;
    s.month = 6;
    s.day = 18;
    s.hour = 14;
    s.minute = 3;
    s.second = 7;
    s.millisecond = 123;
    s.utcOffsetSeconds = offsetSeconds;
    s.processId = 4242;
    s.threadId = 4250;
    s.sessionId = 2;
    return s;
}

// The string is cut at the returned count n, not at a terminator. FormatLinePrefix takes the user
// before the name, the reverse of this helper's order.
std::string Prefix(uint32_t flags, const PrefixStamp& s, const char* name, const char* user = nullptr)
{
    char16_t buf[4096];
    size_t n = FormatLinePrefix(buf, 4096, flags, s, user, name);
    return Narrow(std::u16string(buf, n));
}

// Calls Print without the format check, so a custom conversion can count its own formatting.
void PrintUnchecked(IQxLogger* logger, uint32_t level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The va_list goes straight to Print, so the caller's arguments reach the registered %Q
    // conversion unchanged.
    logger->Print(level, format, args);
    va_end(args);
}

// Counts each call of the %Q output hook. It is the only evidence that a message was actually
// formatted, and it is reset before the counted calls.
std::atomic<int> g_formatted{0};

// glibc calls this for each %Q it formats; writing the literal "counted" lets the line be found in
// the file, and fprintf's return is the character count glibc expects back.
int CountingOutput(FILE* stream, const printf_info*, const void* const*)
{
    ++g_formatted;
    return fprintf(stream, "counted");
}

// Declares that %Q takes one int argument; types is written only when glibc offers room for at
// least one, and the return of 1 is the argument count.
int CountingArgInfo(const printf_info*, size_t n, int* types, int*)
{
    if (n > 0)
        types[0] = PA_INT;
    return 1;
}

// The members are built in declaration order, so dir must come before logDir and ini, whose
// initializers read its path.
struct LoggerInDir {
    TempDir dir;
    std::string logDir = dir.path() + "/logs/";
    std::string ini = dir.path() + "/docrelay.ini";
    // Held by pointer so Finish can destroy the logger before the file is read.
    std::unique_ptr<CQxLogger> logger;

    explicit LoggerInDir(const std::string& iniText, bool fixedClock = true)
    {
        WriteText(ini, iniText);
        logger = std::make_unique<CQxLogger>(logDir);
        // With the fixed clock every line carries the Stamp prefix at +02:00; the live-edit test
        // passes false and uses the real clock.
        if (fixedClock)
            logger->SetStampSourceForTesting([] { return Stamp(2 * 3600); });
        // Initialize is given the ini written just above, so each test's LogLevel applies from the
        // first line.
        EXPECT_TRUE(logger->Initialize(ini));
    }
    std::string DefaultLog() const { return logDir + "docrelay.txt"; }
    std::string Finish()
    {
        // The logger is destroyed first, so the read happens only after its teardown.
        logger.reset();
        return ReadLog(DefaultLog());
    }
};

}  // namespace

TEST(LinePrefix, TableOfLevelsTagsAndUtcOffsets)
{
    struct Case {
        long offset;
        const char* name;
        const char* expected;
    };
    // -1800 prints as -00:30, so the sign is kept when the hours are zero; the name is copied into
    // the brackets as given, trailing space included.
    const Case cases[] = {
        {3 * 3600, "ERROR", "2024.06.18 14:03:07.123 (+03:00) [4242] [4250] [ERROR]: "},
        {-5 * 3600, "WARNING", "2024.06.18 14:03:07.123 (-05:00) [4242] [4250] [WARNING]: "},
        {5 * 3600 + 1800, "INFO", "2024.06.18 14:03:07.123 (+05:30) [4242] [4250] [INFO]: "},
        {0, "DEBUG", "2024.06.18 14:03:07.123 (+00:00) [4242] [4250] [DEBUG]: "},
        {-1800, "LOGLEVEL:4 ", "2024.06.18 14:03:07.123 (-00:30) [4242] [4250] [LOGLEVEL:4 ]: "},
        {2 * 3600, "SERVICE", "2024.06.18 14:03:07.123 (+02:00) [4242] [4250] [SERVICE]: "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Prefix(kPrefixStandard, Stamp(c.offset), c.name), c.expected);

    // The optional parts and an absent name.
    EXPECT_EQ(Prefix(kPrefixStandard | kPrefixSessionId | kPrefixUserName, Stamp(0), "INFO", "alice"),
              "2024.06.18 14:03:07.123 (+00:00) [4242] [4250] [2] [alice] [INFO]: ");
    // A null name drops the bracketed tag but keeps the ": " separator.
    EXPECT_EQ(Prefix(kPrefixStandard, Stamp(0), nullptr), "2024.06.18 14:03:07.123 (+00:00) [4242] [4250] : ");
    // With no flags the prefix is empty.
    EXPECT_EQ(Prefix(0, Stamp(0), "INFO"), "");
    EXPECT_EQ(Prefix(kPrefixLevel, Stamp(0), "INFO"), "[INFO]: ");
}

// A buffer too small for the whole prefix holds its beginning, cut at the capacity; the widest values
// of every field still fit the full-size buffer.
TEST(LinePrefix, SmallBufferHoldsTheBeginningAndWideFieldsFit)
{
    const uint32_t flags = kPrefixStandard | kPrefixSessionId | kPrefixUserName;
    const std::string full = Prefix(flags, Stamp(-(5 * 3600 + 1800)), "WARNING", "alice");
    // Capacities run from 0 to the full length, and each result must be exactly the first cap
    // characters. This assumes full fits the 128-unit local buffer, which at about 72 characters
    // it does.
    for (size_t cap = 0; cap <= full.size(); ++cap) {
        char16_t buf[128];
        size_t n = FormatLinePrefix(buf, cap, flags, Stamp(-(5 * 3600 + 1800)), "alice", "WARNING");
        ASSERT_EQ(Narrow(std::u16string(buf, n)), full.substr(0, cap)) << cap;
    }
    // Only the milliseconds change within a second.
    PrefixStamp later = Stamp(0);
    // The milliseconds are zero-padded to three digits: 7 gives 007, 0 gives 000.
    for (int ms : {7, 40, 999, 0}) {
        later.millisecond = ms;
        char digits[8];
        std::snprintf(digits, sizeof digits, "%03d", ms);
        EXPECT_EQ(Prefix(kPrefixStandard, later, "INFO"),
                  std::string("2024.06.18 14:03:07.") + digits + " (+00:00) [4242] [4250] [INFO]: ");
    }
    // 99 * 3600 + 59 * 60 = 359940 seconds prints as +99:59; with a five-digit year and three
    // ten-digit ids this is the widest prefix, and it must still fit the 4096-unit buffer.
    PrefixStamp wide = Stamp(99 * 3600 + 59 * 60);
    wide.year = 99999;
    wide.processId = wide.threadId = wide.sessionId = 4294967295u;
    EXPECT_EQ(Prefix(flags, wide, "INFO", "bob"),
              "99999.06.18 14:03:07.123 (+99:59) [4294967295] [4294967295] [4294967295] [bob] [INFO]: ");
}

TEST(LinePrefix, AlignmentPadsShorterPrefixesToTheLongestSeen)
{
    PrefixAligner a;
    // 60 sets the column; 57 needs 3; 64 widens the column and needs none; 60 then needs 64 - 60 =
    // 4.
    EXPECT_EQ(a.Padding(60), 0u);  // the first sets the column
    EXPECT_EQ(a.Padding(57), 3u);
    EXPECT_EQ(a.Padding(64), 0u);
    EXPECT_EQ(a.Padding(60), 4u);
}

TEST(LinePrefix, RealClockGivesOneConsistentReading)
{
    // Only the offset, thread id and millisecond range are checked: the offset against localtime's
    // tm_gmtoff for now, the thread id against this thread's kernel id.
    PrefixStamp s = CurrentPrefixStamp(1, 2);
    time_t now = time(nullptr);
    tm lt;
    localtime_r(&now, &lt);
    EXPECT_EQ(s.utcOffsetSeconds, lt.tm_gmtoff);
    EXPECT_EQ(s.threadId, static_cast<uint32_t>(gettid()));
    EXPECT_GE(s.millisecond, 0);
    EXPECT_LT(s.millisecond, 1000);
}

TEST(Logger, LinesInTheFileByteForByte)
{
    // LogLevel=4 lets levels 0 to 4 through, shown below as ERROR, WARNING, INFO, DEBUG and
    // LOGLEVEL:4.
    LoggerInDir t("[docrelay]\nLogLevel=4\n");
    IQxLogger* log = t.logger.get();
    IQxLogger::Printf(log, 0, "CClass::A: (%d)error %s", 1, "x");
    IQxLogger::Printf(log, 1, "CClass::B: (%d)warning", 2);
    IQxLogger::Printf(log, 2, "CNetworkEngine::CNetworkEngine: (37)Vantler API library loaded.");
    IQxLogger::Printf(log, 3, "CClass::D: (%d)debug", 4);
    IQxLogger::Printf(log, 4, "CClass::E: (%d)trace", 5);
    IQxLogger::PrintfTagged(log, "SERVICE", "Start service %s. Version program 0x%X", "Jun 18 2024", 0x10702);
    IQxLogger::Printf(log, 5, "%s", "");  // formats to nothing: dropped
    std::string text = t.Finish();

    // The shared prefix comes from the fixture's fixed clock.
    const std::string p = "2024.06.18 14:03:07.123 (+02:00) [4242] [4250] ";
    // The file opens with CRLF and a SERVICE build line written before any test line. Bodies are
    // padded to the widest prefix seen: "[ERROR]:   " matches the 11 characters of "[SERVICE]: ".
    // The 15-character "[LOGLEVEL:4 ]: " widens the column, so the later SERVICE line gets 4
    // spaces.
    const std::string expected = "\r\n" + p + "[SERVICE]: Build " + DocrelayBuildDate() + ". " +
                                 OsVersionText() + "\r\n" +
                                 p + "[ERROR]:   CClass::A: (1)error x\r\n" +
                                 p + "[WARNING]: CClass::B: (2)warning\r\n" +
                                 p + "[INFO]:    CNetworkEngine::CNetworkEngine: (37)Vantler API library loaded.\r\n" +
                                 p + "[DEBUG]:   CClass::D: (4)debug\r\n" +
                                 p + "[LOGLEVEL:4 ]: CClass::E: (5)trace\r\n" +
                                 p + "[SERVICE]:     Start service Jun 18 2024. Version program 0x10702\r\n";
    // The whole file is compared byte for byte, line endings included.
    EXPECT_EQ(text, expected);
}

TEST(Logger, OptionalPrefixPartsShowTheSessionAndTheUser)
{
    LoggerInDir t("[docrelay]\nLogLevel=0\n");
    // The flags change after Initialize, so only the "x" line is searched for, not the startup
    // line.
    t.logger->SetPrefixFlags(kPrefixStandard | kPrefixSessionId | kPrefixUserName);
    IQxLogger::Printf(t.logger.get(), 0, "x");
    std::string text = t.Finish();
    // The user part is expected to be the effective user's login name; the 2 before it is the
    // fixture's session id.
    passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_NE(text.find("[4242] [4250] [2] [" + std::string(pw->pw_name) + "] [ERROR]: x\r\n"), std::string::npos)
        << text;
}

TEST(Logger, FilterSkipsFormattingAndTaggedLinesAlwaysPass)
{
    // The static makes registration run once per process, even when the test repeats;
    // register_printf_specifier returns 0 on success.
    static bool registered = register_printf_specifier('Q', CountingOutput, CountingArgInfo) == 0;
    ASSERT_TRUE(registered);
    LoggerInDir t("[docrelay]\nLogLevel=0\n");
    g_formatted = 0;
    // Levels 3 and 1 are above LogLevel 0, so the counter staying at 0 shows filtered calls are
    // never formatted.
    PrintUnchecked(t.logger.get(), 3, "hidden %Q", 1);
    PrintUnchecked(t.logger.get(), 1, "hidden %Q", 1);
    EXPECT_EQ(g_formatted.load(), 0);
    EXPECT_FALSE(t.logger->IsEnabled(1));
    EXPECT_TRUE(t.logger->IsEnabled(0));
    PrintUnchecked(t.logger.get(), 0, "shown %Q", 1);
    EXPECT_EQ(g_formatted.load(), 1);
    // A tagged line has no level, so it is written even at LogLevel 0.
    IQxLogger::PrintfTagged(t.logger.get(), "SERVICE", "tagged");
    std::string text = t.Finish();
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    // The padding after "[ERROR]:" comes from the startup "[SERVICE]: " line.
    EXPECT_NE(text.find("[ERROR]:   shown counted\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[SERVICE]: tagged\r\n"), std::string::npos) << text;
}

TEST(Logger, ErrnoIsKeptAndNullLoggerIsHarmless)
{
    LoggerInDir t("[docrelay]\nLogLevel=2\n");
    // With LogLevel=2, levels 0 and 2 are written and 3 is filtered; errno must survive both
    // paths.
    for (uint32_t level : {0u, 2u, 3u}) {
        errno = EPIPE;
        IQxLogger::Printf(t.logger.get(), level, "line %u", level);
        EXPECT_EQ(errno, EPIPE);
    }
    errno = ENOSPC;
    IQxLogger::PrintfTagged(t.logger.get(), "SERVICE", "x");
    EXPECT_EQ(errno, ENOSPC);
    // The static helpers are expected to return without writing when given no logger; the test
    // passes if nothing crashes.
    IQxLogger::Printf(nullptr, 0, "after teardown %d", 1);
    IQxLogger::PrintfTagged(nullptr, "SERVICE", "after teardown");
}

TEST(Logger, LongMessagesAreCutOnACharacterBoundaryAndBadTextIsReplaced)
{
    LoggerInDir t("[docrelay]\nLogLevel=0\n");
    // 4094 ASCII units then a character that takes two UTF-16 units: it does not fit and is left out.
    std::string msg(4094, 'a');
    msg += "\xF0\x9F\x98\x80";
    msg += std::string(100, 'b');
    // 4094 units plus the two-unit character would be 4096, past the 4095-unit limit that the
    // second message shows. The character is left out whole, and the b's after it are not written
    // either.
    IQxLogger::Printf(t.logger.get(), 0, "%s", msg.c_str());
    std::string big(10000, 'c');
    IQxLogger::Printf(t.logger.get(), 0, "%s", big.c_str());
    // Text from outside (printer and document names) may not be valid UTF-8: bad bytes become U+FFFD.
    IQxLogger::Printf(t.logger.get(), 0, "name [%s] ok", "a\xff\xc3(b\xe2\x82\xac");
    std::string text = t.Finish();
    // The invalid spots each become one replacement character while the valid parts around them
    // stay in place.
    EXPECT_NE(text.find("name [a\xEF\xBF\xBD\xEF\xBF\xBD(b\xE2\x82\xAC] ok\r\n"), std::string::npos) << text;
    // Each search includes the CRLF, so the kept length is checked exactly, not just as a prefix.
    EXPECT_NE(text.find("[ERROR]:   " + std::string(4094, 'a') + "\r\n"), std::string::npos);
    EXPECT_NE(text.find("[ERROR]:   " + std::string(4095, 'c') + "\r\n"), std::string::npos);
}

TEST(Logger, DumpWritesHexBytesAfterTheMessage)
{
    LoggerInDir t("[docrelay]\nLogLevel=4\n");
    // A zero byte is included, so the dump must not stop at it.
    const unsigned char bytes[] = {0x00, 0x7f, 0xab};
    // A C-variadic lambda gives Dump the va_list it takes, the same way PrintUnchecked does for
    // Print.
    auto dump = [&](uint32_t level, const char* format, ...) {
        va_list args;
        va_start(args, format);
        t.logger->Dump(level, bytes, sizeof bytes, format, args);
        va_end(args);
    };
    errno = EPIPE;
    dump(4, "bytes %d", 3);
    EXPECT_EQ(errno, EPIPE);
    std::string text = t.Finish();
    // Bytes follow the message as lowercase two-digit hex, each after one space.
    EXPECT_NE(text.find("[LOGLEVEL:4]: bytes 3 00 7f ab\r\n"), std::string::npos) << text;
}

// ---- settings --------------------------------------------------------------------------------------

TEST(LoggerSettings, ParseTable)
{
    struct Case {
        const char* ini;
        bool writable;
        uint32_t level, number;
        uint64_t sizeMb;
        uint32_t maxFiles;
        bool levelWritten;
    };
    // Defaults are level 0, 10 files, 50 MB and 300. The number is clamped to 1 to 99, and both 0
    // and 5000 MB give 1000. Section and key names ignore case, and spaces and hex values are
    // accepted. Other sections and ; comments are skipped, and malformed values leave defaults.
    // LogLevel=0 is written back only when it is missing and writable is passed.
    const Case cases[] = {
        {"[docrelay]\n", true, 0, 10, 50, 300, true},
        {"[docrelay]\n", false, 0, 10, 50, 300, false},
        {"[docrelay]\nLogLevel=3\nRotationLogFileNumber=0\n", true, 3, 1, 50, 300, false},
        {"[docrelay]\nRotationLogFileNumber=150\nRotationLogFileSizeMB=0\n", false, 0, 99, 1000, 300, false},
        {"[docrelay]\nRotationLogFileSizeMB=5000\nOverrideLogMaxFiles=0\n", false, 0, 10, 1000, 0, false},
        {"[DocRelay]\nloglevel = 0x4\nRotationLogFileSizeMB=0x2\nOverrideLogMaxFiles=7\n", false, 4, 10, 2, 7, false},
        {"[other]\nLogLevel=4\n[docrelay]\n; comment\nRotationLogFileNumber=12\n", false, 0, 12, 50, 300, false},
        {"[docrelay]\nLogLevel=abc\nRotationLogFileNumber=9x\nRotationLogFileSizeMB=-1\n", true, 0, 10, 50, 300, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::string ini = dir / "docrelay.ini";
        WriteText(ini, c.ini);
        CQxLogger logger(dir.path() + "/logs/");
        ConfigStore store(ini);
        bool writable = false;
        // Open's own writable answer is ignored; the case's flag goes to ReadSettings so the
        // write-back path is tested apart from file permissions.
        ASSERT_TRUE(store.Open(&writable));
        logger.ReadSettings(store, c.writable);
        EXPECT_EQ(logger.LogLevel(), c.level) << c.ini;
        EXPECT_EQ(logger.RotationFileNumber(), c.number) << c.ini;
        // RotationSize is in bytes: 2 MB is 2 * 1048576 = 2097152.
        EXPECT_EQ(logger.RotationSize(), c.sizeMb * 1048576) << c.ini;
        EXPECT_EQ(logger.MaxFiles(), c.maxFiles) << c.ini;
        std::string after = ReadBytes(ini);
        EXPECT_EQ(after.find("LogLevel=0") != std::string::npos, c.levelWritten) << c.ini << after;
        if (c.levelWritten) {
            ConfigStore reread(ini);
            // Rereading shows the written line is still parsable.
            ASSERT_TRUE(reread.Load());
            EXPECT_EQ(reread.GetUInt32("LogLevel"), 0u);
        }
    }
}

TEST(LoggerSettings, MissingFileIsCreatedAndAnUnusableOneLeavesDefaults)
{
    TempDir dir;
    {
        CQxLogger logger(dir.path() + "/logs/");
        EXPECT_TRUE(logger.StartSettings(dir / "new.ini"));
        // A missing file in an existing folder is created holding just the section and LogLevel=0.
        EXPECT_EQ(ReadBytes(dir / "new.ini"), "[docrelay]\nLogLevel=0\n");
    }
    CQxLogger logger(dir.path() + "/logs/");
    // When the folder does not exist, StartSettings fails and the defaults stay.
    EXPECT_FALSE(logger.StartSettings(dir.path() + "/missing-folder/docrelay.ini"));
    EXPECT_EQ(logger.LogLevel(), 0u);
    EXPECT_EQ(logger.RotationSize(), 50u * 1048576);
}

TEST(LoggerSettings, SymlinkedFileIsReadAndAFifoIsRefusedWithoutBlocking)
{
    TempDir dir;
    WriteText(dir / "real.ini", "[docrelay]\nLogLevel=3\n");
    ASSERT_EQ(::symlink((dir / "real.ini").c_str(), (dir / "docrelay.ini").c_str()), 0);
    CQxLogger linked(dir.path() + "/logs/");
    // A symlink is followed to the file it names.
    EXPECT_TRUE(linked.StartSettings(dir / "docrelay.ini"));
    EXPECT_EQ(linked.LogLevel(), 3u);

    ASSERT_EQ(::mkfifo((dir / "fifo.ini").c_str(), 0644), 0);
    ConfigStore fifo(dir / "fifo.ini");
    bool writable = false;
    // Opening a FIFO for reading would wait for a writer, so both calls must refuse it for the
    // test to return at all.
    EXPECT_FALSE(fifo.Open(&writable));
    EXPECT_FALSE(fifo.Load());
}

TEST(LoggerSettings, LiveEditChangesTheLevelWithoutRestart)
{
    // The real clock is used because only line content is checked.
    LoggerInDir t("[docrelay]\nLogLevel=0\n", false);
    IQxLogger::Printf(t.logger.get(), 3, "before %d", 1);
    EXPECT_FALSE(t.logger->IsEnabled(3));
    // Replace the file by rename, as editors do.
    WriteText(t.dir / "docrelay.ini.tmp", "[docrelay]\nLogLevel=3\nRotationLogFileSizeMB=2\n");
    // The rename puts a new file at the same path, so the logger has to notice the file being
    // replaced, not only rewritten.
    ASSERT_EQ(::rename((t.dir / "docrelay.ini.tmp").c_str(), t.ini.c_str()), 0);
    // The reload happens asynchronously, so the test polls for up to five seconds.
    ASSERT_TRUE(WaitUntil([&] { return t.logger->IsEnabled(3); }, std::chrono::seconds(5)));
    // The size from the same edit takes effect with the level.
    EXPECT_EQ(t.logger->RotationSize(), 2u * 1048576);
    IQxLogger::Printf(t.logger.get(), 3, "after %d", 2);
    // An edit in place works too.
    WriteText(t.ini, "[docrelay]\nLogLevel=1\n");
    ASSERT_TRUE(WaitUntil([&] { return !t.logger->IsEnabled(2); }, std::chrono::seconds(5)));
    std::string text = t.Finish();
    // Raising the level does not bring back the earlier filtered line.
    EXPECT_EQ(text.find("before 1"), std::string::npos);
    EXPECT_NE(text.find("[DEBUG]:   after 2\r\n"), std::string::npos) << text;
}

// The header and the start line carry the date this program was built, in the form "Mmm dd yyyy".
TEST(Logger, BuildDateIsTheBuildsOwn)
{
    const std::string date = DocrelayBuildDate();
    // The day is space-padded like __DATE__, so the 8th appears as " 8".
    EXPECT_TRUE(std::regex_match(date, std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3][0-9] 20[0-9]{2}")))
        << date;
    // No fixed date stands in for it: the test and the logger were built by one build, on its day or the day before.
    const std::string today = __DATE__;
    // The years of the build date and this test's __DATE__ must match.
    EXPECT_EQ(date.substr(date.size() - 4), today.substr(today.size() - 4)) << date;
    // It must differ from the fixed date string used in the byte-for-byte test.
    EXPECT_NE(date, "Jun 18 2024");
}
