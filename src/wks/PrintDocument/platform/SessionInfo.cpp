/*
 * Derives a per-session key and number from XDG_SESSION_ID, and creates the private runtime folder
 * for per-session files. Key and NumericId read the environment and pass it to the pure KeyFrom
 * and NumericIdFrom. RuntimeDir creates the folder when it is missing, then checks it with lstat
 * before returning it.
 */
#include "platform/SessionInfo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace platform {

std::string SessionInfo::KeyFrom(const char* xdgSessionId)
{
    if (xdgSessionId == nullptr || *xdgSessionId == '\0')
        return "0";
    // Percent-escaping: "c2" stays as it is, and "a.b" becomes "a%2Eb". '%' is escaped too, so
    // distinct ids give distinct keys.
    static const char hex[] = "0123456789ABCDEF";
    std::string key;
    for (const char* p = xdgSessionId; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '_' || c == '-';
        if (plain) {
            key.push_back(static_cast<char>(c));
        } else {
            key.push_back('%');
            key.push_back(hex[c >> 4]);
            key.push_back(hex[c & 0xF]);
        }
    }
    return key;
}

uint32_t SessionInfo::NumericIdFrom(const std::string& key)
{
    size_t start = key.size();
    // This walks back over the trailing digits: for "c12", start ends at 1 and the value is 12.
    // With no trailing digit the result is 0.
    while (start > 0 && key[start - 1] >= '0' && key[start - 1] <= '9')
        --start;
    uint64_t value = 0;
    for (size_t i = start; i < key.size(); ++i) {
        value = value * 10 + static_cast<uint64_t>(key[i] - '0');
        // The check runs after each digit, so the 64-bit value cannot overflow before a result
        // above 32 bits is refused.
        if (value > UINT32_MAX)
            return 0;  // not a session number we could show
    }
    return static_cast<uint32_t>(value);
}

std::string SessionInfo::Key()
{
    return KeyFrom(std::getenv("XDG_SESSION_ID"));
}

uint32_t SessionInfo::NumericId()
{
    const char* id = std::getenv("XDG_SESSION_ID");
    return NumericIdFrom(id != nullptr ? id : "");
}

namespace {

// True when path is a real directory owned by us and closed to everyone else.
bool IsPrivateDir(const std::string& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return false;
    // lstat makes a symlink fail S_ISDIR, and the 077 mask rejects any group or other permission
    // bit.
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::optional<std::string> SessionInfo::RuntimeDir()
{
    std::string dir;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && xdg[0] == '/') {
        dir = xdg;
        // Trailing slashes are trimmed so "/run/x/" gives "/run/x/docrelay"; the size guard keeps
        // a bare "/".
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        dir += "/docrelay";
    } else {
        char buf[64];
        std::snprintf(buf, sizeof buf, "/tmp/docrelay-%u", static_cast<unsigned>(geteuid()));
        dir = buf;
    }
    // On EEXIST, whatever already has the name is judged by IsPrivateDir.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    if (!IsPrivateDir(dir))
        return std::nullopt;
    return dir + "/";
}

}  // namespace platform
