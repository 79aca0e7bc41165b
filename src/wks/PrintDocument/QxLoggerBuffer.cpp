/*
 * Writes the records of one log file. Write takes each record under the file lock, opens the file
 * on demand and gathers the header (only for a file it creates) and the records in m_pending. It
 * writes them in one call at kWriteBlockBytes or on the last record. Every kRotationCheckEvery
 * writes, CheckRotation measures the file; past the rotation size it renames the file to the next
 * numbered copy, after Renumber has trimmed and renumbered the older copies. CloseIfIdle and the
 * destructor close the file under the same lock, writing gathered bytes first.
 */
#include "QxLoggerBuffer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Event.h"
#include "platform/LogFiles.h"

namespace {

constexpr uint64_t kJunctionRecheckMs = 5000;

// Keeps the trailing slash so a file name can follow directly: "/var/log/docrelay" gives
// "/var/log/", and a path without '/' gives "./".
std::string DirectoryOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// Copy number of "<base>(NN).txt", or -1.
long CopyNumber(const std::string& name, size_t baseLength)
{
    if (name.size() < baseLength + 6)
        return -1;
    // p skips the base and the "(" after it: "docrelay(03).txt" with base length 8 gives 3, while
    // "docrelay().txt" gives -1.
    const char* p = name.c_str() + baseLength + 1;
    char* end = nullptr;
    long n = std::strtol(p, &end, 10);
    if (end == p || std::strcmp(end, ").txt") != 0)
        return -1;
    return n;
}

}  // namespace

CQxLoggerBuffer::CQxLoggerBuffer(CQxLogger* owner, std::string basePath, uint64_t rotationSize,
                                 std::u16string header, uint32_t rotationFileNumber)
    : m_owner(owner), m_basePath(std::move(basePath)), m_fileName(m_basePath + ".txt"),
      m_rotationSize(rotationSize), m_lastWrite(iqxlib::TickCount64()),
      m_rotationFileNumber(rotationFileNumber ? rotationFileNumber : 1),
      m_header(reinterpret_cast<const char*>(header.data()), header.size() * sizeof(char16_t)),
      m_directory(DirectoryOf(m_basePath))
{
}

CQxLoggerBuffer::~CQxLoggerBuffer()
{
    Flush(false);
    std::lock_guard lock(m_fileLock);
    CloseFile();
}

bool CQxLoggerBuffer::IsJunction()
{
    uint64_t now = iqxlib::TickCount64();
    // Only a positive answer is cached, for kJunctionRecheckMs, and a stored 0 means nothing is
    // cached. Found at tick 10000, calls until 14999 skip the check; a negative answer is
    // rechecked on each call.
    if (m_junctionTime && now - m_junctionTime < kJunctionRecheckMs)
        return true;
    if (logfiles::IsSymlink(m_directory)) {
        m_junctionTime = now ? now : 1;
        return true;
    }
    m_junctionTime = 0;
    return false;
}

bool CQxLoggerBuffer::OpenFile(bool truncate)
{
    const int fd = logfiles::OpenForAppend(m_fileName, truncate);
    if (fd < 0)
        return false;
    m_file.reset(fd);
    return true;
}

void CQxLoggerBuffer::FlushPending()
{
    if (m_file)
        (void)logfiles::WriteAll(m_file.get(), m_pending.data(), m_pending.size());   // failed bytes are dropped
    // Cleared even without an open file, so gathered bytes never outlive a close; the last-write
    // time restarts the idle count.
    m_pending.clear();
    m_lastWrite = iqxlib::TickCount64();
}

void CQxLoggerBuffer::CloseFile()
{
    if (!m_file)
        return;
    FlushPending();
    m_file.reset();
}

void CQxLoggerBuffer::Append(const void* data, size_t count)
{
    const auto* p = static_cast<const uint8_t*>(data);
    m_pending.insert(m_pending.end(), p, p + count);
}

