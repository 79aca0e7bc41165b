// The last system error of the calling thread. errno is thread-local and shared with every library
// the process loads, so it plays the part of the Windows last-error value.
#pragma once

#include <cerrno>
#include <cstdint>

namespace iqxlib {

// Windows error names used across the print client, mapped to their errno counterparts.
inline constexpr int ERROR_SUCCESS = 0;
inline constexpr int ERROR_NOT_SUPPORTED = EOPNOTSUPP;
inline constexpr int ERROR_ACCESS_DENIED = EACCES;
inline constexpr int ERROR_OUTOFMEMORY = ENOMEM;
inline constexpr int ERROR_NOT_FOUND = ENOENT;
inline constexpr int ERROR_FILE_NOT_FOUND = ENOENT;
inline constexpr int ERROR_INVALID_PARAMETER = EINVAL;
inline constexpr int ERROR_INVALID_HANDLE = EBADF;

inline int GetLastError() noexcept { return errno; }
inline void SetLastError(int error) noexcept { errno = error; }

// Keeps the caller's last error across a scope (logging must never change it).
class LastErrorKeeper {
public:
    LastErrorKeeper() noexcept : m_saved(errno) {}
    ~LastErrorKeeper() { errno = m_saved; }
    LastErrorKeeper(const LastErrorKeeper&) = delete;
    LastErrorKeeper& operator=(const LastErrorKeeper&) = delete;

private:
    int m_saved;
};

}  // namespace iqxlib
