// File-system helpers of the log files: listing by pattern, no-replace renames, creation times,
// directory creation and the "directory is a link" test. Every open refuses to follow a symlink.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace logfiles {

struct Entry {
    std::string name;  // within the directory
    int64_t mtimeSec = 0;
    int64_t btimeNsec = 0;  // creation time (the modification time where the file system keeps none)
    int64_t mtimeNsec = 0;
};

// Regular files of dir whose names match the fnmatch pattern (symlinks are left out).
std::vector<Entry> List(const std::string& dir, const std::string& pattern);
// Escapes fnmatch's special characters so that text matches only itself.
std::string EscapePattern(const std::string& text);
// mkdir -p; the last component gets `leafMode` (set explicitly, whatever the umask) when created.
bool MakeDirectories(const std::string& dir, mode_t leafMode);
// True when the calling user may create files in dir (errno set when not).
bool IsWritableDirectory(const std::string& dir);
// The user's own state folder: $XDG_STATE_HOME when absolute, else ~/.local/state (home from $HOME,
// else the password database); no trailing '/'; empty when neither is known.
std::string UserStateDirectory();
// rename that fails instead of replacing an existing target.
bool RenameNoReplace(const std::string& from, const std::string& to);
// True when path itself is a symbolic link.
bool IsSymlink(const std::string& path);
// True when something (of any kind, a dangling link too) is at path.
bool Exists(const std::string& path);
// Removes the file; false (errno set) when it could not.
bool Remove(const std::string& path);

// Opens path for appending (created 0644 when missing, emptied when truncate): no symlink is
// followed and nothing but a regular file is kept, so a FIFO planted under the name never blocks the
// writer. The descriptor, or -1 with errno set.
int OpenForAppend(const std::string& path, bool truncate);
// Writes all of data (retrying interrupted writes); false when the file refused some of it.
bool WriteAll(int fd, const void* data, size_t size);
// Size of the open file, or of the file at path when fd is -1; 0 when it cannot be read.
uint64_t FileSize(int fd, const std::string& path);

}  // namespace logfiles