bool CQxLoggerBuffer::Write(const void* data, size_t count, bool last)
{
    std::lock_guard lock(m_fileLock);
    try {
        if (!m_file) {
            // Read before opening, because opening creates the file, so only a new file gets the
            // header.
            const bool exists = logfiles::Exists(m_fileName);
            if (IsJunction())
                return true;
            m_headerNeeded = !exists;
            if (!OpenFile(false))
                return true;
        }
        // A failed check drops this record and leaves the counter at 0, so the next write checks
        // again.
        if (m_writeCounter == 0 && !CheckRotation())
            return true;
        m_writeCounter = (m_writeCounter + 1) % kRotationCheckEvery;
        if (m_headerNeeded) {
            Append(m_header.data(), m_header.size());
            m_headerNeeded = false;
        }
        Append(data, count);
        // The time of the last write is taken when the gathered bytes go to the file, which happens
        // within the same pass of the writer.
        if (last || m_pending.size() >= kWriteBlockBytes)
            FlushPending();
    } catch (const std::bad_alloc&) {
        // On out of memory every gathered byte is dropped, not just this record.
        m_pending.clear();
    }
    return true;
}

bool CQxLoggerBuffer::CheckRotation()
{
    FlushPending();
    const uint64_t size = logfiles::FileSize(m_file ? m_file.get() : -1, m_fileName);
    if (size == 0 || size <= m_rotationSize.load())
        return true;

    m_file.reset();
    const uint32_t limit = m_rotationFileNumber.load();
    // Renumber returns the count of copies kept, always below the limit, and the new copy takes
    // the next number.
    if (m_rotationIndex == kIndexUnset || m_rotationIndex >= limit)
        m_rotationIndex = Renumber();
    m_rotationIndex += 1;
    if (IsJunction())
        return false;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "(%02u).txt", m_rotationIndex);
    if (!logfiles::RenameNoReplace(m_fileName, m_basePath + suffix)) {
        // Keep appending to the current file rather than emptying it; the next check tries again.
        m_rotationIndex -= 1;
        return OpenFile(false);
    }
    // The rename freed the name, so the file opens emptied and its next write starts with the
    // header.
    if (!OpenFile(true))
        return false;
    m_headerNeeded = true;
    return true;
}

uint32_t CQxLoggerBuffer::Renumber()
{
    if (IsJunction())
        return 0;
    const std::string baseName = m_basePath.substr(m_directory.size());
    auto copies = logfiles::List(m_directory, logfiles::EscapePattern(baseName) + "(*).txt");
    // Oldest copy (lowest number) first, so the deletions drop the oldest and the renames never collide.
    std::stable_sort(copies.begin(), copies.end(), [&](const auto& a, const auto& b) {
        long na = CopyNumber(a.name, baseName.size()), nb = CopyNumber(b.name, baseName.size());
        return na != nb ? na < nb : a.name < b.name;
    });
    const uint32_t limit = m_rotationFileNumber.load();
    size_t first = 0;
    // Oldest copies go until fewer than the limit remain. Example: limit 3 and copies (02), (05),
    // (07), (09): 02 and 05 are removed, 07 becomes (01), 09 becomes (02), k is 2 and the rotated
    // file becomes (03).
    while (copies.size() - first >= limit) {
        logfiles::Remove(m_directory + copies[first].name);
        ++first;
    }
    uint32_t k = 0;
    for (size_t i = first; i < copies.size(); ++i) {
        ++k;
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "(%02u).txt", k);
        std::string target = baseName + suffix;
        if (target != copies[i].name)
            logfiles::RenameNoReplace(m_directory + copies[i].name, m_directory + target);
    }
    return k;
}

void CQxLoggerBuffer::CloseIfIdle(uint64_t nowTick, uint32_t idleMs)
{
    std::lock_guard lock(m_fileLock);
    // The ticks are unsigned: last write 1000, now 3500 and idleMs 2000 give 2500 > 2000, so the
    // file closes after writing gathered bytes.
    if (m_file && nowTick - m_lastWrite > idleMs)
        CloseFile();
}

bool CQxLoggerBuffer::IsFileOpen()
{
    std::lock_guard lock(m_fileLock);
    return m_file.valid();
}
