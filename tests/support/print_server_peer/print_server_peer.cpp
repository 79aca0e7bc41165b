/*
 * Implements the test peer's two halves over POSIX sockets. Broker owns a private temporary folder
 * with a Unix control socket. A background thread (Serve) accepts the library's connection, splits
 * its bytes into lines and queues them, while the test thread sends lines under the same mutex and
 * waits on a condition variable for matching ones. Connection is one blocking TCP socket to a
 * loopback LISTEN address that frames packets as a 9-byte little-endian header (cmd, status, size)
 * plus payload. Negotiate layers the handshake on Recv and Send, and expects the client's
 * negotiate packet to be the first one it reads.
 */
#include "print_server_peer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace print_server_peer {

namespace vl = vantler_loopback;
using Clock = std::chrono::steady_clock;

namespace {

// Milliseconds left until the deadline, clamped at 0 so poll returns at once instead of treating a
// negative value as an infinite wait.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : int(left);
}

// 1 ready, 0 timed out, -1 error.
int WaitFd(int fd, short events, Clock::time_point deadline) {
  // Retries only on EINTR, recomputing the time left on each pass so the overall deadline still
  // holds; otherwise poll's result is returned as is, so 0 means the deadline passed.
  for (;;) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, RemainingMs(deadline));
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

// Loops because send may take fewer bytes than asked. MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE ending the process, and a zero-byte send also counts as failure.
bool WriteAll(int fd, const void* data, std::size_t n) {
  auto* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= std::size_t(w);
  }
  return true;
}

// Whole-word prefix match: with want "LISTEN g1", the line "LISTEN g1 25004 ..." matches but
// "LISTEN g10 ..." does not, because the character after the prefix must be a space.
bool Matches(const std::string& got, const std::string& want) {
  return got == want || (got.size() > want.size() && got.compare(0, want.size(), want) == 0 && got[want.size()] == ' ');
}

}  // namespace

// ---- Broker -------------------------------------------------------------------------------

Broker::Broker() {
  // TMPDIR is used only when it is set, non-empty and shorter than 60 characters, which keeps the
  // socket path within sun_path; the size check below enforces that limit.
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp && std::strlen(tmp) < 60 ? tmp : "/tmp";
  std::string templ = base + "/vtpeer-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
  // template.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = buf.data();
  ::chmod(dir_.c_str(), 0700);
  path_ = dir_ + "/ctl";
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for a terminating zero; addr was zero-initialised, so copying without
  // the terminator still yields a terminated path.
  if (path_.size() >= sizeof addr.sun_path) throw std::runtime_error("control path too long");
  std::memcpy(addr.sun_path, path_.c_str(), path_.size());
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 4) != 0)
    throw std::runtime_error(std::string("control socket: ") + std::strerror(errno));
  // The pipe lets the destructor wake Serve out of poll without waiting for its one-second
  // timeout.
  if (::pipe2(wakePipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The thread starts last, once every descriptor it polls exists.
  thread_ = std::thread(&Broker::Serve, this);
}

Broker::~Broker() {
  {
    std::lock_guard lock(mutex_);
    // stopping_ is set under the mutex before the wake byte is written, so Serve either sees it at
    // the top of its loop or is woken by the pipe and then sees it.
    stopping_ = true;
  }
  [[maybe_unused]] ssize_t n = ::write(wakePipe_[1], "x", 1);
  // Serve is joined before any descriptor it polls is closed.
  if (thread_.joinable()) thread_.join();
  if (clientFd_ >= 0) ::close(clientFd_);
  ::close(listenFd_);
  ::close(wakePipe_[0]);
  ::close(wakePipe_[1]);
  ::unlink(path_.c_str());
  ::rmdir(dir_.c_str());
}

// Caller holds mutex_. Every line is logged even when no library is connected; it is then dropped,
// and only sessions_ and onConnect_ carry anything over to a later connection.
void Broker::SendLocked(const std::string& line) {
  std::fprintf(stderr, "peer > %s\n", line.c_str());
  if (clientFd_ < 0) return;
  std::string data = line + "\n";
  if (!WriteAll(clientFd_, data.data(), data.size())) std::fprintf(stderr, "peer: control write failed\n");
}

// Runs on the Serve thread. A new connection replaces any earlier one, and the partial-line buffer
// is cleared so bytes left from the old stream never join lines of the new one.
void Broker::OnAccepted(int fd) {
  std::lock_guard lock(mutex_);
  if (clientFd_ >= 0) ::close(clientFd_);
  clientFd_ = fd;
  inbuf_.clear();
  ++connections_;
  // Faults first, so that VtInit sees them before it returns; then every open session.
  auto first = std::move(onConnect_);
  // The moved-from vector is cleared explicitly so each queued FAIL line goes to one connection
  // only.
  onConnect_.clear();
  for (auto& line : first) SendLocked(line);
  for (auto& [guid, line] : sessions_) SendLocked(line);
  cv_.notify_all();
}

// clientFd_ is copied under the lock, and the lock is released during poll, so test-thread calls
// are not held up while Serve waits.
void Broker::Serve() {
  for (;;) {
    int client;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      client = clientFd_;
    }
    pollfd fds[3] = {{wakePipe_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}, {client, POLLIN, 0}};
    // With no client only the pipe and listener are passed; the one-second timeout makes the loop
    // recheck stopping_.
    int r = ::poll(fds, client >= 0 ? 3 : 2, 1000);
    if (r < 0 && errno != EINTR) return;
    if (r <= 0) continue;
    // A wake byte only means recheck stopping_, so accept and recv are skipped for this round.
    if (fds[0].revents) {
      char c;
      [[maybe_unused]] ssize_t n = ::read(wakePipe_[0], &c, 1);
      continue;
    }
    if (fds[1].revents & POLLIN) {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) OnAccepted(fd);
    }
    if (client >= 0 && fds[2].revents) {
      char buf[4096];
      // MSG_DONTWAIT because poll also reports hang-ups and errors with no data to read; the read
      // happens before the lock is taken.
      ssize_t n = ::recv(client, buf, sizeof buf, MSG_DONTWAIT);
      std::lock_guard lock(mutex_);
      // If OnAccepted swapped clientFd_ while the lock was free, these bytes came from the old
      // socket and are dropped.
      if (client != clientFd_) continue;  // replaced meanwhile
      // End of stream (0) or a real error ends the connection and wakes waiters; EAGAIN and EINTR
      // just wait for the next poll.
      if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR))) {
        ::close(clientFd_);
        clientFd_ = -1;
        std::fprintf(stderr, "peer: library disconnected\n");
        cv_.notify_all();
        continue;
      }
      if (n < 0) continue;
      inbuf_.append(buf, std::size_t(n));
      std::size_t nl;
      // Only complete lines are split off; a trailing partial line stays in inbuf_. Each line goes
      // to received_ (the full history) and to unconsumed_ (what WaitLine may take).
      while ((nl = inbuf_.find('\n')) != std::string::npos) {
        std::string line = inbuf_.substr(0, nl);
        inbuf_.erase(0, nl + 1);
        std::fprintf(stderr, "peer < %s\n", line.c_str());
        received_.push_back(line);
        unconsumed_.push_back(line);
      }
      cv_.notify_all();
    }
  }
}

