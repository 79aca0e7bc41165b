/*
 * Thin wrappers over POSIX calls that give the process and thread ids, the effective user and its
 * login name, and the wall clock broken into local fields.
 */
#include "platform/ProcessInfo.h"

#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include <vector>

namespace platform::ProcessInfo {

uint32_t ProcessId()
{
    return static_cast<uint32_t>(::getpid());
}

uint32_t ThreadId()
{
    return static_cast<uint32_t>(::gettid());
}

uint32_t UserId()
{
    return static_cast<uint32_t>(::geteuid());
}

std::optional<std::string> UserName(uint32_t userId)
{
    // getpwuid_r puts the record's strings into this buffer; a record needing more fails, and the
    // result is nullopt.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(static_cast<uid_t>(userId), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
        pw.pw_name == nullptr)
        return std::nullopt;
    return std::string(pw.pw_name);
}

WallTime Now()
{
    timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return {static_cast<int64_t>(ts.tv_sec), static_cast<int32_t>(ts.tv_nsec)};
}

LocalTime ToLocal(int64_t seconds)
{
    const time_t t = static_cast<time_t>(seconds);
    struct tm lt {};
    ::localtime_r(&t, &lt);
    // tm counts years from 1900 and months from 0, so both are shifted to LocalTime's fields.
    return {lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, lt.tm_gmtoff};
}

}  // namespace platform::ProcessInfo
