/*
 * Writes timestamped UTF-16 log lines to per-process files and keeps the log folder tidy. Each
 * line gets a prefix of date, time, UTC offset, ids, user and level, cached per thread so that
 * within one second only the milliseconds are rewritten, then padded so the message texts line up.
 * Print, PrintTagged and Dump format under m_mapLock and hand their pieces to the buffer under key
 * 0, which starts as the default log and is swapped for a user log by OpenUserLog. Initialize must
 * run first, and the settings watch thread later closes idle files until the destructor stops it.
 */
#include "QxLogger.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BuildDate.h"
#include "IqxException.h"
#include "QxLoggerBuffer.h"
#include "Utf.h"
#include "build_settings.h"
#include "platform/ConfigStore.h"
#include "platform/LastError.h"
#include "platform/LogFiles.h"
#include "platform/OsVersion.h"
#include "platform/ProcessInfo.h"

// Starts null; Printf and PrintfTagged return at once when given a null logger.
std::atomic<IQxLogger*> g_pQxLogger{nullptr};

void IQxLogger::Printf(IQxLogger* logger, uint32_t level, const char* format, ...)
{
    if (!logger)
        return;
    // The variadic arguments are passed on as a va_list, so the virtual Print sees them without a
    // second format pass.
    va_list args;
    va_start(args, format);
    logger->Print(level, format, args);
    va_end(args);
}

void IQxLogger::PrintfTagged(IQxLogger* logger, const char* tag, const char* format, ...)
{
    if (!logger)
        return;
    va_list args;
    va_start(args, format);
    logger->PrintTagged(tag, format, args);
    va_end(args);
}

// ---- text ----------------------------------------------------------------------------------------

namespace {

// UTF-16 text into a buffer of fixed capacity: what does not fit is left out.
struct Out16 {
    char16_t* p;
    size_t cap;
    size_t n = 0;
    // Casting through unsigned char keeps a byte of 0x80 or more from sign-extending into a
    // surrogate-range unit.
    void Ch(char c)
    {
        if (n < cap)
            p[n++] = static_cast<unsigned char>(c);
    }
    void Str(const char* s)
    {
        while (*s)
            Ch(*s++);
    }
};

// The numeric parts of a prefix as ASCII, room enough for every field at its widest.
struct Ascii {
    char buf[320];
    char* q = buf;
    void Ch(char c) { *q++ = c; }
    void Str(const char* s)
    {
        while (*s)
            *q++ = *s++;
    }
    // Decimal, at least minDigits wide with leading zeros, two digits per step.
    void Num(uint64_t v, int minDigits)
    {
        static constexpr char kPairs[] =
            "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
            "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
            "8081828384858687888990919293949596979899";
        char digits[24];
        char* const end = digits + sizeof digits;
        char* d = end;
        // Example: v = 12345 with minDigits 6 copies the pairs for 45 and then 23, leaves 1 as a
        // single digit, and pads one zero, giving "012345".
        while (v >= 100) {
            d -= 2;
            std::memcpy(d, kPairs + 2 * (v % 100), 2);
            v /= 100;
        }
        if (v >= 10) {
            d -= 2;
            std::memcpy(d, kPairs + 2 * v, 2);
        } else {
            *--d = static_cast<char>('0' + v);
        }
        while (end - d < minDigits)
            *--d = '0';
        std::memcpy(q, d, static_cast<size_t>(end - d));
        q += end - d;
    }
    std::string_view View() const { return {buf, static_cast<size_t>(q - buf)}; }
};

const char* LevelName(uint32_t level, char* scratch, size_t size, bool trailingBlank)
{
    static constexpr const char* kNames[] = {"ERROR", "WARNING", "INFO", "DEBUG"};
    // Levels 0 to 3 have fixed names and leave scratch untouched; for any other level, such as 5,
    // scratch receives "LOGLEVEL:5", followed by a blank when trailingBlank is set.
    if (level < 4)
        return kNames[level];
    std::snprintf(scratch, size, trailingBlank ? "LOGLEVEL:%u " : "LOGLEVEL:%u", level);
    return scratch;
}

}  // namespace

