/*
 * Runs one library instance: a Unix-socket control connection to a peer that reports sessions and
 * sets faults, loopback TCP listeners whose connections must first send a random token, and the
 * handle table the API works on. A single I/O thread owns the epoll set and, under mutex_, parses
 * control lines, accepts and checks connections, detects hang-ups and flushes outgoing control
 * text. API calls take the same mutex to find handles and change state, but block in recv and send
 * outside it. Events reach callbacks through the dispatcher, keyed by handle id or by session, and
 * a callback is never invoked under mutex_. Start comes first; Shutdown, effective once, closes
 * everything, joins the I/O thread, then stops the dispatcher.
 */
#include "instance.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Utf.h"
#include "text.h"

namespace vt {

namespace vl = vantler_loopback;

namespace {

// Caps the accepted sockets still sending their token; any beyond it are closed as soon as they
// are accepted.
constexpr std::size_t kMaxPendingAccepts = 64;
// Bound on buffered control text; SendLine drops a whole line that would pass it, never part of
// one.
constexpr std::size_t kMaxControlOut = 1 << 20;
// Session dispatch keys always carry this bit; handle ids count up from 1, so the two key spaces
// stay apart.
constexpr std::uint64_t kSessionKeyBit = 1ull << 63;

// Starts at 1 so that 0 keeps meaning no handle.
std::atomic<std::uint64_t> g_nextHandle{1};

// Puts the tag in the top 8 bits and the id in the low 56 bits; for example tag 3 with id 5 gives
// 0x0300000000000005, which IoLoop splits back with >> 56 and the 56-bit mask.
std::uint64_t MakeTag(std::uint64_t tag, std::uint64_t id) { return tag << 56 | (id & ((1ull << 56) - 1)); }

// Callbacks of one session stay in order; the key space is apart from handle ids.
std::uint64_t SessionKey(const Guid& g) {
  // Xor-and-multiply hash over the 16 GUID bytes; the top bit is then forced on. Two sessions that
  // collide only share one ordered queue.
  std::uint64_t h = 1469598103934665603ull;
  for (auto b : g) h = (h ^ b) * 1099511628211ull;
  return kSessionKeyBit | (h & ~kSessionKeyBit);
}

// Percent-decoding comes first, and a malformed field yields nullopt; the decoded bytes are then
// read as UTF-8.
std::optional<std::u16string> DecodeName(std::string_view field) {
  auto bytes = vl::PercentDecode(field);
  if (!bytes) return std::nullopt;
  return Utf::Utf8ToUtf16(*bytes);
}

// Every byte is compared whatever the first difference, so the time taken does not depend on how
// much of the token matched.
bool TokensEqual(const Token& a, const Token& b) {
  unsigned diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= unsigned(a[i] ^ b[i]);
  return diff == 0;
}

// getrandom may return fewer bytes than asked or be interrupted, so it loops until the token is
// full; any other error gives nullopt, which Listen turns into EIO.
std::optional<Token> RandomToken() {
  Token t{};
  std::size_t got = 0;
  while (got < t.size()) {
    ssize_t n = getrandom(t.data() + got, t.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    got += std::size_t(n);
  }
  return t;
}

// Clamped to 0..1000000 so the int passed to poll cannot overflow; a deadline already past gives
// 0, and poll then returns at once.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1000000 ? 1000000 : int(left);
}

// Waits for fd to be ready for `events` until deadline: 1 ready, 0 expired, -1 error.
int WaitReady(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, RemainingMs(deadline));
    // An interrupted poll is retried with the remaining time recomputed from the deadline.
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

// 0 when the next recv/send may go ahead; else the error that ends the call.
int BeforeIo(const Conn& c, short events, bool limited, Clock::time_point deadline) {
  // Checked before every recv or send, so a local close or Shutdown ends the loop; unlimited calls
  // skip poll and rely on the blocking socket, which shutdown wakes.
  if (c.aborted) return ECONNABORTED;
  if (!limited) return 0;
  int r = WaitReady(c.fd, events, deadline);
  if (r == 0) return ETIMEDOUT;
  return r < 0 ? errno : 0;
}

}  // namespace

std::uint64_t NextHandleId() { return g_nextHandle.fetch_add(1); }

void LogLine(const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  // Longer messages are cut to 511 characters.
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  std::fprintf(stderr, "vantlerapi: %s\n", text);
}

// The fd is closed only here, when the last shared_ptr goes; a close elsewhere only shuts the
// socket down, so a read or write still holding the Conn never sees its fd number reused.
Conn::~Conn() { ::close(fd); }

Listener::~Listener() {
  if (fd >= 0) ::close(fd);
}

Instance::Instance(std::string controlPath) : controlPath_(std::move(controlPath)) {}

// Shutdown joins the I/O thread first, so no thread is using these fds when they are closed.
Instance::~Instance() {
  Shutdown();
  if (controlFd_ >= 0) ::close(controlFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  if (epfd_ >= 0) ::close(epfd_);
}

template <typename T>
std::shared_ptr<T> Instance::Find(std::uint64_t h) {
  auto it = handles_.find(h);
  if (it == handles_.end()) return nullptr;
  return std::dynamic_pointer_cast<T>(it->second);
}

int Instance::Start() {
  epfd_ = epoll_create1(EPOLL_CLOEXEC);
  if (epfd_ < 0) return errno;
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) return errno;
  {
    std::lock_guard lock(mutex_);
    // The eventfd is watched so Wake can end an epoll_wait at any time.
    EpollAdd(wakeFd_, kWake, 0, EPOLLIN);
    TryConnectControl();
    // Nobody to hear from: no greeting to wait for (the I/O thread keeps trying to connect).
    if (controlFd_ < 0) greeting_ = false;
  }
  io_ = std::thread(&Instance::IoLoop, this);
  std::unique_lock lock(mutex_);
  // Waits up to kGreetingWaitMs for IoLoop to clear greeting_ after its first read of the control
  // socket, so a FAIL init line in the peer's first data can still set initError_.
  greetCv_.wait_for(lock, std::chrono::milliseconds(vl::kGreetingWaitMs), [&] { return !greeting_; });
  // Cleared also on timeout, so a FAIL init line arriving later is refused.
  greeting_ = false;
  return initError_;
}

void Instance::Shutdown() {
  std::vector<std::shared_ptr<Handle>> closing;
  {
    std::lock_guard lock(mutex_);
    // A second call returns at once; VtInit's failure path and the destructor may both call it.
    if (stopping_) return;
    stopping_ = true;
    for (auto& [id, h] : handles_) closing.push_back(h);
    handles_.clear();
    for (auto& h : closing) {
      // Flagged first so Raise and queued callbacks drop their events; connections are shut down
      // rather than closed because a reader may still hold the fd.
      h->closedLocally = true;
      if (auto c = std::dynamic_pointer_cast<Conn>(h)) {
        c->aborted = true;
        ::shutdown(c->fd, SHUT_RDWR);  // wakes blocked reads and writes
      } else if (auto l = std::dynamic_pointer_cast<Listener>(h)) {
        l->untaken.clear();
        if (l->fd >= 0) ::close(l->fd);
        l->fd = -1;
      }
    }
    for (auto& [id, p] : pending_) ::close(p.fd);
    pending_.clear();
    sessions_.clear();
    // Makes epoll_wait return so IoLoop sees stopping_.
    Wake();
  }
  // Joined outside mutex_, which IoLoop needs to get to its stopping_ check.
  if (io_.joinable()) io_.join();
  dispatcher_.Stop();
}

// ---- control connection -----------------------------------------------------------------

void Instance::TryConnectControl() {
  // Set before trying, so any failure below is retried after kReconnectMs.
  nextConnect_ = Clock::now() + std::chrono::milliseconds(vl::kReconnectMs);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // VtInit has checked that the path fits with room for the terminating zero, and addr is zeroed.
  std::memcpy(addr.sun_path, controlPath_.data(), controlPath_.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return;
  }
  controlFd_ = fd;
  controlIn_.clear();
  discardingLine_ = false;
  controlOut_.clear();
  controlWantsOut_ = false;
  EpollAdd(fd, kControl, 0, EPOLLIN);
  // READY is queued as the first line, after the buffers are reset; IoLoop sends it.
  SendLine("READY");
}

void Instance::DropControl() {
  EpollDel(controlFd_);
  ::close(controlFd_);
  controlFd_ = -1;
  controlIn_.clear();
  controlOut_.clear();
  controlWantsOut_ = false;
  nextConnect_ = Clock::now() + std::chrono::milliseconds(vl::kReconnectMs);
  // Without the peer no session is known any more.
  for (auto& [guid, s] : sessions_) PostSession(VT_USER_DISCONNECT, s.info);
  sessions_.clear();
  LogLine("control connection lost; reconnecting");
}

void Instance::SendLine(std::string line) {
  if (controlFd_ < 0) return;
  // The +1 counts the newline.
  if (controlOut_.size() + line.size() + 1 > kMaxControlOut) {
    LogLine("control output full; message dropped");
    return;
  }
  controlOut_ += line;
  controlOut_ += '\n';
  // IoLoop, perhaps blocked in epoll_wait, does the sending.
  Wake();
}

void Instance::FlushControl() {
  // Sends until the buffer drains or the socket would block; a zero-byte send or any other error
  // drops the connection.
  while (controlFd_ >= 0 && !controlOut_.empty()) {
    ssize_t n = ::send(controlFd_, controlOut_.data(), controlOut_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      controlOut_.erase(0, std::size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    DropControl();
    return;
  }
  if (controlFd_ < 0) return;
  bool wants = !controlOut_.empty();
  // EPOLLOUT is watched only while text waits; a writable socket would otherwise wake the
  // level-triggered loop again and again. epoll_ctl runs only when this changes.
  if (wants != controlWantsOut_) {
    epoll_event ev{};
    ev.events = EPOLLIN | (wants ? EPOLLOUT : 0u);
    ev.data.u64 = MakeTag(kControl, 0);
    epoll_ctl(epfd_, EPOLL_CTL_MOD, controlFd_, &ev);
    controlWantsOut_ = wants;
  }
}

void Instance::ReadControl() {
  char buf[8192];
  for (;;) {
    // Reads until the socket would block; 0 bytes, the end of the stream, or an error drops the
    // connection.
    ssize_t n = ::recv(controlFd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      DropControl();
      return;
    }
    std::string_view data(buf, std::size_t(n));
    while (!data.empty()) {
      std::size_t nl = data.find('\n');
      std::string_view part = data.substr(0, nl);
      // A line too long to keep is skipped chunk by chunk until its newline.
      if (discardingLine_) {
        if (nl != std::string_view::npos) discardingLine_ = false;
      } else if (controlIn_.size() + part.size() > vl::kMaxLine) {
        LogLine("control line longer than %zu bytes ignored", vl::kMaxLine);
        controlIn_.clear();
        // When the newline is in this chunk the long line ends here, and nothing further is
        // skipped.
        discardingLine_ = nl == std::string_view::npos;
      } else {
        controlIn_.append(part);
        if (nl != std::string_view::npos) {
          // The buffer is cleared after the move so it is empty again for the next line.
          std::string line = std::move(controlIn_);
          controlIn_.clear();
          // A line ending in CRLF is accepted as well.
          if (!line.empty() && line.back() == '\r') line.pop_back();
          HandleLine(line);
          if (controlFd_ < 0) return;
        }
      }
      // Without a newline the whole chunk is used up and waits in controlIn_.
      data = nl == std::string_view::npos ? std::string_view() : data.substr(nl + 1);
    }
  }
}

void Instance::HandleLine(std::string_view line) {
  if (line.empty()) return;
  // Rejected lines are logged in printable form and have no other effect.
  if (!HandleMessage(vl::SplitFields(line))) LogLine("ignored control line: %s", Printable(line).c_str());
}

bool Instance::HandleMessage(const std::vector<std::string_view>& f) {
  const std::string_view cmd = f[0];
  // SESSION_OPEN guid id type user domain; any malformed field rejects the whole line.
  if (cmd == "SESSION_OPEN" && f.size() == 6) {
    auto guid = vl::ParseGuid(f[1]);
    auto id = vl::ParseNumber<std::uint32_t>(f[2]);
    auto user = DecodeName(f[4]);
    auto domain = DecodeName(f[5]);
    if (!guid || !id || !user || !domain || (f[3] != "user" && f[3] != "service")) return false;
    Session s{};
    s.info.Type = f[3] == "service" ? VT_SESSION_TYPE_SERVICE : VT_SESSION_TYPE_USER;
    std::memcpy(s.info.SessionGuid, guid->data(), guid->size());
    CopyTruncated(*user, s.info.UserName, VT_USERNAME_UNITS);
    CopyTruncated(*domain, s.info.Domain, VT_DOMAIN_UNITS);
    s.info.SessionId = *id;
    // A repeated open for the same GUID replaces the record and raises a second connect callback.
    sessions_[*guid] = s;
    PostSession(VT_USER_CONNECT, s.info);
    return true;
  }
  if (cmd == "SESSION_CLOSE" && f.size() == 2) {
    auto guid = vl::ParseGuid(f[1]);
    if (!guid) return false;
    auto it = sessions_.find(*guid);
    // Closing an unknown session is rejected and logged.
    if (it == sessions_.end()) return false;
    PostSession(VT_USER_DISCONNECT, it->second.info);
    sessions_.erase(it);
    return true;
  }
  if ((cmd == "BREAK_LISTEN" && f.size() == 3) || (cmd == "RAISE" && f.size() == 4)) {
    auto guid = vl::ParseGuid(f[1]);
    auto port = vl::ParseNumber<std::uint32_t>(f[2]);
    // BREAK_LISTEN always raises a broken connection; RAISE passes its number on as the event,
    // unchecked.
    auto event = cmd == "RAISE" ? vl::ParseNumber<std::uint32_t>(f[3]) : VT_EVENT_BROKENCONNECTION;
    if (!guid || !port || !event) return false;
    auto l = FindListener(*guid, *port);
    if (!l) return false;
    Raise(l, *event);
    return true;
  }
  if (cmd == "FAIL" && f.size() == 4) {
    static constexpr std::string_view kOps[] = {"resolve", "listen", "register_listen", "register_conn",
                                                "start_notification", "init"};
    bool known = false;
    for (auto op : kOps) known = known || op == f[1];
    auto err = vl::ParseNumber<std::uint32_t>(f[3]);
    std::optional<Guid> guid;
    // "*" leaves guid empty, and TakeFault matches an empty guid against every session.
    if (f[2] != "*") {
      guid = vl::ParseGuid(f[2]);
      if (!guid) return false;
    }
    // err must be 0..4095; 0 only clears the fault.
    if (!known || !err || *err > 4095) return false;
    if (f[1] == "init") {
      if (!greeting_) return false;  // too late: VtInit has returned
      if (*err != 0) initError_ = int(*err);
      return true;
    }
    // At most one fault per op and guid: a new line replaces the old one. For example, after FAIL
    // listen * 5 the next Listen for any session fails once with errno 5, and the fault is used
    // up.
    std::erase_if(faults_, [&](const Fault& x) { return x.op == f[1] && x.guid == guid; });
    if (*err != 0) faults_.push_back(Fault{std::string(f[1]), guid, int(*err)});
    return true;
  }
  return false;
}

void Instance::PostSession(std::uint32_t ev, const VT_SESSION_INFO& info) {
  // Nothing is queued before StartNotification; that call replays the sessions known by then.
  if (!notifying_) return;
  VT_SESSION_CB cb = ev == VT_USER_CONNECT ? onConnect_ : onDisconnect_;
  void* ctx = ev == VT_USER_CONNECT ? onConnectCtx_ : onDisconnectCtx_;
  if (!cb) return;
  Guid g;
  std::memcpy(g.data(), info.SessionGuid, g.size());
  // info is captured by value, so the callback's pointer stays valid even after sessions_ changes.
  // The session key keeps one session's connect and disconnect in order.
  dispatcher_.Post(SessionKey(g), [cb, ctx, info] { cb(ctx, &info); });
}

// ---- I/O thread ---------------------------------------------------------------------------

int Instance::TimeoutMs(Clock::time_point now) const {
  // Earliest of the reconnect time (only while disconnected) and each pending token deadline; -1
  // means wait without limit.
  Clock::time_point next = Clock::time_point::max();
  if (controlFd_ < 0) next = nextConnect_;
  for (auto& [id, p] : pending_) next = std::min(next, p.deadline);
  if (next == Clock::time_point::max()) return -1;
  // +1 ms makes up for truncation: a deadline 2.4 ms away gives 2 + 1 = 3 ms, so the loop does not
  // wake just before it.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
  return ms <= 0 ? 0 : int(std::min<long long>(ms, 60000));
}

void Instance::IoLoop() {
  epoll_event events[64];
  int timeout;
  {
    std::lock_guard lock(mutex_);
    // Sends the READY that Start queued before the first wait.
    FlushControl();
    timeout = TimeoutMs(Clock::now());
  }
  for (;;) {
    int n = epoll_wait(epfd_, events, 64, timeout);
    // Errors other than EINTR are logged and treated as no events, so the loop keeps running.
    if (n < 0 && errno != EINTR) {
      LogLine("epoll_wait failed: %s", std::strerror(errno));
      n = 0;
    }
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    bool controlSeen = false;
    for (int i = 0; i < n; ++i) {
      std::uint64_t tag = events[i].data.u64 >> 56;
      std::uint64_t id = events[i].data.u64 & ((1ull << 56) - 1);
      std::uint32_t ev = events[i].events;
      switch (tag) {
        case kWake: {
          std::uint64_t v;
          // Drains the nonblocking eventfd counter until it would block.
          while (::read(wakeFd_, &v, sizeof v) > 0) {
          }
          break;
        }
        case kControl:
          // Skipped if an earlier event in this batch dropped the control connection.
          if (controlFd_ < 0) break;
          if (ev & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
            ReadControl();
            controlSeen = true;
          }
          break;
        case kListener:
          OnListenerReady(id, ev);
          break;
        case kPending:
          OnPendingReady(id);
          break;
        case kConn:
          OnConnEvent(id, ev);
          break;
        default:
          break;
      }
    }
    auto now = Clock::now();
    ExpirePending(now);
    if (controlFd_ < 0 && now >= nextConnect_) TryConnectControl();
    FlushControl();
    // Start's wait ends with the first batch that read the control socket, or as soon as there is
    // no control connection.
    if (greeting_ && (controlSeen || controlFd_ < 0)) {
      greeting_ = false;
      greetCv_.notify_all();
    }
    timeout = TimeoutMs(now);
  }
}

void Instance::OnListenerReady(std::uint64_t id, std::uint32_t events) {
  auto l = Find<Listener>(id);
  if (!l || l->fd < 0) return;
  // An error or hang-up on the listening socket removes it from epoll and raises a broken
  // connection once; its fd stays open until the listener is closed.
  if (events & (EPOLLERR | EPOLLHUP)) {
    EpollDel(l->fd);
    Raise(l, VT_EVENT_BROKENCONNECTION);
    return;
  }
  for (;;) {
    int fd = ::accept4(l->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // A connection aborted before it was taken is skipped; accepting goes on.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) LogLine("accept failed: %s", std::strerror(errno));
      return;
    }
    if (pending_.size() >= kMaxPendingAccepts) {
      ::close(fd);
      continue;
    }
    std::uint64_t pid = nextPending_++;
    // Each accepted socket gets kTokenTimeoutMs to send its whole token before ExpirePending
    // closes it.
    pending_[pid] = PendingAccept{fd, id, {}, 0, Clock::now() + std::chrono::milliseconds(vl::kTokenTimeoutMs)};
    EpollAdd(fd, kPending, pid, EPOLLIN | EPOLLRDHUP);
  }
}

void Instance::DropPending(std::uint64_t id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  EpollDel(it->second.fd);
  ::close(it->second.fd);
  pending_.erase(it);
}

void Instance::OnPendingReady(std::uint64_t id) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  PendingAccept& p = it->second;
  // The token may arrive in pieces over several events; got counts what has come so far.
  while (p.got < p.received.size()) {
    ssize_t n = ::recv(p.fd, p.received.data() + p.got, p.received.size() - p.got, MSG_DONTWAIT);
    if (n > 0) {
      p.got += std::size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    DropPending(id);  // closed or failed before the whole token came
    return;
  }
  auto l = Find<Listener>(p.listenerId);
  // The listener may have been closed since accept; a mismatch is logged only while the listener
  // still exists.
  if (!l || l->closedLocally || !TokensEqual(p.received, l->token)) {
    if (l) LogLine("connection with a wrong token refused");
    DropPending(id);
    return;
  }
  int fd = p.fd;
  EpollDel(fd);
  pending_.erase(it);
  // Made blocking because Read and Write without a time limit rely on a blocking recv or send; any
  // setup failure closes the socket quietly.
  int flags = fcntl(fd, F_GETFL);
  int one = 1;
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
    ::close(fd);
    return;
  }
  auto c = std::make_shared<Conn>(NextHandleId(), fd, l->id, l->guid, l->port);
  handles_[c->id] = c;
  // Waits here until GetConnectionHandle hands it out; CONNECTED is raised on the listener, not on
  // the connection.
  l->untaken.push_back(c);
  // Hang-up detection only: the I/O thread never consumes channel bytes.
  EpollAdd(fd, kConn, c->id, EPOLLRDHUP);
  SendLine("ACCEPTED " + vl::FormatGuid(l->guid) + " " + std::to_string(l->port) + " " + vl::FormatHandle(c->id));
  Raise(l, VT_EVENT_CONNECTED);
}

void Instance::ExpirePending(Clock::time_point now) {
  // Collected first because DropPending erases from the map being walked.
  std::vector<std::uint64_t> expired;
  for (auto& [id, p] : pending_)
    if (p.deadline <= now) expired.push_back(id);
  for (auto id : expired) DropPending(id);
}

void Instance::OnConnEvent(std::uint64_t id, std::uint32_t events) {
  auto c = Find<Conn>(id);
  if (!c || c->closedLocally || c->brokenRaised) return;
  EpollDel(c->fd);  // level-triggered: stop watching once the hang-up is known
  if (events & (EPOLLHUP | EPOLLERR)) {
    RaiseBroken(c);
    return;
  }
  int unread = 0;
  // A read under way may have taken the last bytes and not yet seen the end: raised after it returns,
  // so a close on the event cannot cut the bytes it holds.
  if (c->readers == 0 && ioctl(c->fd, FIONREAD, &unread) == 0 && unread == 0)
    RaiseBroken(c);
  else
    c->hangupPending = true;  // raised once the reader has taken the rest
}

void Instance::CheckHangupAfterRead(const std::shared_ptr<Conn>& c, bool reachedEnd) {
  std::lock_guard lock(mutex_);
  // Called by every Read on its way out, whatever its result.
  --c->readers;
  if (!c->hangupPending || c->brokenRaised || c->closedLocally) return;
  if (c->readers > 0) return;   // the last reader to return raises it
  int unread = 0;
  // reachedEnd means the read's recv reported the end or an error, so nothing is left to take.
  if (reachedEnd || (ioctl(c->fd, FIONREAD, &unread) == 0 && unread == 0)) RaiseBroken(c);
}

// ---- events -------------------------------------------------------------------------------

void Instance::RaiseBroken(const std::shared_ptr<Conn>& c) {
  // A connection raises its broken event at most once.
  if (c->brokenRaised) return;
  c->brokenRaised = true;
  c->hangupPending = false;
  Raise(c, VT_EVENT_BROKENCONNECTION);
}

void Instance::Raise(const std::shared_ptr<Handle>& h, std::uint32_t event) {
  if (h->closedLocally) return;
  // Events raised before registration are kept in order and replayed by RegisterConnectionEvents.
  if (!h->registered) {
    h->held.push_back(event);
    return;
  }
  Post(h, event);
}

void Instance::Post(const std::shared_ptr<Handle>& h, std::uint32_t event) {
  // The mask and callback are taken when the event is queued, so a later registration does not
  // change events already queued.
  if (!(h->mask & event) || !h->cb) return;
  VT_CONN_CB cb = h->cb;
  void* ctx = h->ctx;
  // A weak reference keeps the queued task from holding the handle alive; events of one handle
  // stay in order under its id key.
  std::weak_ptr<Handle> weak = h;
  std::uint64_t id = h->id;
  dispatcher_.Post(id, [this, weak, id, event, cb, ctx] {
    {
      // A handle closed meanwhile gets no more events.
      std::lock_guard lock(mutex_);
      auto still = weak.lock();
      if (!still || still->closedLocally || stopping_) return;
    }
    // Run without mutex_, so the callback may call back into the API.
    cb(reinterpret_cast<VT_HANDLE>(static_cast<std::uintptr_t>(id)), event, ctx);
  });
}

// ---- API ----------------------------------------------------------------------------------

int Instance::TakeFault(const char* op, const std::optional<Guid>& guid) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    // Takes the first fault for op whose GUID is empty (any session) or equal; each fault fails
    // one call. With no GUID, as for start_notification, only "*" faults match.
    if (it->op == op && (!it->guid || (guid && *it->guid == *guid))) {
      int err = it->err;
      faults_.erase(it);
      return err;
    }
  }
  return 0;
}

