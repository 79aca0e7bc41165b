#pragma once
// Which logon session this process belongs to, and the private folder where the per-session
// lock and exit socket live.
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct SessionInfo {
    // Session key as it appears in file names: $XDG_SESSION_ID, else "0". Bytes that are not
    // [A-Za-z0-9_-] are written as %XX, so the key can never leave its folder and two sessions
    // never share a key.
    static std::string Key();
    // The session id's trailing decimal digits ("c2" -> 2), else 0; the number in log file names.
    static uint32_t NumericId();
    // $XDG_RUNTIME_DIR/docrelay/ or, when that is unset or not absolute, /tmp/docrelay-<uid>/;
    // created 0700 when missing. Empty when the folder is a symlink, is not ours or is open to
    // others: then nothing per-session may be placed in it. Always ends in '/'.
    static std::optional<std::string> RuntimeDir();

    // Pure forms of the above, for tests and for callers that already hold the values.
    static std::string KeyFrom(const char* xdgSessionId);
    static uint32_t NumericIdFrom(const std::string& sessionId);
};

}  // namespace platform