// ---- prefix --------------------------------------------------------------------------------------

PrefixStamp CurrentPrefixStamp(uint32_t processId, uint32_t sessionId)
{
    // One clock reading per prefix; the broken-down local time is cached per thread for the second.
    thread_local int64_t cachedSecond = -1;
    thread_local platform::ProcessInfo::LocalTime cachedTm;
    // Read once per thread, since a thread's id does not change.
    thread_local uint32_t threadId = platform::ProcessInfo::ThreadId();
    const platform::ProcessInfo::WallTime now = platform::ProcessInfo::Now();
    if (now.seconds != cachedSecond) {
        cachedTm = platform::ProcessInfo::ToLocal(now.seconds);
        cachedSecond = now.seconds;
    }
    PrefixStamp s;
    s.year = cachedTm.year;
    s.month = cachedTm.month;
    s.day = cachedTm.day;
    s.hour = cachedTm.hour;
    s.minute = cachedTm.minute;
    s.second = cachedTm.second;
    // Nanoseconds within the second become whole milliseconds; 123456789 gives 123.
    s.millisecond = static_cast<int>(now.nanoseconds / 1000000);
    s.utcOffsetSeconds = cachedTm.utcOffsetSeconds;
    s.processId = processId;
    s.threadId = threadId;
    s.sessionId = sessionId;
    return s;
}

namespace {

// The date, time, offset and ids as ASCII; the index of the milliseconds' three digits, or npos.
size_t NumericParts(Ascii& a, uint32_t flags, const PrefixStamp& st)
{
    size_t msAt = std::string_view::npos;
    if (flags & kPrefixDate) {
        a.Num(static_cast<uint64_t>(st.year), 4);
        a.Ch('.');
        a.Num(static_cast<uint64_t>(st.month), 2);
        a.Ch('.');
        a.Num(static_cast<uint64_t>(st.day), 2);
        a.Ch(' ');
    }
    if (flags & kPrefixTime) {
        a.Num(static_cast<uint64_t>(st.hour), 2);
        a.Ch(':');
        a.Num(static_cast<uint64_t>(st.minute), 2);
        a.Ch(':');
        a.Num(static_cast<uint64_t>(st.second), 2);
        a.Ch('.');
        // Recorded before the digits are written, so it points at the first millisecond digit;
        // with the date on that is index 20 (11 for the date, 9 for the clock), and 9 without it.
        msAt = static_cast<size_t>(a.q - a.buf);
        a.Num(static_cast<uint64_t>(st.millisecond), 3);
        a.Ch(' ');
    }
    if (flags & kPrefixUtcOffset) {
        // An offset of -19800 seconds prints as "(-05:30) ": 19800 / 3600 is 5 and the remaining
        // 1800 seconds are 30 minutes.
        long off = st.utcOffsetSeconds;
        a.Ch('(');
        a.Ch(off < 0 ? '-' : '+');
        if (off < 0)
            off = -off;
        a.Num(static_cast<uint64_t>(off / 3600), 2);
        a.Ch(':');
        a.Num(static_cast<uint64_t>(off % 3600 / 60), 2);
        a.Str(") ");
    }
    auto bracket = [&a](uint64_t v) {
        a.Ch('[');
        a.Num(v, 1);
        a.Str("] ");
    };
    if (flags & kPrefixProcessId)
        bracket(st.processId);
    if (flags & kPrefixThreadId)
        bracket(st.threadId);
    if (flags & kPrefixSessionId)
        bracket(st.sessionId);
    return msAt;
}

bool SameButMilliseconds(const PrefixStamp& a, const PrefixStamp& b)
{
    // Every field but millisecond, because only the milliseconds are patched into the cached text.
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
           a.second == b.second && a.utcOffsetSeconds == b.utcOffsetSeconds && a.processId == b.processId &&
           a.threadId == b.threadId && a.sessionId == b.sessionId;
}

// The numeric parts widened into out, cut at capacity. They change once a second, so each thread keeps
// the text it made last and puts only the milliseconds in anew.
size_t NumericPrefix(char16_t* out, size_t capacity, uint32_t flags, const PrefixStamp& st)
{
    struct Cache {
        bool valid = false;
        uint32_t flags = 0;
        PrefixStamp stamp;
        char16_t text[sizeof(Ascii::buf)];
        size_t length = 0;
        size_t msAt = std::string_view::npos;
    };
    thread_local Cache cache;
    // Only a value from 0 to 999 fills exactly three digits, so any other value is formatted in
    // full and the cache is left as it was.
    if (st.millisecond < 0 || st.millisecond > 999) {  // not three digits: not at a fixed place
        Ascii a;
        NumericParts(a, flags, st);
        return Utf::Utf8ToUtf16Into(a.View(), out, capacity);
    }
    // The cache is rebuilt when flags change or any other field differs, which happens in practice
    // once a second.
    if (!cache.valid || cache.flags != flags || !SameButMilliseconds(cache.stamp, st)) {
        Ascii a;
        cache.msAt = NumericParts(a, flags, st);
        // The parts are ASCII, so each byte becomes one UTF-16 unit and msAt indexes the wide text
        // as well.
        cache.length = Utf::Utf8ToUtf16Into(a.View(), cache.text, std::size(cache.text));
        cache.flags = flags;
        cache.stamp = st;
        cache.valid = true;
    }
    const size_t n = std::min(cache.length, capacity);
    std::memcpy(out, cache.text, n * sizeof(char16_t));
    if (cache.msAt != std::string_view::npos) {
        const char16_t digits[3] = {static_cast<char16_t>(u'0' + st.millisecond / 100),
                                    static_cast<char16_t>(u'0' + st.millisecond / 10 % 10),
                                    static_cast<char16_t>(u'0' + st.millisecond % 10)};
        // When the copy was cut short, only the millisecond digits that fall inside it are
        // written.
        for (size_t i = 0; i < 3 && cache.msAt + i < n; ++i)
            out[cache.msAt + i] = digits[i];
    }
    return n;
}

}  // namespace

