// Throughput of one channel connection of the loopback library against a plain loopback TCP pair, for a
// protocol-sized message (64 bytes: a 9-byte header and a small payload) and for bulk pages.
// Each iteration writes one message and reads it back from an echoing peer; both variants share
// the same peer and loop, so the ratio shows what the library adds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "print_server_peer.h"
#include "vantlerapi.h"

namespace {

// Loops because recv with MSG_WAITALL can still return fewer than n bytes; it resumes from the
// last byte received. A return of 0 (peer closed) or an error gives false, which ends the echo
// loop.
bool ReadAll(int fd, void* buf, std::size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, MSG_WAITALL);
    if (r <= 0) return false;
    p += r;
    n -= std::size_t(r);
  }
  return true;
}

// Loops because send may write only part of a large buffer, such as the 4 MiB case. With
// MSG_NOSIGNAL, a closed peer makes send fail and return false instead of raising SIGPIPE.
bool WriteAll(int fd, const void* buf, std::size_t n) {
  auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= std::size_t(w);
  }
  return true;
}

// Sends back every message of `size` bytes until the stream ends.
std::thread Echo(int fd, std::size_t size) {
  // Captures fd and size by value because the thread outlives this call. It stops at the first
  // failed read or write, and the caller must join it.
  return std::thread([fd, size] {
    std::vector<char> buf(size);
    while (ReadAll(fd, buf.data(), size) && WriteAll(fd, buf.data(), size)) {
    }
  });
}

void BM_VtChannel(benchmark::State& state) {
  // The size is the message size for this run: 64, 65536 or 4194304, as registered at the bottom
  // of the file.
  const auto size = static_cast<std::size_t>(state.range(0));
  print_server_peer::Broker broker;
  // The variable is set before VtInit is called and before the wait for the broker to be ready.
  setenv("VANTLER_LOOPBACK_CONTROL", broker.ControlPath().c_str(), 1);
  if (VtInit() != 0 || !broker.WaitReady()) throw std::runtime_error("VtInit failed");
  const char* guid = "01234567-89ab-cdef-0123-456789abcdef";
  broker.OpenSession(guid, 1, "user", "bench", "LOCAL");
  void* param = nullptr;
  VT_HANDLE listen = nullptr;
  // Tries up to 500 times, 2 ms apart (about one second). Resolving fails until the session is
  // known; after each successful resolve the parameter is freed, whether or not listening
  // succeeded.
  for (int i = 0; i < 500 && !listen; ++i) {  // until the session has arrived
    if (VtResolveAddressW(VT_ADDRESS_SESSION, u"01234567-89ab-cdef-0123-456789abcdef", 25004, &param)) {
      listen = VtListenFromW(param);
      VtFreeProtocolParameter(param);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  auto at = broker.WaitListen(guid);
  print_server_peer::Connection peer;
  // The peer connects to the address the broker reported for this session's listener.
  if (!listen || !at || !peer.Connect(*at)) throw std::runtime_error("listen/connect failed");
  VT_HANDLE conn = nullptr;
  // The connection handle only appears once the peer's connect has been taken in, so it is polled
  // for about another second.
  for (int i = 0; i < 500 && !conn; ++i) {
    conn = VtGetConnectionHandle(listen);
    if (!conn) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!conn) throw std::runtime_error("no connection");
  std::thread echo = Echo(peer.fd(), size);

  std::vector<char> out(size, 'x'), in(size);
  for (auto _ : state) {
    // n is passed in and out: the byte count to move goes in, and the count actually moved comes
    // back. It is reset before the read because the write may have changed it.
    std::uint32_t n = std::uint32_t(size);
    if (!VtWriteData(conn, out.data(), &n, VT_INFINITE)) state.SkipWithError("write failed");
    n = std::uint32_t(size);
    // A short read counts as a failure, since the echo always returns exactly size bytes.
    if (!VtReadData(conn, in.data(), &n, VT_INFINITE) || n != size) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(in.data());
  }
  // Only one direction is counted: size bytes per iteration, although 2 × size bytes cross the
  // connection.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(size));
  VtCloseConnection(conn);  // the echo sees the end of the stream
  echo.join();
  // The listener is closed only after the echo thread has finished.
  VtCloseConnection(listen);
  VtCleanUp();
}

void BM_PlainSocket(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  // addr is zero-initialised, so the bind asks for port 0 and the kernel picks a free port;
  // getsockname then reads that port back for connect.
  int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(lfd, 1) != 0 ||
      ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("listen failed");
  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
  // Accepting after connect works because the backlog of 1 holds the completed connection.
  int server = ::accept(lfd, nullptr, nullptr);
  // TCP_NODELAY on both ends stops Nagle's algorithm from holding back small 64-byte writes while
  // waiting for an acknowledgement.
  int one = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::thread echo = Echo(server, size);

  std::vector<char> out(size, 'x'), in(size);
  for (auto _ : state) {
    if (!WriteAll(client, out.data(), size)) state.SkipWithError("write failed");
    if (!ReadAll(client, in.data(), size)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(in.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(size));
  ::shutdown(client, SHUT_WR);
  echo.join();
  ::close(client);
  ::close(server);
  ::close(lfd);
}

}  // namespace

// UseRealTime is needed because the echo runs on another thread, so the main thread's CPU time
// would miss that work.
BENCHMARK(BM_VtChannel)->Arg(64)->Arg(65536)->Arg(4194304)->UseRealTime();
BENCHMARK(BM_PlainSocket)->Arg(64)->Arg(65536)->Arg(4194304)->UseRealTime();
BENCHMARK_MAIN();