VT_BOOL Instance::RegisterEventNotification(std::uint32_t ev, VT_SESSION_CB cb, void* ctx) {
  std::lock_guard lock(mutex_);
  if (ev == VT_USER_CONNECT) {
    onConnect_ = cb;
    onConnectCtx_ = ctx;
  } else if (ev == VT_USER_DISCONNECT) {
    onDisconnect_ = cb;
    onDisconnectCtx_ = ctx;
  } else {
    errno = EINVAL;
    return 0;
  }
  errno = 0;
  return 1;
}

VT_BOOL Instance::StartNotification() {
  std::lock_guard lock(mutex_);
  // The fault is checked on every call, even after notification has started.
  if (int err = TakeFault("start_notification", std::nullopt)) {
    errno = err;
    return 0;
  }
  // Sessions already open are replayed once; later calls succeed without a replay.
  if (!notifying_) {
    notifying_ = true;
    for (auto& [guid, s] : sessions_) PostSession(VT_USER_CONNECT, s.info);
  }
  return 1;
}

VT_BOOL Instance::ResolveAddress(std::uint32_t kind, const char16_t* guidText, std::uint32_t port, void** param) {
  if (kind != VT_ADDRESS_SESSION || !guidText || !param) {
    errno = EINVAL;
    return 0;
  }
  // GUID text that NarrowAscii cannot narrow within 64 units is refused with EINVAL.
  auto text = NarrowAscii(guidText, 64);
  auto guid = text ? vl::ParseGuid(*text) : std::nullopt;
  if (!guid) {
    errno = EINVAL;
    return 0;
  }
  std::lock_guard lock(mutex_);
  if (int err = TakeFault("resolve", guid)) {
    errno = err;
    return 0;
  }
  // The session must be open now; Listen looks it up again, as it may close in between.
  if (!sessions_.count(*guid)) {
    errno = ENOENT;
    return 0;
  }
  // Owned by the caller until VtFreeProtocolParameter.
  auto* p = new ProtocolParameter;
  p->guid = *guid;
  p->port = port;
  *param = p;
  return 1;
}

