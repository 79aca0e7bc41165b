// Test peer that plays the remote print server's side of the loopback channel library: a broker
// that serves the library's control socket and announces sessions, and raw channel connections
// that speak NET packets (9-byte header, then the payload). Every wait is bounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vantler_loopback.h"

namespace print_server_peer {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;
inline constexpr Millis kDefaultWait = 5000ms;
inline constexpr std::uint32_t kPrintPort = 25004;
inline constexpr std::uint32_t kMaxPayload = 64u << 20;

struct ListenInfo {
  std::string guid;
  std::uint32_t port = 0;
  std::string host;
  std::uint16_t tcpPort = 0;
  vantler_loopback::Token token{};
};

// Serves $VANTLER_LOOPBACK_CONTROL in a private 0700 folder and logs every line both ways.
class Broker {
 public:
  Broker();
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  const std::string& ControlPath() const { return path_; }

  // Sessions stay announced: a library that (re)connects is told every open one.
  void OpenSession(const std::string& guid, std::uint32_t id, const std::string& type, const std::string& user,
                   const std::string& domain);
  void CloseSession(const std::string& guid);
  void BreakListen(const std::string& guid, std::uint32_t port = kPrintPort);
  void Raise(const std::string& guid, std::uint32_t port, std::uint32_t event);
  // Fault injection: the next call of op fails with err ("*" = any session).
  void Fail(const std::string& op, const std::string& guid, int err);
  // The same, sent first thing to the next library that connects (what "FAIL init" needs).
  void FailOnConnect(const std::string& op, const std::string& guid, int err);
  // Any line, as is (malformed-input tests).
  void SendRaw(const std::string& line);
  // Closes the current control connection; the library reconnects.
  void DropConnection();

  // Takes the next READY: a library has connected.
  bool WaitReady(Millis timeout = kDefaultWait);
  std::optional<ListenInfo> WaitListen(const std::string& guid, Millis timeout = kDefaultWait);
  // First unconsumed line from the library equal to `line` or starting with `line` + " ".
  std::optional<std::string> WaitLine(const std::string& line, Millis timeout = kDefaultWait);
  // No such line arrives within `window` (for "nothing happens" checks).
  bool NoLine(const std::string& line, Millis window);
  std::vector<std::string> Received() const;
  int ConnectionCount() const;

 private:
  void Serve();
  void SendLocked(const std::string& line);
  void OnAccepted(int fd);
  std::optional<std::string> TakeLocked(const std::string& line);

  std::string dir_;
  std::string path_;
  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int clientFd_ = -1;
  int connections_ = 0;
  std::string inbuf_;
  std::deque<std::string> unconsumed_;
  std::vector<std::string> received_;
  std::map<std::string, std::string> sessions_;  // guid -> SESSION_OPEN line
  std::vector<std::string> onConnect_;
  bool stopping_ = false;
  std::thread thread_;
};

struct Packet {
  std::uint32_t cmd = 0;
  std::uint8_t status = 0;
  std::uint32_t size = 0;
  std::vector<std::uint8_t> payload;
};

// One channel connection from the print server's side: TCP to the LISTEN address, token first.
class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Loopback addresses only. `token` defaults to the LISTEN line's.
  bool Connect(const ListenInfo& at, std::optional<vantler_loopback::Token> token = std::nullopt,
               Millis timeout = kDefaultWait);
  // TCP only, no token (for token tests).
  bool ConnectRaw(const ListenInfo& at, Millis timeout = kDefaultWait);
  bool SendRaw(const void* data, std::size_t n);
  bool SendRaw(const std::vector<std::uint8_t>& bytes) { return SendRaw(bytes.data(), bytes.size()); }
  bool Send(std::uint32_t cmd, std::uint8_t status, const std::vector<std::uint8_t>& payload = {});
  // Misbehaving server modes. A header that announces `size` payload bytes, and no payload.
  bool Announce(std::uint32_t cmd, std::uint8_t status, std::uint32_t size);
  // Sends the packet up to `count` times as fast as the channel takes it; stops early when one
  // write cannot go on for `stall` (the client stopped reading). The number of whole packets sent.
  std::size_t Flood(std::uint32_t cmd, const std::vector<std::uint8_t>& payload, std::size_t count, Millis stall);
  bool RecvExact(void* data, std::size_t n, Millis timeout = kDefaultWait);
  // Header, then DataSize bytes (at most kMaxPayload).
  std::optional<Packet> Recv(Millis timeout = kDefaultWait);
  // The client closed its end: end of stream (or reset) within timeout; bytes before it are dropped.
  bool ExpectClosed(Millis timeout = kDefaultWait);
  void HalfClose();
  void Close();
  // Abortive close (RST).
  void Reset();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The print server's side of the handshake: takes the client's cmdNegotiate, answers with the
// given version, version text and flags, and, when the client's answer has status 0, confirms with
// `confirm`. The client's answer (or nothing when none came).
inline constexpr std::uint32_t kProtocolVersion = 0x00010500;
std::vector<std::uint8_t> NegotiateBody(std::uint32_t version, std::uint32_t flags, const std::string& text = "2.4.0");
std::optional<Packet> Negotiate(Connection& c, std::uint32_t version = kProtocolVersion, std::uint32_t flags = 0x77,
                                std::uint8_t confirm = 0, Millis timeout = kDefaultWait);

// The names in a folder (no "." entries); empty when it cannot be read.
std::set<std::string> ListFolder(const std::string& dir);

// Little-endian helpers for building payloads.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v);
std::uint32_t GetU32(const std::uint8_t* p);

}  // namespace print_server_peer