size_t FormatLinePrefix(char16_t* out, size_t capacity, uint32_t flags, const PrefixStamp& st, const char* user,
                        const char* name)
{
    Out16 o{out, capacity};
    // The numeric part is written directly into out; Out16 then goes on appending after it, and
    // every later append is cut at capacity.
    o.n = NumericPrefix(out, capacity, flags, st);
    if ((flags & kPrefixUserName) && user) {
        o.Ch('[');
        o.n += Utf::Utf8ToUtf16Into(user, o.p + o.n, o.cap - o.n);
        o.Str("] ");
    }
    if ((flags & kPrefixLevel) && name) {
        o.Ch('[');
        o.n += Utf::Utf8ToUtf16Into(name, o.p + o.n, o.cap - o.n);
        o.Ch(']');
    }
    // The ": " separator is added only when some prefix part was written, so with no flags a line
    // begins with its message.
    if (o.n)
        o.Str(": ");
    return o.n;
}

size_t PrefixAligner::Padding(size_t length) noexcept
{
    // Keeps the longest prefix seen so far. A longer prefix raises the maximum through the CAS
    // loop and gets no padding; a shorter one gets the difference, so with a longest of 40 a
    // prefix of 35 gets 5 blanks.
    size_t longest = m_longest.load(std::memory_order_relaxed);
    while (length > longest) {
        if (m_longest.compare_exchange_weak(longest, length, std::memory_order_relaxed))
            return 0;
    }
    return longest - length;
}

