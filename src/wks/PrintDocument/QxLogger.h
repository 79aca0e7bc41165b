// The print client's process-wide logger.
//
// Every component logs through the null-safe variadic fronts on the global pointer:
//     IQxLogger::Printf(g_pQxLogger, 2, "CClass::Method: (%d)text %s", __LINE__, name);
//     IQxLogger::PrintfTagged(g_pQxLogger, "SERVICE", "Start service %s.", date);
// Formats are narrow printf formats over UTF-8 text (%s for text; print pointers as
// 0x%016" PRIXPTR " of a uintptr_t). Levels: 0 ERROR, 1 WARNING, 2 INFO, 3 DEBUG, 4 very frequent trace.
// A line is written when its level is at most the LogLevel setting; tagged lines always are.
// Logging never throws and never changes errno.
//
// Bring-up and teardown by the process's owner of the logger:
//     auto logger = std::make_shared<CQxLogger>(CQxLogger::DefaultLogDirectory());
//     logger->Initialize(ConfigStore::DefaultPath());   // flags, header, default log, settings
//     g_pQxLogger = logger.get();
//     logger->OpenUserLog(userName, sessionId);          // purge once, then the user's log
//     ...
//     g_pQxLogger = nullptr;                            // before the logger goes
//     logger.reset();                                   // writes every queued line
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Event.h"

class IQxLogger {
public:
    virtual void Print(uint32_t level, const char* format, va_list args) = 0;
    virtual void PrintTagged(const char* tag, const char* format, va_list args) = 0;
    virtual void Dump(uint32_t level, const void* data, size_t length, const char* format, va_list args) = 0;
    virtual bool IsEnabled(uint32_t level) = 0;
    virtual ~IQxLogger() = default;