std::shared_ptr<Listener> Instance::FindListener(const Guid& guid, std::uint32_t port) {
  for (auto& [id, h] : handles_) {
    if (!h->listener || h->closedLocally) continue;
    // static_pointer_cast is enough because the listener flag tells the kind.
    auto l = std::static_pointer_cast<Listener>(h);
    if (l->guid == guid && l->port == port) return l;
  }
  return nullptr;
}

std::uint64_t Instance::Listen(const ProtocolParameter& param) {
  std::lock_guard lock(mutex_);
  if (int err = TakeFault("listen", param.guid)) {
    errno = err;
    return 0;
  }
  auto s = sessions_.find(param.guid);
  if (s == sessions_.end()) {
    errno = ENOENT;
    return 0;
  }
  if (s->second.info.Type == VT_SESSION_TYPE_SERVICE) {
    errno = EOPNOTSUPP;
    return 0;
  }
  if (FindListener(param.guid, param.port)) {
    errno = EADDRINUSE;
    return 0;
  }
  auto token = RandomToken();
  if (!token) {
    errno = EIO;
    return 0;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // A socket failure leaves its errno for the caller.
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Bound to loopback with port 0, so the kernel picks a port; getsockname reads it back for the
  // LISTEN line.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Saved because close may overwrite errno.
    int err = errno;
    ::close(fd);
    errno = err;
    return 0;
  }
  auto l = std::make_shared<Listener>(NextHandleId(), fd, param.guid, param.port, *token);
  handles_[l->id] = l;
  EpollAdd(fd, kListener, l->id, EPOLLIN);
  // The LISTEN line gives the peer the address and the hex token a connection must send first.
  SendLine("LISTEN " + vl::FormatGuid(param.guid) + " " + std::to_string(param.port) + " 127.0.0.1:" +
           std::to_string(ntohs(addr.sin_port)) + " " + vl::HexEncode(token->data(), token->size()));
  return l->id;
}