void Broker::OpenSession(const std::string& guid, std::uint32_t id, const std::string& type, const std::string& user,
                         const std::string& domain) {
  std::string line = "SESSION_OPEN " + guid + " " + std::to_string(id) + " " + type + " " + vl::PercentEncode(user) +
                     " " + vl::PercentEncode(domain);
  std::lock_guard lock(mutex_);
  // Stored per guid, replacing an earlier open of the same guid, so OnAccepted can replay it to a
  // library that reconnects.
  sessions_[guid] = line;
  SendLocked(line);
}

void Broker::CloseSession(const std::string& guid) {
  std::lock_guard lock(mutex_);
  // Erasing an unknown guid does nothing; the close line is sent regardless.
  sessions_.erase(guid);
  SendLocked("SESSION_CLOSE " + guid);
}

void Broker::BreakListen(const std::string& guid, std::uint32_t port) {
  std::lock_guard lock(mutex_);
  SendLocked("BREAK_LISTEN " + guid + " " + std::to_string(port));
}

void Broker::Raise(const std::string& guid, std::uint32_t port, std::uint32_t event) {
  std::lock_guard lock(mutex_);
  SendLocked("RAISE " + guid + " " + std::to_string(port) + " " + std::to_string(event));
}

void Broker::Fail(const std::string& op, const std::string& guid, int err) {
  std::lock_guard lock(mutex_);
  SendLocked("FAIL " + op + " " + guid + " " + std::to_string(err));
}

void Broker::FailOnConnect(const std::string& op, const std::string& guid, int err) {
  std::lock_guard lock(mutex_);
  // Queued, not sent: OnAccepted delivers it once, before the session lines, to the next
  // connection.
  onConnect_.push_back("FAIL " + op + " " + guid + " " + std::to_string(err));
}

void Broker::SendRaw(const std::string& line) {
  std::lock_guard lock(mutex_);
  SendLocked(line);
}

void Broker::DropConnection() {
  std::lock_guard lock(mutex_);
  if (clientFd_ < 0) return;
  ::shutdown(clientFd_, SHUT_RDWR);  // the serving thread sees the end and closes it
}