    // Do nothing when logger is null (before start-up or after teardown).
    static void Printf(IQxLogger* logger, uint32_t level, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static void PrintfTagged(IQxLogger* logger, const char* tag, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
};

// The published logger; null before the global manager publishes it and after it clears it.
extern std::atomic<IQxLogger*> g_pQxLogger;

// Parts of the line prefix, in the order in which they appear.
enum : uint32_t {
    kPrefixDate = 0x0001,
    kPrefixTime = 0x0002,
    kPrefixUtcOffset = 0x0040,
    kPrefixProcessId = 0x0008,
    kPrefixThreadId = 0x0004,
    kPrefixSessionId = 0x0010,
    kPrefixUserName = 0x0020,
    kPrefixLevel = 0x8000,
    kPrefixStandard = 0x804F,
};

// One reading of the clock and the ids, as the prefix shows them.
struct PrefixStamp {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    long utcOffsetSeconds = 0;  // local time minus UTC
    uint32_t processId = 0, threadId = 0, sessionId = 0;
};

// The current stamp: one clock reading, local time with its UTC offset, the caller's thread id.
PrefixStamp CurrentPrefixStamp(uint32_t processId, uint32_t sessionId);

// Writes the prefix (without alignment padding) as UTF-16 and returns its length in units; `name`
// (level name or tag) and `user` may be null.
size_t FormatLinePrefix(char16_t* out, size_t capacity, uint32_t flags, const PrefixStamp& stamp,
                        const char* user, const char* name);

// Column alignment: the text of every line starts at least as far right as the longest prefix before it.
class PrefixAligner {
public:
    // Blanks to append after a prefix of `length` units (and remembers a new longest).
    size_t Padding(size_t length) noexcept;

private:
    std::atomic<size_t> m_longest{0};
};

class CQxLoggerBuffer;
class ConfigStore;

class CQxLogger : public IQxLogger {
public:
    static constexpr const char* kBaseName = "docrelay";
    static constexpr size_t kMessageUnits = 4095;

    // logDirectory ends with '/'; nothing is opened yet.
    explicit CQxLogger(std::string logDirectory);
    ~CQxLogger() override;
    CQxLogger(const CQxLogger&) = delete;
    CQxLogger& operator=(const CQxLogger&) = delete;

    // <common-appdata>/Merrowind/Spoolhaven/, the common folder from DOCRELAY_COMMON_APPDATA when set.
    static std::string DefaultLogDirectory();
    // The user's own state folder for the logs: $XDG_STATE_HOME (when absolute), else
    // ~/.local/state, then Merrowind/Spoolhaven/; empty when neither is known.
    static std::string UserStateLogDirectory();
    // Where the logs go when the folder given to the constructor cannot be made or written (empty:
    // nowhere else). The first line of such a log says why.
    void SetFallbackDirectory(std::string directory) { m_fallbackDirectory = std::move(directory); }
    // Why the logs went to the fallback folder; empty when they did not.
    const std::string& FallbackReason() const noexcept { return m_fallbackReason; }

    // The set-up steps before publication, in order: prefix flags 0x804F, header, default log, settings
    // (the INI file at configPath, watched). False only when the default log cannot be set up; failing
    // settings leave the defaults.
    bool Initialize(const std::string& configPath);

    void SetPrefixFlags(uint32_t flags) noexcept { m_prefixFlags.store(flags); }
    void BuildHeader();
    bool OpenDefaultLog();
    // Reads the INI file and starts the watch thread; false (defaults stay) when it can be neither
    // created nor opened.
    bool StartSettings(const std::string& configPath);
    // Starts the purge once, then opens (or reuses, within an hour) the user's log and makes it the
    // one every line goes to.
    bool OpenUserLog(const std::string& userName, uint32_t sessionId);

    void Print(uint32_t level, const char* format, va_list args) override
        __attribute__((format(printf, 3, 0)));
    void PrintTagged(const char* tag, const char* format, va_list args) override
        __attribute__((format(printf, 3, 0)));
    void Dump(uint32_t level, const void* data, size_t length, const char* format, va_list args) override
        __attribute__((format(printf, 5, 0)));
    bool IsEnabled(uint32_t level) override;

    // Current settings.
    uint32_t LogLevel() const noexcept { return m_level.load(); }
    uint64_t RotationSize() const noexcept { return m_rotationSize.load(); }
    uint32_t RotationFileNumber() const noexcept { return m_rotationFileNumber.load(); }
    uint32_t MaxFiles() const noexcept { return m_maxFiles.load(); }
    const std::string& LogDirectory() const noexcept { return m_directory; }
    const std::u16string& HeaderText() const noexcept { return m_header; }
    // Path of the file that lines go to now (empty when none).
    std::string CurrentLogFile();

    // Reads the settings; `writable` allows adding a missing LogLevel.
    void ReadSettings(ConfigStore& store, bool writable);
    // Waits for the purge started by OpenUserLog.
    void WaitPurge();
    // Closes the files idle for more than idleMs (the watch thread does this every 4 s).
    void CloseIdleFiles(uint32_t idleMs = 2000);

    // Tests: replace the clock reading of the prefix.
    void SetStampSourceForTesting(std::function<PrefixStamp()> source) { m_stampSource = std::move(source); }

private:
    void WriteLine(const char* name, const char16_t* text, size_t units);
    size_t BuildPrefix(char16_t* out, size_t capacity, const char* name);
    int WatchThread(ConfigStore* store);
    void Purge();
    std::unique_ptr<CQxLoggerBuffer> MakeBuffer(const std::string& basePath);
    // Makes the log folder; on failure moves to the fallback folder, noting why.
    bool PrepareDirectory();
    void LogFallbackReason();

    std::atomic<uint32_t> m_level{0};
    uint32_t m_processId;
    std::atomic<uint32_t> m_sessionId{0xFFFFFFFFu};
    std::atomic<uint32_t> m_prefixFlags{0};
    std::mutex m_mapLock;
    std::vector<char16_t> m_dumpBuffer;
    std::atomic<uint64_t> m_rotationSize{50ull * 1048576};
    std::thread m_watchThread;
    iqxlib::Event m_stop;
    std::string m_directory;
    std::string m_fallbackDirectory;
    std::string m_fallbackReason;
    std::u16string m_header;
    std::atomic<uint32_t> m_rotationFileNumber{10};
    std::atomic<uint32_t> m_maxFiles{300};
    uint32_t m_nextBufferKey = 0;
    std::map<uint32_t, std::unique_ptr<CQxLoggerBuffer>> m_buffers;
    std::atomic<bool> m_hasBuffer{false};
    std::unique_ptr<ConfigStore> m_config;
    std::thread m_purgeThread;
    std::once_flag m_purgeOnce;
    PrefixAligner m_aligner;
    std::function<PrefixStamp()> m_stampSource;
};
