#pragma once
// The session's exit request: the working instance listens on a Unix socket in the session's
// private runtime folder; a "/exit" process connects and sends one request byte. Only a peer of
// the same user is heard.
#include <sys/types.h>

#include <chrono>
#include <string>

namespace platform {

class ExitChannel {
public:
    static constexpr char kRequestByte = 'X';

    ExitChannel() = default;
    ~ExitChannel();
    ExitChannel(const ExitChannel&) = delete;
    ExitChannel& operator=(const ExitChannel&) = delete;

    static std::string PathFor(const std::string& runtimeDir, const std::string& sessionKey);

    // Server side. Replaces a stale socket left at path (the caller holds the session lock, so no
    // live instance owns it). False with errno set when the socket cannot be made.
    bool Listen(const std::string& path);
    int ListenFd() const { return fd_; }
    const std::string& Path() const { return path_; }
    // Accepts one pending connection (call when ListenFd is readable). True when it came from a
    // process of our own user and carried the request byte within readLimit.
    bool AcceptRequest(std::chrono::milliseconds readLimit = std::chrono::milliseconds(1000));
    // Closes the socket and removes its path, unless another socket has replaced it since.
    void Close();

    // Client side.
    enum class SendResult { Delivered, NoInstance, Failed };
    static SendResult RequestExit(const std::string& path,
                                  std::chrono::milliseconds limit = std::chrono::milliseconds(1000));

private:
    int fd_ = -1;
    std::string path_;
    ino_t ino_ = 0;
    dev_t dev_ = 0;
};

}  // namespace platform