namespace {

// The user the calling thread runs as; null when the lookup fails (the part is then left out).
const char* ThreadUserName()
{
    thread_local std::optional<std::string> name;
    thread_local uint32_t cachedUid = static_cast<uint32_t>(-1);
    const uint32_t uid = platform::ProcessInfo::UserId();
    // The lookup repeats only when the thread's user id changes, and a failed lookup stays cached
    // as empty until then.
    if (uid != cachedUid) {
        cachedUid = uid;
        name = platform::ProcessInfo::UserName(uid);
    }
    return name ? name->c_str() : nullptr;
}

}  // namespace

size_t CQxLogger::BuildPrefix(char16_t* out, size_t capacity, const char* name)
{
    // m_stampSource, when set, supplies the stamp in place of the clock and process ids.
    PrefixStamp stamp = m_stampSource ? m_stampSource() : CurrentPrefixStamp(m_processId, m_sessionId.load());
    // Flags are loaded once, so the user lookup and the formatting use the same set.
    const uint32_t flags = m_prefixFlags.load(std::memory_order_relaxed);
    const char* user = (flags & kPrefixUserName) ? ThreadUserName() : nullptr;
    size_t n = FormatLinePrefix(out, capacity, flags, stamp, user, name);
    // The padding is clipped so that the blanks stay within capacity.
    size_t pad = std::min(m_aligner.Padding(n), capacity - n);
    std::fill_n(out + n, pad, u' ');
    return n + pad;
}

// ---- logger --------------------------------------------------------------------------------------

CQxLogger::CQxLogger(std::string logDirectory)
    : m_processId(platform::ProcessInfo::ProcessId()), m_directory(std::move(logDirectory))
{
    // This guarantees one trailing slash for the path joins that follow; an empty directory
    // becomes "/".
    if (m_directory.empty() || m_directory.back() != '/')
        m_directory += '/';
    m_stop.Create(true, false);
}

CQxLogger::~CQxLogger()
{
    // The stop event ends the watch thread's wait; it is joined before the buffers go, since it
    // calls CloseIdleFiles on them.
    m_stop.Set();
    if (m_watchThread.joinable())
        m_watchThread.join();
    {
        std::lock_guard lock(m_mapLock);
        // Cleared first, so IsEnabled reports false while the buffers drain.
        m_hasBuffer.store(false);
        for (auto& [key, buffer] : m_buffers)
            buffer.reset();  // drains: every queued line is written
        m_buffers.clear();
    }
    // The purge thread reads m_directory and m_maxFiles, so it is joined before those members are
    // destroyed.
    WaitPurge();
}

std::string CQxLogger::DefaultLogDirectory()
{
    std::string root = build_settings::kDocrelayCommonAppData;
    // A non-empty environment value replaces the built-in root.
    if (const char* env = std::getenv("DOCRELAY_COMMON_APPDATA"); env && *env)
        root = env;
    // Trailing slashes are removed but a lone "/" is kept, so "/var/lib/" becomes "/var/lib"
    // before the suffix is added.
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root + "/Merrowind/Spoolhaven/";
}

std::string CQxLogger::UserStateLogDirectory()
{
    std::string root = logfiles::UserStateDirectory();
    return root.empty() ? root : root + "/Merrowind/Spoolhaven/";
}

bool CQxLogger::PrepareDirectory()
{
    // The common folder is shared by every user (sticky, like /tmp).
    if (logfiles::MakeDirectories(m_directory, 01777) && logfiles::IsWritableDirectory(m_directory))
        return true;
    // Saved right away, since the fallback attempts below may overwrite errno before the reason
    // text is built.
    const int err = errno;
    if (m_fallbackDirectory.empty() || m_fallbackDirectory == m_directory)
        return false;
    // The fallback's parent is found by dropping one trailing slash and cutting at the last '/':
    // "/h/u/s/A/B/" gives "/h/u/s/A". The parent is made before the fallback itself.
    std::string parent = m_fallbackDirectory;
    if (parent.size() > 1 && parent.back() == '/')
        parent.pop_back();
    parent = parent.substr(0, parent.rfind('/'));
    // The user's own folder: only its owner reads it.
    if (!logfiles::MakeDirectories(parent, 0700) || !logfiles::MakeDirectories(m_fallbackDirectory, 0700) ||
        !logfiles::IsWritableDirectory(m_fallbackDirectory))
        return false;
    m_fallbackReason = "The common log folder \"" + m_directory + "\" cannot be made or written (" + std::strerror(err) +
                       "): the logs go to \"" + m_fallbackDirectory + "\"";
    m_directory = m_fallbackDirectory;
    return true;
}

