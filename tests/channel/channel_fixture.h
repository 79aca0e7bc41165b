// Shared pieces of the library tests: a broker on a private control socket, an initialised
// library, and recorders for the callbacks.
#pragma once

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "print_server_peer.h"
#include "vantler_loopback.h"
#include "vantlerapi.h"

namespace channel_test {

using namespace std::chrono_literals;
using print_server_peer::Broker;
using print_server_peer::Connection;
using print_server_peer::ListenInfo;

inline constexpr auto kWait = 5s;
inline constexpr const char* kGuid = "01234567-89ab-cdef-0123-456789abcdef";
inline constexpr const char* kGuid2 = "fedcba98-7654-3210-0f1e-2d3c4b5a6978";

struct ConnEvent {
  VT_HANDLE h;
  std::uint32_t event;
  void* ctx;
  std::thread::id thread;
};

struct SessionEvent {
  std::uint32_t kind;
  VT_SESSION_INFO info;
  std::thread::id thread;
};

// Collects callbacks; waits are bounded.
class Recorder {
 public:
  static Recorder& Get() {
    static Recorder r;
    return r;
  }
  void Reset() {
    std::lock_guard lock(m_);
    conn_.clear();
    sessions_.clear();
    onConn = nullptr;
  }
  static void OnConn(VT_HANDLE h, std::uint32_t event, void* ctx) {
    auto& r = Get();
    r.running_.fetch_add(1);
    std::function<void(VT_HANDLE, std::uint32_t)> hook;
    {
      std::lock_guard lock(r.m_);
      r.conn_.push_back({h, event, ctx, std::this_thread::get_id()});
      hook = r.onConn;
    }
    if (hook) hook(h, event);
    r.cv_.notify_all();
    r.running_.fetch_sub(1);  // the last touch of r
  }
  // Connection callbacks still running: one that ended the library on its own thread goes on after
  // the clean-up returned.
  int Running() const { return running_.load(); }
  static void OnConnect(void*, const VT_SESSION_INFO* s) { Get().AddSession(VT_USER_CONNECT, *s); }
  static void OnDisconnect(void*, const VT_SESSION_INFO* s) { Get().AddSession(VT_USER_DISCONNECT, *s); }

  // Waits for a connection event on h (any handle when h is null) and returns it.
  std::optional<ConnEvent> WaitConn(VT_HANDLE h, std::uint32_t event, std::chrono::milliseconds t = kWait) {
    std::unique_lock lock(m_);
    std::optional<ConnEvent> found;
    cv_.wait_for(lock, t, [&] {
      for (auto& e : conn_)
        if ((!h || e.h == h) && e.event == event) found = e;
      return found.has_value();
    });
    return found;
  }
  std::size_t CountConn(VT_HANDLE h, std::uint32_t event) {
    std::lock_guard lock(m_);
    std::size_t n = 0;
    for (auto& e : conn_) n += (e.h == h && e.event == event);
    return n;
  }
  std::size_t CountSession(std::uint32_t kind, std::uint32_t id) {
    std::lock_guard lock(m_);
    std::size_t n = 0;
    for (auto& e : sessions_) n += (e.kind == kind && e.info.SessionId == id);
    return n;
  }
  // Waits until n session events have arrived; returns them all.
  std::vector<SessionEvent> WaitSessions(std::size_t n, std::chrono::milliseconds t = kWait) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, t, [&] { return sessions_.size() >= n; });
    return sessions_;
  }

  std::function<void(VT_HANDLE, std::uint32_t)> onConn;

 private:
  void AddSession(std::uint32_t kind, const VT_SESSION_INFO& s) {
    {
      std::lock_guard lock(m_);
      sessions_.push_back({kind, s, std::this_thread::get_id()});
    }
    cv_.notify_all();
  }
  std::atomic<int> running_{0};
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<ConnEvent> conn_;
  std::vector<SessionEvent> sessions_;
};

inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

inline std::string Narrow(const char16_t* s) {
  std::string out;
  for (; *s; ++s) out += static_cast<char>(*s);
  return out;
}

inline int CountEntries(const char* dir) {
  int n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}
inline int OpenFds() { return CountEntries("/proc/self/fd"); }
inline int Threads() { return CountEntries("/proc/self/task"); }

// Waits until pred holds (bounded).
inline bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds t = kWait) {
  auto until = std::chrono::steady_clock::now() + t;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A broker, the library initialised against it, and notifications started.
class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder::Get().Reset();
    setenv(vantler_loopback::kControlEnv, broker.ControlPath().c_str(), 1);
    if (!startInSetUp) return;
    ASSERT_EQ(VtInit(), 0u);
    ASSERT_TRUE(broker.WaitReady());
    VtRegisterEventNotification(VT_USER_CONNECT, &Recorder::OnConnect, nullptr);
    VtRegisterEventNotification(VT_USER_DISCONNECT, &Recorder::OnDisconnect, nullptr);
    ASSERT_TRUE(VtStartNotification());
  }
  void TearDown() override {
    VtCleanUp();
    Recorder::Get().Reset();
  }

  // Opens a user session and waits until the library has delivered it.
  void OpenSession(const char* guid = kGuid, std::uint32_t id = 7, const char* type = "user") {
    std::size_t before = Recorder::Get().CountSession(VT_USER_CONNECT, id);
    broker.OpenSession(guid, id, type, "maria", "CORP");
    ASSERT_TRUE(Eventually([&] { return Recorder::Get().CountSession(VT_USER_CONNECT, id) > before; }));
  }

  // Resolve + listen on port 25004 with events 13; returns the handle and the LISTEN line.
  VT_HANDLE Listen(const char* guid, ListenInfo* info, bool registerEvents = true) {
    void* param = nullptr;
    auto text = Wide(guid);
    EXPECT_TRUE(VtResolveAddressW(VT_ADDRESS_SESSION, text.c_str(), print_server_peer::kPrintPort, &param) & 0xFF);
    VT_HANDLE h = VtListenFromW(param);
    VtFreeProtocolParameter(param);
    EXPECT_NE(h, nullptr);
    if (registerEvents) {
      EXPECT_TRUE(VtRegisterConnectionEventsCallback(h, 13, &Recorder::OnConn, (void*)7));
    }
    auto got = broker.WaitListen(guid);
    EXPECT_TRUE(got.has_value());
    if (got && info) *info = *got;
    return h;
  }

  // A connected channel: peer side in `peer`, client side returned.
  VT_HANDLE Accept(VT_HANDLE listen, const ListenInfo& at, Connection& peer) {
    std::size_t before = Recorder::Get().CountConn(listen, VT_EVENT_CONNECTED);
    EXPECT_TRUE(peer.Connect(at));
    EXPECT_TRUE(Eventually([&] { return Recorder::Get().CountConn(listen, VT_EVENT_CONNECTED) > before; }));
    VT_HANDLE c = VtGetConnectionHandle(listen);
    EXPECT_NE(c, nullptr);
    return c;
  }

  // Session, listener and one accepted connection: the usual starting point.
  VT_HANDLE OpenChannel(Connection& peer, VT_HANDLE* listen = nullptr, ListenInfo* info = nullptr) {
    OpenSession();
    ListenInfo at;
    VT_HANDLE l = Listen(kGuid, &at);
    if (listen) *listen = l;
    if (info) *info = at;
    return Accept(l, at, peer);
  }

  bool startInSetUp = true;
  Broker broker;
};

}  // namespace channel_test
