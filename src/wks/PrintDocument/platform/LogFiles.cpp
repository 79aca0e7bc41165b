/*
 * Thin POSIX wrappers used by the log and job files: listing a directory by fnmatch pattern with
 * statx times, escaping a name into a pattern, creating a directory path, finding the user's state
 * folder, renaming without replacing, link and existence tests, and opening a regular file for
 * appending. The functions keep no shared state; each answers through its return value, and a
 * failing system call leaves its errno for the caller.
 */
#include "platform/LogFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace logfiles {

std::vector<Entry> List(const std::string& dir, const std::string& pattern)
{
    std::vector<Entry> out;
    // O_NOFOLLOW makes the open fail when dir itself is a symbolic link, so such a folder lists as
    // empty.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (dfd < 0)
        return out;
    // On success the DIR takes over dfd, so only the failure branch closes it by hand; dfd stays
    // usable for the statx calls relative to the directory.
    DIR* d = ::fdopendir(dfd);
    if (!d) {
        ::close(dfd);
        return out;
    }
    while (dirent* e = ::readdir(d)) {
        // With FNM_PERIOD a leading dot must be matched by a literal dot, so a pattern such as
        // "jobs-*.list" never picks up hidden files.
        if (::fnmatch(pattern.c_str(), e->d_name, FNM_PERIOD) != 0)
            continue;
        struct statx sx;
        // AT_SYMLINK_NOFOLLOW stats the entry itself, so a link to a regular file fails the
        // S_ISREG test below; an entry that vanished meanwhile is skipped.
        if (::statx(dfd, e->d_name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MTIME | STATX_BTIME, &sx) != 0)
            continue;
        if (!S_ISREG(sx.stx_mode))
            continue;
        Entry entry;
        entry.name = e->d_name;
        entry.mtimeSec = sx.stx_mtime.tv_sec;
        entry.mtimeNsec = sx.stx_mtime.tv_sec * 1000000000ll + sx.stx_mtime.tv_nsec;
        // stx_mask tells whether the file system returned a creation time; without one the
        // modification time stands in, so every entry has a value to sort by.
        entry.btimeNsec = (sx.stx_mask & STATX_BTIME)
                              ? sx.stx_btime.tv_sec * 1000000000ll + sx.stx_btime.tv_nsec
                              : entry.mtimeNsec;
        out.push_back(std::move(entry));
    }
    ::closedir(d);
    return out;
}

std::string EscapePattern(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

bool MakeDirectories(const std::string& dir, mode_t leafMode)
{
    std::string path;
    size_t pos = 0;
    std::string trimmed = dir;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    // Tries each prefix ending at a slash: "/a/b" tries "/a" and then "/a/b"; the empty prefix
    // before a leading slash is skipped, and pos passing the end after the leaf ends the loop.
    while (pos <= trimmed.size()) {
        size_t slash = trimmed.find('/', pos);
        if (slash == std::string::npos)
            slash = trimmed.size();
        path = trimmed.substr(0, slash);
        pos = slash + 1;
        if (path.empty())
            continue;
        bool leaf = slash == trimmed.size();
        // The leaf is made 0700 so it is never more open than that before chmod sets leafMode
        // regardless of umask; a leaf that already existed keeps its mode.
        if (::mkdir(path.c_str(), leaf ? 0700 : 0755) == 0) {
            if (leaf)
                ::chmod(path.c_str(), leafMode);
        } else if (errno != EEXIST) {
            return false;
        }
    }
    struct stat st;
    // mkdir also reports EEXIST for an existing non-directory, so this final stat is what proves a
    // directory is there.
    return ::stat(trimmed.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsWritableDirectory(const std::string& dir)
{
    return ::access(dir.c_str(), W_OK | X_OK) == 0;
}

std::string UserStateDirectory()
{
    std::string root;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') {
        root = state;
    } else {
        if (const char* home = std::getenv("HOME"); home && home[0] == '/')
            root = home;
        else if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
            root = pw->pw_dir;
        if (root.empty())
            return root;
        while (root.size() > 1 && root.back() == '/')
            root.pop_back();
        root += "/.local/state";
    }
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

bool RenameNoReplace(const std::string& from, const std::string& to)
{
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool IsSymlink(const std::string& path)
{
    std::string p = path;
    // lstat on "link/" would resolve the link, so trailing slashes are removed first.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool Remove(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

int OpenForAppend(const std::string& path, bool truncate)
{
    // O_NONBLOCK changes nothing for a regular file and keeps a FIFO from blocking the open.
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (truncate ? O_TRUNC : 0);
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0)
        return -1;
    struct stat st;
    // The name may already hold a FIFO or device node; anything but a regular file is closed and
    // reported as EINVAL.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

bool WriteAll(int fd, const void* data, size_t size)
{
    const auto* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        // write may take only part of the buffer; the loop resumes where it stopped until all size
        // bytes are in.
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

uint64_t FileSize(int fd, const std::string& path)
{
    struct stat st;
    if (fd >= 0 ? ::fstat(fd, &st) == 0 : ::stat(path.c_str(), &st) == 0)
        return static_cast<uint64_t>(st.st_size);
    return 0;
}

}  // namespace logfiles