VT_BOOL Instance::RegisterConnectionEvents(std::uint64_t h, std::uint32_t mask, VT_CONN_CB cb, void* ctx) {
  std::lock_guard lock(mutex_);
  auto it = handles_.find(h);
  if (it == handles_.end()) {
    errno = EBADF;
    return 0;
  }
  auto& obj = it->second;
  const Guid& guid = obj->listener ? std::static_pointer_cast<Listener>(obj)->guid
                                   : std::static_pointer_cast<Conn>(obj)->guid;
  // The fault is checked before the callback, so a pending fault fails the call even with a null
  // cb.
  if (int err = TakeFault(obj->listener ? "register_listen" : "register_conn", guid)) {
    errno = err;
    return 0;
  }
  if (!cb) {
    errno = EINVAL;
    return 0;
  }
  obj->cb = cb;
  obj->mask = mask;
  obj->ctx = ctx;
  obj->registered = true;
  // Held events are replayed in order through the new mask; those outside it are discarded.
  auto held = std::move(obj->held);
  obj->held.clear();
  for (auto ev : held) Post(obj, ev);
  return 1;
}

std::uint64_t Instance::GetConnectionHandle(std::uint64_t listen) {
  std::lock_guard lock(mutex_);
  auto l = Find<Listener>(listen);
  if (!l) {
    errno = EBADF;
    return 0;
  }
  if (l->untaken.empty()) {
    errno = EAGAIN;
    return 0;
  }
  // Each connection is handed out once; its handle stays valid until it is closed.
  auto c = l->untaken.front();
  l->untaken.pop_front();
  return c->id;
}