void CQxLogger::LogFallbackReason()
{
    // Printed at level 0, which LevelName shows as ERROR.
    if (!m_fallbackReason.empty())
        IQxLogger::Printf(this, 0, "CQxLogger::OpenLog: %s", m_fallbackReason.c_str());
}

bool CQxLogger::Initialize(const std::string& configPath)
{
    // The flags must be set before BuildHeader, whose prefix depends on them, and the header must
    // exist before OpenDefaultLog, since MakeBuffer hands it to each buffer.
    SetPrefixFlags(kPrefixStandard);
    BuildHeader();
    if (!OpenDefaultLog())
        return false;
    LogFallbackReason();
    // A failure to read settings does not fail Initialize; the logger keeps its defaults.
    StartSettings(configPath);
    return true;
}

void CQxLogger::BuildHeader()
{
    char16_t prefix[4096];
    // This call also feeds the aligner, so later line prefixes are padded to at least this
    // prefix's length.
    size_t n = BuildPrefix(prefix, std::size(prefix), "SERVICE");
    std::string tail = std::string("Build ") + DocrelayBuildDate() + ". " + OsVersionText() + "\r\n";
    m_header = u"\r\n";
    m_header.append(prefix, n);
    m_header += Utf::Utf8ToUtf16Lossy(tail);
}

std::unique_ptr<CQxLoggerBuffer> CQxLogger::MakeBuffer(const std::string& basePath)
{
    // A buffer whose construction throws is reported as null, so callers see one failure path.
    try {
        return std::make_unique<CQxLoggerBuffer>(this, basePath, m_rotationSize.load(), m_header,
                                                 m_rotationFileNumber.load());
    } catch (const iqxlib::CIqxException&) {
    } catch (const std::exception&) {
    }
    return nullptr;
}

bool CQxLogger::OpenDefaultLog()
{
    if (!PrepareDirectory())
        return false;
    auto buffer = MakeBuffer(m_directory + kBaseName);
    if (!buffer)
        return false;
    std::lock_guard lock(m_mapLock);
    // The buffer is stored under the next free key, and m_hasBuffer turns true only once key 0,
    // the key every writer uses, is filled.
    m_buffers[m_nextBufferKey++] = std::move(buffer);
    m_hasBuffer.store(m_buffers.count(0) != 0);
    return true;
}

