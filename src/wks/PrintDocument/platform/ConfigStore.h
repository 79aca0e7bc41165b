// The print client's machine-wide settings: one section of an INI file (it stands in for a registry key),
// with values in decimal or 0x hexadecimal. The file's directory is watched with inotify, because
// editors replace files by rename; WatchFd() can join any wait and ConsumeChanges() tells whether the
// file itself changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "SmartHandle.h"

class ConfigStore {
public:
    // DOCRELAY_CONFIG_FILE, else docrelay.ini in the configuration folder of the build.
    static std::string DefaultPath();

    explicit ConfigStore(std::string path, std::string section = "docrelay");

    // Creates the file when missing (if the folder allows), else opens it. False when it can be neither
    // created nor read. `writable` tells whether values may be written.
    bool Open(bool* writable);
    // Reads the file again; false when it cannot be read (the previous values are dropped).
    bool Load();

    // The value of key in the section (case-insensitive names), when present and a valid number.
    std::optional<uint32_t> GetUInt32(const std::string& key) const;
    // Whether the key is present at all, valid or not.
    bool Has(const std::string& key) const;
    // Writes key=value into the section, keeping the rest of the file.
    bool SetUInt32(const std::string& key, uint32_t value);

    bool StartWatch();
    int WatchFd() const noexcept { return m_watch.get(); }
    // Drains the pending watch events; true when one of them concerned the file.
    bool ConsumeChanges();

    const std::string& Path() const noexcept { return m_path; }

private:
    std::optional<std::string> Find(const std::string& key) const;

    std::string m_path;
    std::string m_section;
    std::string m_content;
    unique_fd m_watch;
};

// Parses "123" or "0x7B" (whole text, blanks around allowed) into a 32-bit value.
std::optional<uint32_t> ParseConfigNumber(const std::string& text);