bool Instance::IsHandleValid(std::uint64_t h) {
  std::lock_guard lock(mutex_);
  return handles_.count(h) != 0;
}

std::shared_ptr<Conn> Instance::ConnForIo(std::uint64_t h, const void* buf, const std::uint32_t* count) {
  std::shared_ptr<Conn> c;
  {
    std::lock_guard lock(mutex_);
    c = Find<Conn>(h);
  }
  if (!c) {
    errno = EBADF;
    return nullptr;
  }
  // count 0 with a null buffer is allowed.
  if (!count || (*count > 0 && !buf)) {
    errno = EINVAL;
    return nullptr;
  }
  return c;
}

VT_BOOL Instance::Read(std::uint64_t h, void* buf, std::uint32_t* count, std::uint32_t waitMs) {
  auto c = ConnForIo(h, buf, count);
  if (!c) return 0;
  // Reads of one handle run one at a time; writes use their own mutex and may overlap them.
  std::lock_guard readLock(c->readMutex);
  {
    std::lock_guard lock(mutex_);
    // While readers is non-zero, OnConnEvent defers the broken event.
    ++c->readers;
  }
  const std::uint32_t want = *count;
  const bool limited = waitMs != VT_INFINITE;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? waitMs : 0);
  auto* p = static_cast<std::uint8_t*>(buf);
  std::uint32_t got = 0;
  int err = 0;
  bool reachedEnd = false;
  while (got < want) {
    if ((err = BeforeIo(*c, POLLIN, limited, deadline)) != 0) break;
    // A limited read polls and then takes what is there; an unlimited one blocks in MSG_WAITALL
    // until it has everything, the stream ends, or shutdown wakes it.
    ssize_t n = ::recv(c->fd, p + got, want - got, limited ? MSG_DONTWAIT : MSG_WAITALL);
    if (n > 0) {
      got += std::uint32_t(n);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // After a local shutdown recv returns like an end of stream; aborted tells the two apart.
    if (c->aborted) {
      err = ECONNABORTED;
      break;
    }
    reachedEnd = true;
    err = n == 0 ? ECONNRESET : errno;
    break;
  }
  // Example: want 100; the peer sends 40 and closes; recv returns 0, so the call succeeds with
  // *count 40, and the next read fails with ECONNRESET.
  CheckHangupAfterRead(c, reachedEnd);
  if (got == want) return 1;
  // The end of the stream after some bytes is a short read; the next call reports the end.
  if (reachedEnd && err == ECONNRESET && got > 0) {
    *count = got;
    return 1;
  }
  *count = got;
  errno = err;
  return 0;
}