bool CQxLogger::OpenUserLog(const std::string& userName, uint32_t sessionId)
{
    // The purge runs once per logger, in the background, starting with the first user log.
    std::call_once(m_purgeOnce, [this] {
        try {
            m_purgeThread = std::thread([this] { Purge(); });
        } catch (const std::exception&) {
            // No thread: the purge is skipped this time.
        }
    });
    m_sessionId.store(sessionId);
    // The result is ignored: if the folder is still missing, MakeBuffer fails below.
    logfiles::MakeDirectories(m_directory, 01777);

    std::string user = userName;
    // A '/' in the user name would split the file name into folders, so it becomes '_'.
    std::replace(user.begin(), user.end(), '/', '_');
    char ids[64];
    std::snprintf(ids, sizeof ids, "-%d-%d", static_cast<int>(sessionId), static_cast<int>(m_processId));
    // Example stem: "alice-" + kBaseName + "-3-1234" for session 3 and process 1234.
    const std::string stem = user + "-" + kBaseName + ids;

    // Reuse this session's and process's log written within the last hour (not a rotated copy).
    std::string base;
    // Modification times are in nanoseconds, so the cutoff one hour back is scaled by 10^9.
    const int64_t limit = (platform::ProcessInfo::Now().seconds - 3600) * 1000000000ll;
    const logfiles::Entry* newest = nullptr;
    auto matches = logfiles::List(m_directory, logfiles::EscapePattern(stem) + "_*.txt");
    for (const auto& e : matches) {
        // Names ending in ").txt" are rotated copies and are never reused.
        if (e.name.size() >= 5 && e.name.compare(e.name.size() - 5, 5, ").txt") == 0)
            continue;
        if (!newest || e.mtimeNsec > newest->mtimeNsec)
            newest = &e;
    }
    if (newest && newest->mtimeNsec > limit) {
        // The ".txt" extension (4 characters) is dropped to give the base path MakeBuffer expects.
        base = m_directory + newest->name.substr(0, newest->name.size() - 4);
    } else {
        const platform::ProcessInfo::LocalTime lt = platform::ProcessInfo::ToLocal(platform::ProcessInfo::Now().seconds);
        char when[64];
        std::snprintf(when, sizeof when, "_%04d-%02d-%02d-%02d%02d%02d", lt.year, lt.month, lt.day, lt.hour, lt.minute,
                      lt.second);
        base = m_directory + stem + when;
    }
    auto buffer = MakeBuffer(base);
    if (!buffer)
        return false;
    {
        std::unique_ptr<CQxLoggerBuffer> old;
        std::lock_guard lock(m_mapLock);
        // The swap happens under the lock, so writers never find key 0 empty between the two logs.
        old = std::move(m_buffers[0]);
        m_buffers[0] = std::move(buffer);
        m_hasBuffer.store(true);
        old.reset();  // the default log's queued lines are written first
    }
    LogFallbackReason();   // this log's first line too
    return true;
}

std::string CQxLogger::CurrentLogFile()
{
    std::lock_guard lock(m_mapLock);
    auto it = m_buffers.find(0);
    // Empty when no log is open at key 0.
    return it == m_buffers.end() || !it->second ? std::string() : it->second->FileName();
}

void CQxLogger::WriteLine(const char* name, const char16_t* text, size_t units)
{
    static constexpr char16_t kEol[] = u"\r\n";
    char16_t prefix[4096];
    // The prefix is built under the lock, so lines enter the buffer in the order their stamps were
    // taken.
    std::lock_guard lock(m_mapLock);
    auto it = m_buffers.find(0);
    if (it == m_buffers.end() || !it->second)
        return;
    size_t n = BuildPrefix(prefix, std::size(prefix), name);
    // Three pieces, with sizes in bytes: prefix, message and CRLF.
    it->second->Put({{prefix, n * sizeof(char16_t)}, {text, units * sizeof(char16_t)}, {kEol, 2 * sizeof(char16_t)}});
}

namespace {

// Formats the message as UTF-16, cut to the logger's limit; 0 when it formats to nothing.
size_t FormatMessage(char16_t* out, const char* format, va_list args)
{
    char text[4096];
    va_list copy;
    // args may be read twice, once per formatting pass, so each pass uses its own copy.
    va_copy(copy, args);
    int n = std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    // A formatting error and an empty result both yield 0, and the callers then write nothing.
    if (n <= 0)
        return 0;
    if (static_cast<size_t>(n) < sizeof text)
        return Utf::Utf8ToUtf16Into(std::string_view(text, static_cast<size_t>(n)), out, CQxLogger::kMessageUnits);
    // Longer than the stack buffer: format whole, then cut at the unit limit on a character boundary.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_copy(copy, args);
    std::vsnprintf(big.data(), big.size(), format, copy);
    va_end(copy);
    return Utf::Utf8ToUtf16Into(std::string_view(big.data(), static_cast<size_t>(n)), out, CQxLogger::kMessageUnits);
}

}  // namespace

