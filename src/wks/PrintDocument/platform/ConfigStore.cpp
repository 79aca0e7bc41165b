/*
 * Reads and edits one section of an INI-style settings file and watches the file's folder for
 * changes. Open or Load read the whole file into m_content, which must be a regular file of at
 * most 1 MiB. Find, GetUInt32 and Has then scan that cached text, so they see new values only
 * after a Load. SetUInt32 rebuilds the text with the new entry, rewrites the file in place and
 * keeps the new text as the cache. StartWatch sets up an inotify watch on the folder, and
 * ConsumeChanges drains it to tell whether a Load is due.
 */
#include "platform/ConfigStore.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "build_settings.h"
#include "platform/LogFiles.h"

namespace {

// Strips spaces, tabs, CR and LF at both ends, and all-blank text gives an empty string; for "  ab
// \n", b is 2 and e is 3, giving "ab".
std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Reads to end of file and retries when a signal interrupts. It fails past 1 MiB (1 << 20 bytes)
// and on any other read error, EAGAIN included.
bool ReadAll(int fd, std::string* out)
{
    out->clear();
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out->append(buf, static_cast<size_t>(n));
            if (out->size() > (1u << 20))
                return false;  // not a settings file
            continue;
        }
        if (n == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// Only a regular file is a settings file; opened without blocking, so a FIFO cannot hold the reader.
bool IsRegular(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// The folder to watch: "/etc/d/docrelay.ini" gives "/etc/d", "/x.ini" gives "/" and a bare
// "docrelay.ini" gives ".".
std::string DirectoryOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The last path component, which is compared with the names in inotify events;
// "/etc/d/docrelay.ini" gives "docrelay.ini".
std::string NameOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<uint32_t> ParseConfigNumber(const std::string& raw)
{
    std::string text = Trim(raw);
    if (text.empty())
        return std::nullopt;
    int base = 10;
    const char* p = text.c_str();
    // A 0x prefix counts only when something follows it. "0x7B" parses "7B" in base 16 to 123,
    // while "0x" alone stays in base 10 and fails on the 'x'.
    if (text.size() > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    // strtoull would itself accept leading blanks and a sign, so the first character must be a
    // digit; "-5", "+5" and "0x-5" are refused here.
    if (!std::isxdigit(static_cast<unsigned char>(*p)))
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(p, &end, base);
    // Fails on overflow (ERANGE), on trailing text such as "12 kb", and on any value above
    // 4294967295.
    if (errno || *end || v > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<uint32_t>(v);
}

std::string ConfigStore::DefaultPath()
{
    if (const char* env = std::getenv("DOCRELAY_CONFIG_FILE"); env && *env)
        return env;
    return std::string(build_settings::kDocrelayConfigDir) + "/docrelay.ini";
}

ConfigStore::ConfigStore(std::string path, std::string section) : m_path(std::move(path)), m_section(std::move(section))
{
}

bool ConfigStore::Open(bool* writable)
{
    *writable = false;
    // Tries read-write with create first, so a missing file is made when the folder allows it.
    // When that fails, a read-only open still lets the values be read, with writable left false.
    int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd >= 0) {
        *writable = true;
    } else {
        fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return false;
    }
    unique_fd owner(fd);
    return IsRegular(fd) && ReadAll(fd, &m_content);
}

bool ConfigStore::Load()
{
    unique_fd fd(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd || !IsRegular(fd.get()) || !ReadAll(fd.get(), &m_content)) {
        m_content.clear();
        return false;
    }
    return true;
}

// Scans m_content line by line, and the last line counts even without a newline. Lines before any
// header are skipped, as are blank lines and lines starting with ';' or '#'. A header decides
// whether the lines after it belong to m_section, compared case-insensitively after trimming, so
// "[ DocRelay ]" matches "docrelay". The first matching key wins, even across a repeated section,
// and its value comes back trimmed and possibly empty.
std::optional<std::string> ConfigStore::Find(const std::string& key) const
{
    bool inSection = false;
    size_t pos = 0;
    while (pos <= m_content.size()) {
        size_t eol = m_content.find('\n', pos);
        if (eol == std::string::npos)
            eol = m_content.size();
        std::string line = Trim(m_content.substr(pos, eol - pos));
        pos = eol + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[') {
            // A header without a closing bracket, such as "[docrelay", ends the current section
            // rather than opening one.
            inSection = line.back() == ']' && strcasecmp(Trim(line.substr(1, line.size() - 2)).c_str(),
                                                         m_section.c_str()) == 0;
            continue;
        }
        if (!inSection)
            continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        if (strcasecmp(Trim(line.substr(0, eq)).c_str(), key.c_str()) == 0)
            return Trim(line.substr(eq + 1));
    }
    return std::nullopt;
}

std::optional<uint32_t> ConfigStore::GetUInt32(const std::string& key) const
{
    auto text = Find(key);
    if (!text)
        return std::nullopt;
    return ParseConfigNumber(*text);
}

bool ConfigStore::Has(const std::string& key) const
{
    return Find(key).has_value();
}

bool ConfigStore::SetUInt32(const std::string& key, uint32_t value)
{
    // Rebuild the content: replace the key's line in the section, or add it after the section header
    // (adding the section when there is none).
    std::string entry = key + "=" + std::to_string(value);
    // Each raw line is copied with its own line ending. Only key lines inside matching sections
    // are dropped, so comments, blank lines and other sections stay byte for byte.
    std::string out;
    bool inSection = false, done = false, sawSection = false;
    size_t pos = 0;
    while (pos < m_content.size()) {
        size_t eol = m_content.find('\n', pos);
        size_t next = eol == std::string::npos ? m_content.size() : eol + 1;
        std::string raw = m_content.substr(pos, next - pos);
        std::string line = Trim(raw);
        pos = next;
        if (!line.empty() && line.front() == '[') {
            inSection = line.back() == ']' && strcasecmp(Trim(line.substr(1, line.size() - 2)).c_str(),
                                                         m_section.c_str()) == 0;
            out += raw;
            // A header on the last line without a newline gets one, so the entry starts on a line
            // of its own.
            if (!raw.empty() && raw.back() != '\n')
                out += '\n';
            // The entry goes only after the first matching header, and done keeps a repeated
            // section from getting a second copy while its old key lines are still dropped.
            // Example: "[docrelay]\nPort=1\n" with key "port" and value 2 becomes
            // "[docrelay]\nport=2\n", using the caller's spelling of the key.
            if (inSection && !done) {
                sawSection = true;
                out += entry + "\n";
                done = true;
            }
            continue;
        }
        if (inSection && !line.empty() && line[0] != ';' && line[0] != '#') {
            size_t eq = line.find('=');
            if (eq != std::string::npos && strcasecmp(Trim(line.substr(0, eq)).c_str(), key.c_str()) == 0)
                continue;  // the old value, replaced by the entry above
        }
        out += raw;
    }
    // When no header matches, the section is appended at the end, after a newline if the text
    // lacks one. An empty file becomes "[docrelay]\nkey=value\n" for the default section.
    if (!sawSection) {
        if (!out.empty() && out.back() != '\n')
            out += '\n';
        out += "[" + m_section + "]\n" + entry + "\n";
    }
    // The open has no O_CREAT, so the file must still exist. It is truncated and rewritten in
    // place, and m_content takes the new text only when every step succeeds.
    unique_fd fd(::open(m_path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd || !IsRegular(fd.get()) || ::ftruncate(fd.get(), 0) != 0 || !logfiles::WriteAll(fd.get(), out.data(), out.size()))
        return false;
    m_content = std::move(out);
    return true;
}

bool ConfigStore::StartWatch()
{
    unique_fd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd)
        return false;
    // Watching the folder catches a file replaced by rename or deleted and recreated, and
    // IN_ATTRIB reports permission changes. On failure the new descriptor is closed and m_watch
    // keeps its previous value.
    if (::inotify_add_watch(fd.get(), DirectoryOf(m_path).c_str(),
                            IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_ATTRIB) < 0)
        return false;
    m_watch = std::move(fd);
    return true;
}

// Reads the non-blocking descriptor until it has nothing left, where EAGAIN ends the loop, so one
// call empties the queue. Each record is an inotify_event header followed by ev->len bytes of
// name, so the offset steps past both. A queue overflow means events were lost and counts as a
// change; events for other files in the folder are ignored.
bool ConfigStore::ConsumeChanges()
{
    if (!m_watch)
        return false;
    const std::string name = NameOf(m_path);
    bool changed = false;
    alignas(inotify_event) char buf[8192];
    for (;;) {
        ssize_t n = ::read(m_watch.get(), buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
            if (ev->mask & IN_Q_OVERFLOW)
                changed = true;
            else if (ev->len && name == ev->name)
                changed = true;
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
    }
    return changed;
}