VT_BOOL Instance::Write(std::uint64_t h, const void* buf, std::uint32_t* count, std::uint32_t waitMs) {
  auto c = ConnForIo(h, buf, count);
  if (!c) return 0;
  std::lock_guard writeLock(c->writeMutex);
  const std::uint32_t want = *count;
  // 0 means no limit as VT_INFINITE does: the handshake passes 0 and must still send everything.
  const bool limited = waitMs != 0 && waitMs != VT_INFINITE;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? waitMs : 0);
  auto* p = static_cast<const std::uint8_t*>(buf);
  std::uint32_t sent = 0;
  int err = 0;
  while (sent < want) {
    if ((err = BeforeIo(*c, POLLOUT, limited, deadline)) != 0) break;
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a signal.
    ssize_t n = ::send(c->fd, p + sent, want - sent, MSG_NOSIGNAL | (limited ? MSG_DONTWAIT : 0));
    if (n > 0) {
      sent += std::uint32_t(n);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // A zero-byte send counts as EPIPE.
    err = c->aborted ? ECONNABORTED : (n == 0 ? EPIPE : errno);
    break;
  }
  *count = sent;
  if (sent == want) return 1;
  errno = err;
  return 0;
}

void Instance::CloseConnLocked(const std::shared_ptr<Conn>& c, bool tellPeer) {
  handles_.erase(c->id);
  c->closedLocally = true;
  c->aborted = true;
  EpollDel(c->fd);
  ::shutdown(c->fd, SHUT_RDWR);
  // A connection not yet handed out leaves the listener's queue.
  if (auto l = Find<Listener>(c->listenerId)) std::erase(l->untaken, c);
  if (tellPeer) SendLine("CLOSED " + vl::FormatHandle(c->id));
}