// Caller holds mutex_. Takes the oldest matching line and leaves earlier non-matching lines queued
// for other waits.
std::optional<std::string> Broker::TakeLocked(const std::string& line) {
  for (auto it = unconsumed_.begin(); it != unconsumed_.end(); ++it) {
    if (Matches(*it, line)) {
      std::string got = *it;
      unconsumed_.erase(it);
      return got;
    }
  }
  return std::nullopt;
}

std::optional<std::string> Broker::WaitLine(const std::string& line, Millis timeout) {
  std::unique_lock lock(mutex_);
  std::optional<std::string> got;
  // The predicate runs before any waiting, so a line that arrived earlier is taken at once; it
  // stores its result in got, which stays empty on timeout.
  cv_.wait_for(lock, timeout, [&] { return (got = TakeLocked(line)).has_value(); });
  return got;
}

// A matching line that does arrive is consumed, so a later WaitLine for it will not see it.
bool Broker::NoLine(const std::string& line, Millis window) { return !WaitLine(line, window).has_value(); }

bool Broker::WaitReady(Millis timeout) { return WaitLine("READY", timeout).has_value(); }

std::optional<ListenInfo> Broker::WaitListen(const std::string& guid, Millis timeout) {
  auto line = WaitLine("LISTEN " + guid, timeout);
  if (!line) return std::nullopt;
  auto f = vl::SplitFields(*line);
  // Expects exactly five fields: LISTEN, guid, port, host:tcpPort and token.
  if (f.size() != 5) return std::nullopt;
  ListenInfo info;
  info.guid = std::string(f[1]);
  auto port = vl::ParseNumber<std::uint32_t>(f[2]);
  auto colon = f[3].rfind(':');
  auto token = vl::ParseToken(f[4]);
  if (!port || colon == std::string_view::npos || !token) return std::nullopt;
  auto tcp = vl::ParseNumber<std::uint16_t>(f[3].substr(colon + 1));
  if (!tcp) return std::nullopt;
  info.port = *port;
  info.host = std::string(f[3].substr(0, colon));
  info.tcpPort = *tcp;
  info.token = *token;
  return info;
}

std::vector<std::string> Broker::Received() const {
  std::lock_guard lock(mutex_);
  // Returns a copy so callers can read it without the lock.
  return received_;
}

int Broker::ConnectionCount() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

// ---- Connection ---------------------------------------------------------------------------

Connection::~Connection() { Close(); }

bool Connection::Connect(const ListenInfo& at, std::optional<vl::Token> token, Millis timeout) {
  if (!ConnectRaw(at, timeout)) return false;
  // The token is the first bytes on the new stream; an explicit token replaces the one from the
  // LISTEN line.
  const vl::Token& t = token ? *token : at.token;
  return SendRaw(t.data(), t.size());
}

bool Connection::ConnectRaw(const ListenInfo& at, Millis timeout) {
  // Any earlier socket is closed first, so a Connection holds at most one channel.
  Close();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(at.tcpPort);
  // Loopback only: this peer never reaches another host.
  if (::inet_pton(AF_INET, at.host.c_str(), &addr.sin_addr) != 1 || (ntohl(addr.sin_addr.s_addr) >> 24) != 127)
    return false;
  // Non-blocking only during connect so the timeout can be enforced; blocking mode is restored
  // afterwards.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return false;
  auto deadline = Clock::now() + timeout;
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int soerr = 0;
    socklen_t len = sizeof soerr;
    // EINPROGRESS means the connect goes on in the background; writability marks its end and
    // SO_ERROR tells whether it worked. Any other outcome, including timeout, closes the socket.
    if (errno != EINPROGRESS || WaitFd(fd_, POLLOUT, deadline) != 1 ||
        ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0 || soerr != 0) {
      Close();
      return false;
    }
  }
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  // TCP_NODELAY sends small headers at once instead of letting Nagle's algorithm hold them back.
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return true;
}

// Fails when not connected rather than writing to -1.
bool Connection::SendRaw(const void* data, std::size_t n) { return fd_ >= 0 && WriteAll(fd_, data, n); }

bool Connection::Send(std::uint32_t cmd, std::uint8_t status, const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> packet;
  // Header is cmd (4 bytes, little-endian), status (1) and payload size (4, little-endian); an
  // empty payload gives a 9-byte packet.
  packet.reserve(9 + payload.size());
  PutU32(packet, cmd);
  packet.push_back(status);
  PutU32(packet, std::uint32_t(payload.size()));
  packet.insert(packet.end(), payload.begin(), payload.end());
  return SendRaw(packet);
}

// The header can claim a size that no following bytes fulfil.
bool Connection::Announce(std::uint32_t cmd, std::uint8_t status, std::uint32_t size) {
  std::vector<std::uint8_t> header;
  PutU32(header, cmd);
  header.push_back(status);
  PutU32(header, size);
  return SendRaw(header);
}