void CQxLogger::Print(uint32_t level, const char* format, va_list args)
{
    // Larger levels are more verbose; a message whose level is above the configured one is dropped
    // before any formatting.
    if (level > m_level.load(std::memory_order_relaxed) || !format)
        return;
    iqxlib::LastErrorKeeper keep;
    try {
        char16_t message[kMessageUnits + 1];
        size_t units = FormatMessage(message, format, args);
        if (!units)
            return;
        char scratch[32];
        // The trailing blank is passed here, so an unknown level reads "[LOGLEVEL:7 ]".
        WriteLine(LevelName(level, scratch, sizeof scratch, true), message, units);
    } catch (...) {
        // Logging never throws.
    }
}

void CQxLogger::PrintTagged(const char* tag, const char* format, va_list args)
{
    // Tagged lines bypass the level filter; only a null format stops them.
    if (!format)
        return;
    iqxlib::LastErrorKeeper keep;
    try {
        char16_t message[kMessageUnits + 1];
        size_t units = FormatMessage(message, format, args);
        if (units)
            WriteLine(tag, message, units);
    } catch (...) {
    }
}

void CQxLogger::Dump(uint32_t level, const void* data, size_t length, const char* format, va_list args)
{
    if (level > m_level.load(std::memory_order_relaxed) || !format)
        return;
    // errno on return is its value at entry on success, or the error code set below.
    const int entryError = errno;
    int exitError = entryError;
    try {
        static constexpr char16_t kEol[] = u"\r\n";
        char scratch[32];
        char16_t prefix[4096];
        char16_t message[kMessageUnits + 1];
        // The whole line is written under one lock hold, so another thread's line cannot land
        // between its pieces.
        std::lock_guard lock(m_mapLock);
        auto it = m_buffers.find(0);
        if (it == m_buffers.end() || !it->second) {
            exitError = iqxlib::ERROR_NOT_FOUND;
        } else {
            CQxLoggerBuffer& buffer = *it->second;
            size_t n = BuildPrefix(prefix, std::size(prefix), LevelName(level, scratch, sizeof scratch, false));
            // The prefix is written before the message is formatted, so an empty message still
            // leaves a prefix and line end, with errno set to the invalid-parameter code.
            buffer.Put(prefix, n * sizeof(char16_t));
            size_t units = FormatMessage(message, format, args);
            if (!units) {
                exitError = iqxlib::ERROR_INVALID_PARAMETER;
            } else {
                buffer.Put(message, units * sizeof(char16_t));
                if (length > 0 && data) {
                    // Three units per byte; the buffer only grows, and is reused by each dump made
                    // under the lock.
                    if (m_dumpBuffer.size() < 3 * length + 1)
                        m_dumpBuffer.resize(3 * length + 1);
                    static constexpr char kHex[] = "0123456789abcdef";
                    const auto* bytes = static_cast<const uint8_t*>(data);
                    for (size_t i = 0; i < length; ++i) {
                        // Bytes {0x0A, 0xFF} become " 0a ff".
                        m_dumpBuffer[3 * i] = u' ';
                        m_dumpBuffer[3 * i + 1] = static_cast<char16_t>(kHex[bytes[i] >> 4]);
                        m_dumpBuffer[3 * i + 2] = static_cast<char16_t>(kHex[bytes[i] & 0xF]);
                    }
                    buffer.Put(m_dumpBuffer.data(), 3 * length * sizeof(char16_t));
                }
            }
            buffer.Put(kEol, 2 * sizeof(char16_t));
        }
    } catch (...) {
    }
    errno = exitError;
}

bool CQxLogger::IsEnabled(uint32_t level)
{
    // Both loads are relaxed: the answer is a hint for skipping work, not a promise that a later
    // write succeeds.
    return level <= m_level.load(std::memory_order_relaxed) && m_hasBuffer.load(std::memory_order_relaxed);
}

// ---- watch thread, idle close and purge ------------------------------------------------------------