void Instance::CloseListenerLocked(const std::shared_ptr<Listener>& l) {
  handles_.erase(l->id);
  l->closedLocally = true;
  if (l->fd >= 0) {
    EpollDel(l->fd);
    ::close(l->fd);
    l->fd = -1;
  }
  std::vector<std::uint64_t> waiting;
  // Connections still sending their token to this listener are dropped.
  for (auto& [id, p] : pending_)
    if (p.listenerId == l->id) waiting.push_back(id);
  for (auto id : waiting) DropPending(id);
  auto untaken = std::move(l->untaken);
  l->untaken.clear();
  // Connections not yet handed out close with it, each reported CLOSED; handed-out ones stay open.
  for (auto& c : untaken) CloseConnLocked(c, true);
  SendLine("LISTEN_CLOSED " + vl::FormatGuid(l->guid) + " " + std::to_string(l->port));
}

void Instance::Close(std::uint64_t h) {
  std::lock_guard lock(mutex_);
  auto it = handles_.find(h);
  if (it == handles_.end()) return;  // closing twice is harmless
  auto obj = it->second;
  if (obj->listener)
    CloseListenerLocked(std::static_pointer_cast<Listener>(obj));
  else
    CloseConnLocked(std::static_pointer_cast<Conn>(obj), true);
}

// ---- epoll --------------------------------------------------------------------------------

void Instance::EpollAdd(int fd, Tag tag, std::uint64_t id, std::uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = MakeTag(tag, id);
  // A failed registration is only logged; the fd then gets no events.
  if (epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) != 0) LogLine("epoll add failed: %s", std::strerror(errno));
}

void Instance::EpollDel(int fd) {
  if (fd >= 0) epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr);
}

void Instance::Wake() {
  std::uint64_t one = 1;
  // No eventfd exists until Start has created it.
  if (wakeFd_ < 0) return;
  // A full counter already means a pending wake-up.
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

}  // namespace vt
