// One initialised library: the control connection to the peer, the sessions it announced, the
// handle table, the I/O thread and the callback pool. VtInit creates it, VtCleanUp retires it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dispatcher.h"
#include "vantler_loopback.h"
#include "vantlerapi.h"

namespace vt {

using vantler_loopback::Guid;
using vantler_loopback::Token;
using Clock = std::chrono::steady_clock;

struct Handle {
  explicit Handle(std::uint64_t id, bool listener) : id(id), listener(listener) {}
  virtual ~Handle() = default;

  const std::uint64_t id;
  const bool listener;
  // Guarded by the instance mutex.
  bool closedLocally = false;
  bool registered = false;
  VT_CONN_CB cb = nullptr;
  std::uint32_t mask = 0;
  void* ctx = nullptr;
  std::vector<std::uint32_t> held;  // raised before the first registration
};

struct Conn : Handle {
  Conn(std::uint64_t id, int fd, std::uint64_t listenerId, const Guid& guid, std::uint32_t port)
      : Handle(id, false), fd(fd), listenerId(listenerId), guid(guid), port(port) {}
  ~Conn() override;  // the socket closes once the last call in progress has let go of it

  const int fd;
  const std::uint64_t listenerId;
  const Guid guid;
  const std::uint32_t port;
  std::mutex readMutex;
  std::mutex writeMutex;
  std::atomic<bool> aborted{false};  // closed locally or cleaned up: blocked calls give up
  // Guarded by the instance mutex.
  bool hangupPending = false;  // the peer hung up while bytes were still unread or a read was under way
  int readers = 0;             // reads in progress: one may be taking the last bytes before the end
  bool brokenRaised = false;
};

struct Listener : Handle {
  Listener(std::uint64_t id, int fd, const Guid& guid, std::uint32_t port, const Token& token)
      : Handle(id, true), fd(fd), guid(guid), port(port), token(token) {}
  ~Listener() override;

  int fd;
  const Guid guid;
  const std::uint32_t port;
  const Token token;
  std::deque<std::shared_ptr<Conn>> untaken;
};

// What VtResolveAddressW hands out and VtListenFromW reads.
struct ProtocolParameter {
  static constexpr std::uint32_t kMagic = 0x56545050;  // "VTPP"
  std::uint32_t magic = kMagic;
  Guid guid{};
  std::uint32_t port = 0;
};

class Instance {
 public:
  explicit Instance(std::string controlPath);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // 0, or the error that makes VtInit fail.
  int Start();
  // Idempotent; releases blocked calls, drops queued callbacks, waits for running ones (except
  // on the calling thread) and joins the I/O thread.
  void Shutdown();

  VT_BOOL RegisterEventNotification(std::uint32_t ev, VT_SESSION_CB cb, void* ctx);
  VT_BOOL StartNotification();
  VT_BOOL ResolveAddress(std::uint32_t kind, const char16_t* guidText, std::uint32_t port, void** param);
  std::uint64_t Listen(const ProtocolParameter& param);
  VT_BOOL RegisterConnectionEvents(std::uint64_t h, std::uint32_t mask, VT_CONN_CB cb, void* ctx);
  std::uint64_t GetConnectionHandle(std::uint64_t listen);
  VT_BOOL Read(std::uint64_t h, void* buf, std::uint32_t* count, std::uint32_t waitMs);
  VT_BOOL Write(std::uint64_t h, const void* buf, std::uint32_t* count, std::uint32_t waitMs);
  void Close(std::uint64_t h);
  bool IsHandleValid(std::uint64_t h);

 private:
  struct Session {
    VT_SESSION_INFO info;
  };
  struct PendingAccept {
    int fd;
    std::uint64_t listenerId;
    Token received{};
    std::size_t got = 0;
    Clock::time_point deadline;
  };
  struct Fault {
    std::string op;
    std::optional<Guid> guid;  // none = any session
    int err;
  };
  enum Tag : std::uint64_t { kWake = 1, kControl = 2, kListener = 3, kPending = 4, kConn = 5 };

  void IoLoop();
  int TimeoutMs(Clock::time_point now) const;

  // Everything below runs with mutex_ held.
  void TryConnectControl();
  void DropControl();
  void ReadControl();
  void FlushControl();
  void HandleLine(std::string_view line);
  bool HandleMessage(const std::vector<std::string_view>& f);
  void SendLine(std::string line);
  void OnListenerReady(std::uint64_t id, std::uint32_t events);
  void OnPendingReady(std::uint64_t id);
  void DropPending(std::uint64_t id);
  void OnConnEvent(std::uint64_t id, std::uint32_t events);
  void ExpirePending(Clock::time_point now);
  void Raise(const std::shared_ptr<Handle>& h, std::uint32_t event);
  void RaiseBroken(const std::shared_ptr<Conn>& c);
  void Post(const std::shared_ptr<Handle>& h, std::uint32_t event);
  void PostSession(std::uint32_t ev, const VT_SESSION_INFO& info);
  void CloseConnLocked(const std::shared_ptr<Conn>& c, bool tellPeer);
  void CloseListenerLocked(const std::shared_ptr<Listener>& l);
  void CheckHangupAfterRead(const std::shared_ptr<Conn>& c, bool reachedEnd);
  std::shared_ptr<Listener> FindListener(const Guid& guid, std::uint32_t port);
  int TakeFault(const char* op, const std::optional<Guid>& guid);
  void EpollAdd(int fd, Tag tag, std::uint64_t id, std::uint32_t events);
  void EpollDel(int fd);
  void Wake();

  template <typename T>
  std::shared_ptr<T> Find(std::uint64_t h);
  // The connection of a read or write, or null with errno set.
  std::shared_ptr<Conn> ConnForIo(std::uint64_t h, const void* buf, const std::uint32_t* count);

  const std::string controlPath_;
  std::mutex mutex_;
  std::condition_variable greetCv_;
  bool greeting_ = true;  // VtInit still waits for the peer's first lines
  int initError_ = 0;
  bool stopping_ = false;
  int epfd_ = -1;
  int wakeFd_ = -1;
  int controlFd_ = -1;
  bool controlWantsOut_ = false;
  std::string controlIn_;
  bool discardingLine_ = false;
  std::string controlOut_;
  Clock::time_point nextConnect_{};
  std::map<std::uint64_t, std::shared_ptr<Handle>> handles_;
  std::map<std::uint64_t, PendingAccept> pending_;
  std::uint64_t nextPending_ = 1;
  std::map<Guid, Session> sessions_;
  VT_SESSION_CB onConnect_ = nullptr;
  void* onConnectCtx_ = nullptr;
  VT_SESSION_CB onDisconnect_ = nullptr;
  void* onDisconnectCtx_ = nullptr;
  bool notifying_ = false;
  std::vector<Fault> faults_;
  Dispatcher dispatcher_{4};
  std::thread io_;
};

// Never reused in the life of the process, across VtInit/VtCleanUp cycles too.
std::uint64_t NextHandleId();

void LogLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vt