bool CQxLogger::StartSettings(const std::string& configPath)
{
    auto store = std::make_unique<ConfigStore>(configPath);
    bool writable = false;
    if (!store->Open(&writable))
        return false;
    // Read once here with the store's writable flag; later reloads from the watch thread pass
    // false.
    ReadSettings(*store, writable);
    if (!m_watchThread.joinable() && store->StartWatch()) {
        ConfigStore* watched = store.get();
        try {
            // The thread gets a raw pointer; m_config owns the store, and the destructor joins the
            // thread before members are destroyed.
            m_watchThread = std::thread([this, watched] { WatchThread(watched); });
        } catch (const std::exception&) {
            // If the thread cannot be made, the store is freed on return and the settings read
            // above still apply.
            return true;
        }
        m_config = std::move(store);
    }
    return true;
}

int CQxLogger::WatchThread(ConfigStore* store)
{
    constexpr uint64_t kIdlePeriodMs = 4000;
    uint64_t lastIdleCheck = iqxlib::TickCount64();
    for (;;) {
        uint64_t now = iqxlib::TickCount64();
        // This waits only until the next idle check is due: with the last check at 10000 and now
        // at 11500, it waits 2500 ms.
        uint64_t wait = lastIdleCheck + kIdlePeriodMs > now ? lastIdleCheck + kIdlePeriodMs - now : 0;
        uint32_t r = iqxlib::WaitAny({m_stop, iqxlib::WaitItem(store->WatchFd())}, static_cast<uint32_t>(wait));
        // Index 0 is the stop event; a failed wait also ends the thread, because it could not wait
        // again.
        if (r == iqxlib::WAIT_OBJECT_0 || r == iqxlib::WAIT_FAILED)
            return 0;
        if (r == iqxlib::WAIT_OBJECT_0 + 1 && store->ConsumeChanges()) {
            store->Load();
            ReadSettings(*store, false);
        }
        // Checked on every pass, so a busy configuration folder cannot hold the idle close off.
        now = iqxlib::TickCount64();
        if (now - lastIdleCheck >= kIdlePeriodMs) {
            CloseIdleFiles();
            lastIdleCheck = now;
        }
    }
}

void CQxLogger::CloseIdleFiles(uint32_t idleMs)
{
    std::lock_guard lock(m_mapLock);
    uint64_t now = iqxlib::TickCount64();
    // A single now is taken for every buffer, so each is judged against the same instant.
    for (auto& [key, buffer] : m_buffers)
        if (buffer)
            buffer->CloseIfIdle(now, idleMs);
}

void CQxLogger::WaitPurge()
{
    if (m_purgeThread.joinable())
        m_purgeThread.join();
}

void CQxLogger::Purge()
{
    const int64_t now = platform::ProcessInfo::Now().seconds;
    const std::string base = kBaseName;
    // Rotated copies of user logs, by age.
    for (const auto& e : logfiles::List(m_directory, "*-" + base + "-*).txt"))
        if (e.mtimeSec < now - 90ll * 24 * 3600)
            logfiles::Remove(m_directory + e.name);
    // User logs and their copies, by count, oldest first; room is left for this process's file.
    const uint32_t max = m_maxFiles.load();
    // A limit of 0 turns off the count-based purge.
    if (!max)
        return;
    auto files = logfiles::List(m_directory, "*-" + base + "-*.txt");
    // Names beginning with the base name are the default logs, not user logs, and are kept.
    files.erase(std::remove_if(files.begin(), files.end(),
                               [&](const auto& e) { return e.name.rfind(base, 0) == 0; }),
                files.end());
    // Creation times often tie (the file system's clock is coarse): ties go in name order, the order
    // in which the original platform lists a folder, rather than in hash order.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    std::stable_sort(files.begin(), files.end(),
                     [](const auto& a, const auto& b) { return a.btimeNsec < b.btimeNsec; });
    // Deletion stops one below the limit, leaving room for the file this process writes: with 10
    // files and a limit of 8, three are removed and seven stay.
    for (size_t i = 0; files.size() - i >= max; ++i)
        logfiles::Remove(m_directory + files[i].name);
}