// Builds the packet once with status 0 and resends it. MSG_DONTWAIT plus the POLLOUT wait lets a
// full socket buffer end the loop instead of blocking, and a packet cut off midway is not counted.
std::size_t Connection::Flood(std::uint32_t cmd, const std::vector<std::uint8_t>& payload, std::size_t count, Millis stall) {
  std::vector<std::uint8_t> packet;
  PutU32(packet, cmd);
  packet.push_back(0);
  PutU32(packet, std::uint32_t(payload.size()));
  packet.insert(packet.end(), payload.begin(), payload.end());
  std::size_t sent = 0;
  for (; sent < count; ++sent) {
    const char* p = reinterpret_cast<const char*>(packet.data());
    std::size_t left = packet.size();
    while (left > 0) {
      // Each wait for room restarts the clock: only a channel that takes nothing for `stall` stops it.
      if (fd_ < 0 || WaitFd(fd_, POLLOUT, Clock::now() + stall) != 1) return sent;
      ssize_t r = ::send(fd_, p, left, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (r <= 0) return sent;
      p += r;
      left -= std::size_t(r);
    }
  }
  return sent;
}

bool Connection::RecvExact(void* data, std::size_t n, Millis timeout) {
  // One deadline covers all reads, so partial reads share a single timeout.
  auto deadline = Clock::now() + timeout;
  auto* p = static_cast<char*>(data);
  while (n > 0) {
    if (fd_ < 0 || WaitFd(fd_, POLLIN, deadline) != 1) return false;
    ssize_t r = ::recv(fd_, p, n, MSG_DONTWAIT);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // r == 0 means the peer closed before n bytes arrived.
    if (r <= 0) return false;
    p += r;
    n -= std::size_t(r);
  }
  return true;
}

std::optional<Packet> Connection::Recv(Millis timeout) {
  auto deadline = Clock::now() + timeout;
  std::uint8_t header[9];
  if (!RecvExact(header, sizeof header, timeout)) return std::nullopt;
  Packet p;
  p.cmd = GetU32(header);
  p.status = header[4];
  p.size = GetU32(header + 5);
  // Sizes above kMaxPayload (64 MiB) are rejected before resize, so a header cannot force a larger
  // allocation.
  if (p.size > kMaxPayload) return std::nullopt;
  p.payload.resize(p.size);
  // The payload gets only what is left of the overall timeout, at least 1 ms, since RemainingMs
  // may already be 0.
  if (p.size > 0 && !RecvExact(p.payload.data(), p.size, Millis(std::max(RemainingMs(deadline), 1))))
    return std::nullopt;
  return p;
}

bool Connection::ExpectClosed(Millis timeout) {
  auto deadline = Clock::now() + timeout;
  char buf[4096];
  for (;;) {
    // Data is read and discarded until recv returns 0 (orderly close); ECONNRESET also counts as
    // closed, while other errors and the timeout do not.
    if (fd_ < 0 || WaitFd(fd_, POLLIN, deadline) != 1) return false;
    ssize_t r = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (r == 0) return true;
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r < 0) return errno == ECONNRESET;
  }
}

void Connection::HalfClose() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void Connection::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Connection::Reset() {
  if (fd_ < 0) return;
  // A zero-second linger makes close send RST and discard unsent data.
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  Close();
}

std::set<std::string> ListFolder(const std::string& dir) {
  std::set<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.insert(e->d_name);
    closedir(d);
  }
  return out;
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // Little-endian: 0x01020304 becomes the bytes 04 03 02 01; GetU32 reverses this.
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

std::uint32_t GetU32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

}  // namespace print_server_peer

namespace print_server_peer {

// The body is 40 bytes: version (4), text zero-padded or cut to 32 bytes, then flags (4), the same
// size Negotiate requires of the client's packet.
std::vector<std::uint8_t> NegotiateBody(std::uint32_t version, std::uint32_t flags, const std::string& text) {
  std::vector<std::uint8_t> body;
  PutU32(body, version);
  for (std::size_t i = 0; i < 32; ++i) body.push_back(i < text.size() ? std::uint8_t(text[i]) : 0);
  PutU32(body, flags);
  return body;
}

std::optional<Packet> Negotiate(Connection& c, std::uint32_t version, std::uint32_t flags, std::uint8_t confirm,
                                Millis timeout) {
  auto hello = c.Recv(timeout);
  // The client's first packet must be cmd 0 with a 40-byte body; its contents are not checked.
  if (!hello || hello->cmd != 0 || hello->size != 40) return std::nullopt;
  if (!c.Send(0, 0, NegotiateBody(version, flags))) return std::nullopt;
  auto answer = c.Recv(timeout);
  if (!answer) return std::nullopt;
  // Only an answer with status 0 gets the empty confirming packet, whose status is confirm; any
  // other answer is returned without it.
  if (answer->status == 0 && !c.Send(0, confirm)) return std::nullopt;
  return answer;
}

}  // namespace print_server_peer
