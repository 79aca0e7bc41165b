#pragma once
// The end of the logon session reaches the process as SIGTERM or SIGHUP (SIGINT from a terminal).
// They are blocked in every thread and read from a signalfd on the message loop.
#include <signal.h>

namespace platform {

class SessionSignals {
public:
    // Blocks the session-end signals in the calling thread. Call first thing in main, before any
    // thread starts: threads inherit the mask, so none of them can take the signal instead.
    static void Block();
    static sigset_t Set();

    // Throws std::system_error when the signalfd cannot be made.
    SessionSignals();
    ~SessionSignals();
    SessionSignals(const SessionSignals&) = delete;
    SessionSignals& operator=(const SessionSignals&) = delete;

    int Fd() const { return fd_; }
    // The next pending signal number, or 0 when none is pending.
    int Read();

private:
    int fd_ = -1;
};

}  // namespace platform
