// Who and where the calling code runs: process and thread ids, the user and the local time, as the
// logger's prefixes and file names show them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::ProcessInfo {

uint32_t ProcessId();
uint32_t ThreadId();          // the kernel's id of the calling thread
uint32_t UserId();            // the effective user
// The login name of a user; empty when the user database has none.
std::optional<std::string> UserName(uint32_t userId);

// The wall clock, and a reading of it broken down in the process's time zone.
struct WallTime {
    int64_t seconds = 0;      // since the epoch
    int32_t nanoseconds = 0;
};
WallTime Now();
struct LocalTime {
    int year = 0, month = 0, day = 0;   // month and day from 1
    int hour = 0, minute = 0, second = 0;
    long utcOffsetSeconds = 0;
};
LocalTime ToLocal(int64_t seconds);

}  // namespace platform::ProcessInfo
