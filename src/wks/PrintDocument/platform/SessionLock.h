#pragma once
// One working instance per logon session: an exclusive flock on a lock file in the session's
// private runtime folder. The kernel drops the lock when the process ends, even on a crash, so no
// stale state is ever left behind.
#include <string>

namespace platform {

class SessionLock {
public:
    enum class Result {
        Acquired,       // this process is the session's working instance
        HeldElsewhere,  // another process of this session holds it
        Unavailable,    // no folder or lock file could be set up; the caller goes on without one
    };

    SessionLock() = default;
    ~SessionLock();
    SessionLock(const SessionLock&) = delete;
    SessionLock& operator=(const SessionLock&) = delete;

    // runtimeDir ends in '/', as SessionInfo::RuntimeDir gives it.
    Result TryAcquire(const std::string& runtimeDir, const std::string& sessionKey);
    void Release();
    bool Held() const { return fd_ >= 0; }

    static std::string PathFor(const std::string& runtimeDir, const std::string& sessionKey);

private:
    int fd_ = -1;
};

}  // namespace platform
