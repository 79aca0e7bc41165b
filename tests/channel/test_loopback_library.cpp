// The loopback channel library against the print-server peer: sessions, listening, accepting
// with the token, the stream's read and write rules, events, clean-up and fault injection.
#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>
#include <cerrno>
#include <cstdio>
#include <future>
#include <numeric>
#include <set>
#include <string>

#include "channel_fixture.h"

using namespace channel_test;
namespace vl = vantler_loopback;

namespace {

// Fills n bytes from (i * 131 + seed * 7) >> 3, cut to 8 bits, so neighbouring bytes differ and a
// byte out of place shows up. For seed 1 the values start 0, 17, 33. A different seed gives a
// different stream.
std::vector<std::uint8_t> Pattern(std::size_t n, unsigned seed = 1) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t((i * 131 + seed * 7) >> 3);
  return v;
}

// Gives these tests their own suite name. All setup and the helpers they call come from
// ChannelTest.
class LoopbackLibrary : public ChannelTest {};

TEST_F(LoopbackLibrary, SessionRecordCarriesTheAnnouncedSession) {
  // The user name is sent as UTF-8, where é takes two bytes. It must arrive as the single UTF-16
  // unit checked below.
  broker.OpenSession(kGuid, 4242, "user", "jos\xc3\xa9 da silva", "CORP");
  auto got = Recorder::Get().WaitSessions(1);
  ASSERT_EQ(got.size(), 1u);
  const VT_SESSION_INFO& s = got[0].info;
  EXPECT_EQ(got[0].kind, VT_USER_CONNECT);
  EXPECT_EQ(s.SessionId, 4242u);
  EXPECT_EQ(s.Type, VT_SESSION_TYPE_USER);
  // First three fields little-endian, then the bytes in order.
  const std::uint8_t expected[16] = {0x67, 0x45, 0x23, 0x01, 0xab, 0x89, 0xef, 0xcd,
                                     0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  // Compares all 16 bytes, so any field stored in the wrong byte order fails here.
  EXPECT_EQ(0, std::memcmp(s.SessionGuid, expected, 16));
  EXPECT_EQ(std::u16string(s.UserName), u"jos\u00e9 da silva");
  EXPECT_EQ(std::u16string(s.Domain), u"CORP");
  // The record was made on another thread, so session callbacks are delivered from the library's
  // own threads.
  EXPECT_NE(got[0].thread, std::this_thread::get_id());
}

// 300 and 40 characters are longer than the fields. The record keeps only the first 256 and 16
// characters, still terminated, as the lengths below show.
TEST_F(LoopbackLibrary, LongNamesAreTruncatedInsideTheirFields) {
  std::string longUser(300, 'u');
  std::string longDomain(40, 'd');
  broker.OpenSession(kGuid, 1, "user", longUser, longDomain);
  auto got = Recorder::Get().WaitSessions(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::u16string(got[0].info.UserName).size(), 256u);
  EXPECT_EQ(std::u16string(got[0].info.Domain).size(), 16u);
}

TEST_F(LoopbackLibrary, SessionsOpenBeforeStartAreDeliveredAtStartThenCloseFollows) {
  // Shuts the library down and forgets earlier records, so both sessions below are opened while
  // nothing is listening for them.
  VtCleanUp();
  Recorder::Get().Reset();
  broker.OpenSession(kGuid, 1, "user", "a", "D");
  broker.OpenSession(kGuid2, 2, "service", "SYSTEM", "NT");
  // VtInit reports success as 0.
  ASSERT_EQ(VtInit(), 0u);
  ASSERT_TRUE(broker.WaitReady());
  VtRegisterEventNotification(VT_USER_CONNECT, &Recorder::OnConnect, nullptr);
  VtRegisterEventNotification(VT_USER_DISCONNECT, &Recorder::OnDisconnect, nullptr);
  // Gives the library time to receive the two announcements. The check below proves they are held
  // back and not dropped or delivered early.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(Recorder::Get().WaitSessions(0, 0ms).empty()) << "nothing before VtStartNotification";
  ASSERT_TRUE(VtStartNotification());
  auto got = Recorder::Get().WaitSessions(2);
  ASSERT_EQ(got.size(), 2u);
  // A set, because the order in which the two held sessions are delivered is not fixed.
  std::set<std::uint32_t> ids{got[0].info.SessionId, got[1].info.SessionId};
  EXPECT_EQ(ids, (std::set<std::uint32_t>{1, 2}));
  broker.CloseSession(kGuid);
  // Records 1 and 2 are the connects, so the close of session 1 must be the third.
  got = Recorder::Get().WaitSessions(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].kind, VT_USER_DISCONNECT);
  EXPECT_EQ(got[2].info.SessionId, 1u);
}

TEST_F(LoopbackLibrary, ListenOutcomes) {
  OpenSession(kGuid, 7, "user");
  OpenSession(kGuid2, 8, "service");
  ListenInfo info;
  VT_HANDLE l = Listen(kGuid, &info);
  // The logical port 25004 is echoed back. tcpPort is the real loopback port the peer connects to,
  // so it must be set.
  EXPECT_EQ(info.port, 25004u);
  EXPECT_EQ(info.host, "127.0.0.1");
  EXPECT_NE(info.tcpPort, 0);

  struct Case {
    const char* name;
    std::u16string guid;
    int err;
  } cases[] = {
      {"second listen on the same session and port", Wide(kGuid), EADDRINUSE},
      {"service session", Wide(kGuid2), EOPNOTSUPP},
  };
  for (auto& c : cases) {
    void* param = nullptr;
    // Resolve must succeed, judged by the low byte of its result, so that the failure below comes
    // from listening itself.
    ASSERT_TRUE(VtResolveAddressW(VT_ADDRESS_SESSION, c.guid.c_str(), 25004, &param) & 0xFF) << c.name;
    // errno is cleared before each call, so a value left over from an earlier call cannot pass the
    // check.
    errno = 0;
    EXPECT_EQ(VtListenFromW(param), nullptr) << c.name;
    EXPECT_EQ(errno, c.err) << c.name;
    VtFreeProtocolParameter(param);
  }

  // Resolving: unknown sessions and bad texts fail; braces and upper case are accepted.
  void* param = nullptr;
  errno = 0;
  // A well-formed GUID of no open session gives ENOENT. A text that is no GUID gives EINVAL.
  EXPECT_FALSE(VtResolveAddressW(VT_ADDRESS_SESSION, u"00000000-0000-0000-0000-000000000001", 25004, &param));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(VtResolveAddressW(VT_ADDRESS_SESSION, u"not-a-guid", 25004, &param));
  EXPECT_EQ(errno, EINVAL);
  // Address type 2 is refused; only VT_ADDRESS_SESSION resolves.
  EXPECT_FALSE(VtResolveAddressW(2, Wide(kGuid).c_str(), 25004, &param));
  ASSERT_TRUE(VtResolveAddressW(VT_ADDRESS_SESSION, u"{01234567-89AB-CDEF-0123-456789ABCDEF}", 25004, &param));
  VtFreeProtocolParameter(param);

  // After the listener closes the same session can listen again; after the session closes it cannot.
  VtCloseConnection(l);
  // Waits until the broker has seen the listener go. Listening again before that could still meet
  // the old listener and get EADDRINUSE.
  ASSERT_TRUE(broker.WaitLine(std::string("LISTEN_CLOSED ") + kGuid + " 25004"));
  VT_HANDLE again = Listen(kGuid, nullptr);
  // The new listener gets a fresh handle, not the one just closed.
  EXPECT_NE(again, l);
  VtCloseConnection(again);
  broker.CloseSession(kGuid);
  // Two connects from the start of the test, then this disconnect make three records.
  ASSERT_EQ(Recorder::Get().WaitSessions(3).size(), 3u);
  EXPECT_FALSE(VtResolveAddressW(VT_ADDRESS_SESSION, Wide(kGuid).c_str(), 25004, &param));
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(LoopbackLibrary, ConnectionWithTheTokenIsAcceptedAndCarriesBytesBothWays) {
  Connection peer;
  VT_HANDLE l;
  ListenInfo info;
  // OpenChannel brings the connection up, and l and info receive the listener behind it.
  VT_HANDLE c = OpenChannel(peer, &l, &info);
  auto ev = Recorder::Get().WaitConn(l, VT_EVENT_CONNECTED);
  ASSERT_TRUE(ev);
  // The context 7 comes back unchanged in the callback, on a library thread.
  EXPECT_EQ(ev->ctx, (void*)7);
  EXPECT_NE(ev->thread, std::this_thread::get_id());
  auto accepted = broker.WaitLine(std::string("ACCEPTED ") + kGuid + " 25004");
  ASSERT_TRUE(accepted);
  // The broker learns the same handle value the library handed out, written by FormatHandle.
  EXPECT_EQ(*accepted, std::string("ACCEPTED ") + kGuid + " 25004 " + vl::FormatHandle(reinterpret_cast<std::uintptr_t>(c)));
  errno = 0;
  // The accepted connection has already been taken. A second take finds nothing and reports EAGAIN
  // instead of blocking.
  EXPECT_EQ(VtGetConnectionHandle(l), nullptr) << "one connection, taken once";
  EXPECT_EQ(errno, EAGAIN);

  // The token never reaches the stream.
  ASSERT_TRUE(peer.Send(9, 0, {1, 2, 3}));
  std::uint8_t header[12];
  std::uint32_t n = sizeof header;
  // The first 12 bytes read must be exactly the frame that Send built. Had any token bytes leaked
  // into the stream, byte 0 would not be 9.
  ASSERT_TRUE(VtReadData(c, header, &n, VT_INFINITE));
  EXPECT_EQ(n, 12u);
  EXPECT_EQ(header[0], 9);
  EXPECT_EQ(header[5], 3);
  EXPECT_EQ(header[11], 3);

  auto out = Pattern(49);
  n = 49;
  ASSERT_TRUE(VtWriteData(c, out.data(), &n, 0)) << "0 means no time limit";
  std::vector<std::uint8_t> back(49);
  ASSERT_TRUE(peer.RecvExact(back.data(), back.size()));
  EXPECT_EQ(back, out);
  VtFlushData(c);
  VtCloseConnection(c);
  // Closing locally tells the broker CLOSED with the same handle and hangs up on the peer.
  EXPECT_TRUE(broker.WaitLine("CLOSED " + vl::FormatHandle(reinterpret_cast<std::uintptr_t>(c))));
  EXPECT_TRUE(peer.ExpectClosed());
}

TEST_F(LoopbackLibrary, ConnectedIsHeldUntilACallbackIsRegistered) {
  OpenSession();
  ListenInfo info;
  // No callback is registered, so the library accepts the connection but has nobody to tell.
  VT_HANDLE l = Listen(kGuid, &info, /*registerEvents=*/false);
  Connection peer;
  ASSERT_TRUE(peer.Connect(info));
  ASSERT_TRUE(broker.WaitLine(std::string("ACCEPTED ") + kGuid));
  // The broker saw ACCEPTED, yet no event arrived: the CONNECTED event is held.
  EXPECT_FALSE(Recorder::Get().WaitConn(l, VT_EVENT_CONNECTED, 100ms));
  // A callback run from inside the registering call would run on this thread; a flag set around
  // the call could not tell that apart from a library thread that fires just after it returns.
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> calledOnCaller{false};
  Recorder::Get().onConn = [&](VT_HANDLE, std::uint32_t) {
    if (std::this_thread::get_id() == caller) calledOnCaller = true;
  };
  // Registering releases the held event. The check below shows it was delivered later from another
  // thread, not from inside this call.
  ASSERT_TRUE(VtRegisterConnectionEventsCallback(l, 13, &Recorder::OnConn, nullptr));
  ASSERT_TRUE(Recorder::Get().WaitConn(l, VT_EVENT_CONNECTED));
  EXPECT_FALSE(calledOnCaller) << "callbacks never run inside an API call";
  // Holding the event did not lose the connection; it can still be taken.
  EXPECT_NE(VtGetConnectionHandle(l), nullptr);
}

TEST_F(LoopbackLibrary, WrongOrLateTokenIsRefused) {
  OpenSession();
  ListenInfo info;
  VT_HANDLE l = Listen(kGuid, &info);
  vl::Token wrong = info.token;
  // Flipping one bit of the last byte is enough to make the token be refused.
  wrong[15] ^= 1;
  Connection bad;
  ASSERT_TRUE(bad.Connect(info, wrong));
  EXPECT_TRUE(bad.ExpectClosed());

  Connection silent;  // half a token, then nothing: dropped after the 2 s limit
  ASSERT_TRUE(silent.ConnectRaw(info));
  ASSERT_TRUE(silent.SendRaw(info.token.data(), 8));
  // 4 s leaves room past the 2 s limit before the test gives up.
  EXPECT_TRUE(silent.ExpectClosed(4s));
  // Neither refused peer produced an event or a handle to take.
  EXPECT_FALSE(Recorder::Get().WaitConn(l, VT_EVENT_CONNECTED, 100ms));
  errno = 0;
  EXPECT_EQ(VtGetConnectionHandle(l), nullptr);

  Connection good;  // the listener still works
  Accept(l, info, good);
}

TEST_F(LoopbackLibrary, ReadWaitsForTheWholeCountAndReportsTheEndOfTheStream) {
  Connection peer;
  VT_HANDLE l;
  ListenInfo info;
  VT_HANDLE c = OpenChannel(peer, &l, &info);
  // Connection events go to the recorder with the listener as context, which the broken event is
  // checked against below.
  ASSERT_TRUE(VtRegisterConnectionEventsCallback(c, 12, &Recorder::OnConn, l));

  // A large message in small pieces arrives whole.
  const auto big = Pattern(4 << 20, 3);
  // Sending runs on its own thread. Sending all 4 MiB before reading would stall once the socket
  // buffers fill, since nobody would be draining them.
  auto sender = std::async(std::launch::async, [&] {
    for (std::size_t off = 0; off < big.size(); off += 1000)
      if (!peer.SendRaw(big.data() + off, std::min<std::size_t>(1000, big.size() - off))) return false;
    return true;
  });
  std::vector<std::uint8_t> got(big.size());
  std::uint32_t n = std::uint32_t(got.size());
  ASSERT_TRUE(VtReadData(c, got.data(), &n, VT_INFINITE));
  EXPECT_EQ(n, big.size());
  EXPECT_TRUE(got == big);
  ASSERT_TRUE(sender.get());

  // Timeout.
  n = 4;
  errno = 0;
  // Nothing is pending, so a 4-byte read with a 50 ms limit fails with ETIMEDOUT.
  EXPECT_FALSE(VtReadData(c, got.data(), &n, 50));
  EXPECT_EQ(errno, ETIMEDOUT);

  // The peer sends a last message and leaves: no broken event while bytes are unread.
  ASSERT_TRUE(peer.SendRaw(big.data(), 10));
  peer.Close();
  // The peer is gone, but 10 bytes are still unread, so the broken event must wait for them.
  EXPECT_FALSE(Recorder::Get().WaitConn(c, VT_EVENT_BROKENCONNECTION, 200ms));
  n = 100;
  // Asking for 100 bytes returns the 10 that are left. It still succeeds, with the short count in
  // n.
  ASSERT_TRUE(VtReadData(c, got.data(), &n, VT_INFINITE)) << "short count at the end of the stream";
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(0, std::memcmp(got.data(), big.data(), 10));
  auto broken = Recorder::Get().WaitConn(c, VT_EVENT_BROKENCONNECTION);
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->ctx, l);
  n = 4;
  errno = 0;
  // Once the end has been delivered, every further read fails with ECONNRESET.
  EXPECT_FALSE(VtReadData(c, got.data(), &n, VT_INFINITE));
  EXPECT_EQ(errno, ECONNRESET);
  // A short wait to catch a second broken event, should one be raised.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Recorder::Get().CountConn(c, VT_EVENT_BROKENCONNECTION), 1u) << "raised once";
}

TEST_F(LoopbackLibrary, ResetAndHangUpRaiseBrokenConnection) {
  OpenSession();
  ListenInfo info;
  VT_HANDLE l = Listen(kGuid, &info);
  // Runs once with an orderly close and once with a reset. Both must end in the same event.
  for (bool reset : {false, true}) {
    Connection peer;
    // Counts earlier CONNECTED events, so the second round waits for its own connection and not
    // the first one's.
    std::size_t before = Recorder::Get().CountConn(l, VT_EVENT_CONNECTED);
    ASSERT_TRUE(peer.Connect(info));
    ASSERT_TRUE(Eventually([&] { return Recorder::Get().CountConn(l, VT_EVENT_CONNECTED) > before; }));
    VT_HANDLE c = VtGetConnectionHandle(l);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(VtRegisterConnectionEventsCallback(c, 12, &Recorder::OnConn, l));
    if (reset)
      peer.Reset();
    else
      peer.Close();
    EXPECT_TRUE(Recorder::Get().WaitConn(c, VT_EVENT_BROKENCONNECTION)) << (reset ? "reset" : "close");
    VtCloseConnection(c);
  }
}

TEST_F(LoopbackLibrary, WriteToAGonePeerFailsWithoutKillingTheProcess) {
  Connection peer;
  VT_HANDLE l;
  ListenInfo info;
  VT_HANDLE c = OpenChannel(peer, &l, &info);
  // A write to a reset TCP socket can raise SIGPIPE, whose default action ends the process.
  // Reaching the checks shows the library's write does not let it.
  peer.Reset();
  auto data = Pattern(1 << 20);
  bool failed = false;
  for (int i = 0; i < 20 && !failed; ++i) {  // the first write may still land in the buffer
    std::uint32_t n = std::uint32_t(data.size());
    errno = 0;
    if (!VtWriteData(c, data.data(), &n, VT_INFINITE)) {
      failed = true;
      EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << errno;
      // On failure n reports how many bytes went out, which is fewer than asked.
      EXPECT_LT(n, data.size());
    }
  }
  EXPECT_TRUE(failed);
}

TEST_F(LoopbackLibrary, ClosingReleasesBlockedCallsAndHandlesAreNeverReused) {
  Connection peer;
  VT_HANDLE l;
  ListenInfo info;
  VT_HANDLE c = OpenChannel(peer, &l, &info);
  auto reader = std::async(std::launch::async, [&] {
    std::uint8_t b[8];
    std::uint32_t n = sizeof b;
    bool ok = VtReadData(c, b, &n, VT_INFINITE);
    // errno is read on the reader's own thread, because each thread has its own errno.
    return std::make_pair(ok, errno);
  });
  // Gives the reader time to block before the close. Closing must release it with ECONNABORTED.
  std::this_thread::sleep_for(50ms);
  VtCloseConnection(c);
  ASSERT_EQ(reader.wait_for(kWait), std::future_status::ready);
  auto [ok, err] = reader.get();
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, ECONNABORTED);
  VtCloseConnection(c);  // twice: harmless
  std::uint8_t b[4];
  std::uint32_t n = 4;
  errno = 0;
  // After close the handle is unknown: reads and registering fail with EBADF, and no broken event
  // follows a local close.
  EXPECT_FALSE(VtReadData(c, b, &n, 0));
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(VtRegisterConnectionEventsCallback(c, 12, &Recorder::OnConn, nullptr));
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(Recorder::Get().WaitConn(c, VT_EVENT_BROKENCONNECTION, 100ms)) << "closed locally: no event";

  Connection second;
  VT_HANDLE c2 = Accept(l, info, second);
  // A new connection's handle is above every earlier one, including the listener's, so closed
  // handles are not handed out again.
  EXPECT_GT(reinterpret_cast<std::uintptr_t>(c2), reinterpret_cast<std::uintptr_t>(c));
  EXPECT_GT(reinterpret_cast<std::uintptr_t>(c2), reinterpret_cast<std::uintptr_t>(l));
}

TEST_F(LoopbackLibrary, ClosingTheListenerClosesUntakenConnections) {
  OpenSession();
  ListenInfo info;
  VT_HANDLE l = Listen(kGuid, &info);
  Connection taken, untaken;
  VT_HANDLE c = Accept(l, info, taken);
  ASSERT_TRUE(untaken.Connect(info));
  // Waits for both CONNECTED events, so the untaken connection really sits in the listener before
  // it is closed.
  ASSERT_TRUE(Eventually([&] { return Recorder::Get().CountConn(l, VT_EVENT_CONNECTED) == 2; }));
  VtCloseConnection(l);
  EXPECT_TRUE(broker.WaitLine(std::string("LISTEN_CLOSED ") + kGuid + " 25004"));
  EXPECT_TRUE(untaken.ExpectClosed());
  // A connection already taken stays the caller's.
  ASSERT_TRUE(taken.SendRaw("ok", 2));
  char b[2];
  std::uint32_t n = 2;
  // The taken connection outlives its listener and still reads the 2 bytes.
  EXPECT_TRUE(VtReadData(c, b, &n, 1000));
  Connection afterwards;
  EXPECT_FALSE(afterwards.Connect(info)) << "nobody listens any more";
}

TEST_F(LoopbackLibrary, ListenerEventsFromThePeerFollowTheMask) {
  OpenSession();
  ListenInfo info;
  VT_HANDLE l = Listen(kGuid, &info);
  broker.Raise(kGuid, 25004, VT_EVENT_INVALIDPORT);  // not in 13
  broker.Raise(kGuid, 25004, VT_EVENT_INVALIDADRESS);
  // The invalid-address event was raised after the invalid-port one. Once it has arrived, the zero
  // count below shows the invalid-port event was dropped, not merely late.
  EXPECT_TRUE(Recorder::Get().WaitConn(l, VT_EVENT_INVALIDADRESS));
  broker.BreakListen(kGuid);
  EXPECT_TRUE(Recorder::Get().WaitConn(l, VT_EVENT_BROKENCONNECTION));
  EXPECT_EQ(Recorder::Get().CountConn(l, VT_EVENT_INVALIDPORT), 0u);
}

// The name of the call to fail, matched in the test body, and the errno the failure must leave.
struct FaultCase {
  const char* op;
  int err;
};

// Makes gtest name the case by its operation instead of dumping its bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.op; }

class LoopbackFaults : public ChannelTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(LoopbackFaults, InjectedFaultFailsTheNextCallOnly) {
  const FaultCase fc = GetParam();
  OpenSession();
  // The fault is armed for any session ("*") and applies to the next matching call only.
  broker.Fail(fc.op, "*", fc.err);
  broker.SendRaw("FAIL nothing * 5");  // unknown op: ignored
  // The peer's lines are handled in order: a later session event shows the fault has arrived.
  OpenSession(kGuid2, 9);
  void* param = nullptr;
  const std::string op = fc.op;
  errno = 0;
  if (op == "resolve") {
    EXPECT_FALSE(VtResolveAddressW(VT_ADDRESS_SESSION, Wide(kGuid).c_str(), 25004, &param));
  } else if (op == "listen") {
    ASSERT_TRUE(VtResolveAddressW(VT_ADDRESS_SESSION, Wide(kGuid).c_str(), 25004, &param));
    EXPECT_EQ(VtListenFromW(param), nullptr);
    VtFreeProtocolParameter(param);
  } else if (op == "register_listen") {
    ASSERT_TRUE(VtResolveAddressW(VT_ADDRESS_SESSION, Wide(kGuid).c_str(), 25004, &param));
    VT_HANDLE l = VtListenFromW(param);
    VtFreeProtocolParameter(param);
    ASSERT_NE(l, nullptr);
    // The broker must have taken the listen before the registering call meets the fault.
    ASSERT_TRUE(broker.WaitListen(kGuid));
    EXPECT_FALSE(VtRegisterConnectionEventsCallback(l, 13, &Recorder::OnConn, nullptr));
  } else if (op == "start_notification") {
    EXPECT_FALSE(VtStartNotification());
  }
  // One errno check covers every branch, since each case above makes exactly one failing call.
  EXPECT_EQ(errno, fc.err);
  // One shot: the same call succeeds now.
  if (op == "resolve") {
    EXPECT_TRUE(VtResolveAddressW(VT_ADDRESS_SESSION, Wide(kGuid).c_str(), 25004, &param));
    VtFreeProtocolParameter(param);
  } else if (op == "start_notification") {
    EXPECT_TRUE(VtStartNotification());
  }
}

// The name generator turns each case's op into the test-name suffix, e.g.
// Ops/LoopbackFaults.InjectedFaultFailsTheNextCallOnly/resolve.
INSTANTIATE_TEST_SUITE_P(Ops, LoopbackFaults,
                         ::testing::Values(FaultCase{"resolve", EHOSTUNREACH}, FaultCase{"listen", EACCES},
                                           FaultCase{"register_listen", ENOMEM},
                                           FaultCase{"start_notification", EIO}),
                         [](const auto& info) { return std::string(info.param.op); });

TEST_F(LoopbackLibrary, RegisterConnFaultHitsTheAcceptedHandleOnly) {
  OpenSession();
  ListenInfo info;
  VT_HANDLE l = Listen(kGuid, &info);
  // The fault is tied to kGuid's session, so the listener's own registration made earlier is
  // unaffected.
  broker.Fail("register_conn", kGuid, EPERM);
  OpenSession(kGuid2, 9);  // the fault line has been read
  Connection peer;
  VT_HANDLE c = Accept(l, info, peer);
  errno = 0;
  EXPECT_FALSE(VtRegisterConnectionEventsCallback(c, 12, &Recorder::OnConn, l));
  EXPECT_EQ(errno, EPERM);
  // The same call succeeds right after, so the fault fired once.
  EXPECT_TRUE(VtRegisterConnectionEventsCallback(c, 12, &Recorder::OnConn, l));
}

TEST_F(LoopbackLibrary, InitFailsOnInjectionAndWithoutAControlPath) {
  VtCleanUp();
  // The fault is armed for the control connection made by the next init. VtInit returns that errno
  // as its status.
  broker.FailOnConnect("init", "*", EHOSTDOWN);
  EXPECT_EQ(VtInit(), std::uint32_t(EHOSTDOWN));
  EXPECT_FALSE(VtStartNotification());
  // After a failed init, notification cannot start and reports ENOTCONN.
  EXPECT_EQ(errno, ENOTCONN);

  // Without the control path in the environment, init fails with some nonzero status.
  unsetenv(vl::kControlEnv);
  EXPECT_NE(VtInit(), 0u);
  EXPECT_FALSE(VtStartNotification());
  std::uint32_t n = 0;
  // A handle that was never issued gives EBADF even with a null buffer, since n is 0.
  EXPECT_FALSE(VtReadData(reinterpret_cast<VT_HANDLE>(1), nullptr, &n, 0));
  EXPECT_EQ(errno, EBADF);
  // Closing an unknown handle and cleaning up twice must simply return.
  VtCloseConnection(reinterpret_cast<VT_HANDLE>(1));
  VtCleanUp();
  VtCleanUp();
}

TEST_F(LoopbackLibrary, LostControlDisconnectsSessionsAndReconnects) {
  OpenSession(kGuid, 1);
  OpenSession(kGuid2, 2);
  broker.DropConnection();
  // Losing control disconnects both sessions, giving records 3 and 4 after the two connects.
  auto got = Recorder::Get().WaitSessions(4);
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got[2].kind, VT_USER_DISCONNECT);
  EXPECT_EQ(got[3].kind, VT_USER_DISCONNECT);
  ASSERT_TRUE(broker.WaitReady()) << "reconnected";
  // The broker announces its open sessions again.
  got = Recorder::Get().WaitSessions(6);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[4].kind, VT_USER_CONNECT);
  // At least two broker connections show the library connected again by itself.
  EXPECT_GE(broker.ConnectionCount(), 2);
}

TEST_F(LoopbackLibrary, MalformedLinesAreIgnored) {
  for (const char* line : {"", "HELLO", "SESSION_OPEN", "SESSION_OPEN zz 1 user a b",
                           "SESSION_OPEN 01234567-89ab-cdef-0123-456789abcdef x user a b",
                           "SESSION_OPEN 01234567-89ab-cdef-0123-456789abcdef 1 admin a b",
                           "SESSION_OPEN 01234567-89ab-cdef-0123-456789abcdef 1 user %zz b",
                           "SESSION_OPEN 01234567-89ab-cdef-0123-456789abcdef 1 user %c3%28 b",
                           "SESSION_OPEN 01234567-89ab-cdef-0123-456789abcdef 99999999999 user a b",
                           "SESSION_CLOSE 01234567-89ab-cdef-0123-456789abcdef", "BREAK_LISTEN x 1",
                           "RAISE 01234567-89ab-cdef-0123-456789abcdef 25004", "FAIL init * 3",
                           "FAIL resolve * -1", "\xff\xfe"})
    broker.SendRaw(line);
  // A 10000-byte line with no spaces, to test that overlong input is ignored.
  broker.SendRaw(std::string(10000, 'A'));
  // The valid session after the bad lines must be the only one recorded. Any bad SESSION_OPEN
  // taken as real would show up as an extra record.
  OpenSession(kGuid, 3);
  auto got = Recorder::Get().WaitSessions(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].info.SessionId, 3u);
  ListenInfo info;
  // A listen still works after the FAIL lines.
  Listen(kGuid, &info);
}

TEST_F(LoopbackLibrary, CleanUpOnACallbackThreadReturnsAndLaterCallsFail) {
  Connection peer;
  VT_HANDLE l;
  ListenInfo info;
  VT_HANDLE c = OpenChannel(peer, &l, &info);
  std::promise<void> done;
  Recorder::Get().onConn = [&](VT_HANDLE, std::uint32_t event) {
    if (event == VT_EVENT_BROKENCONNECTION) {
      // Cleans up from inside a callback, on a library thread. It must return, or done is never
      // set and the wait below times out.
      VtCleanUp();
      done.set_value();
    }
  };
  auto reader = std::async(std::launch::async, [&] {
    std::uint8_t b[8];
    std::uint32_t n = sizeof b;
    return VtReadData(c, b, &n, VT_INFINITE) ? 0 : errno;
  });
  std::this_thread::sleep_for(100ms);  // let the reader block
  broker.BreakListen(kGuid);
  ASSERT_EQ(done.get_future().wait_for(kWait), std::future_status::ready);
  // Clean-up also releases the read blocked on another thread, with ECONNABORTED.
  ASSERT_EQ(reader.wait_for(kWait), std::future_status::ready) << "clean-up releases blocked reads";
  EXPECT_EQ(reader.get(), ECONNABORTED);
  EXPECT_TRUE(peer.ExpectClosed());
  void* param = nullptr;
  // After clean-up, resolving, listening and taking a connection all fail.
  EXPECT_FALSE(VtResolveAddressW(VT_ADDRESS_SESSION, Wide(kGuid).c_str(), 25004, &param));
  EXPECT_EQ(VtListenFromW(param), nullptr);
  EXPECT_EQ(VtGetConnectionHandle(l), nullptr);
  // And it can start again.
  EXPECT_EQ(VtInit(), 0u);
  // Waits until the recorder reports nothing running.
  EXPECT_TRUE(Eventually([] { return Recorder::Get().Running() == 0; }));
}

TEST_F(LoopbackLibrary, CyclesLeaveNoDescriptorOrThreadBehind) {
  auto cycle = [&](int i) {
    // The first GUID byte is i, so each cycle uses a distinct session. i stays below 52, so it
    // fits a byte.
    std::string guid = vl::FormatGuid(vl::Guid{std::uint8_t(i), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    OpenSession(guid.c_str(), std::uint32_t(100 + i));
    ListenInfo info;
    VT_HANDLE l = Listen(guid.c_str(), &info);
    Connection peer;
    VT_HANDLE c = Accept(l, info, peer);
    VtCloseConnection(c);
    VtCloseConnection(l);
    broker.CloseSession(guid);
    ASSERT_TRUE(peer.ExpectClosed());
  };
  // One full cycle and a restart happen before the baseline, so whatever the library keeps on
  // purpose is counted in it.
  cycle(0);
  VtCleanUp();
  ASSERT_EQ(VtInit(), 0u);
  ASSERT_TRUE(broker.WaitReady());
  VtRegisterEventNotification(VT_USER_CONNECT, &Recorder::OnConnect, nullptr);
  VtRegisterEventNotification(VT_USER_DISCONNECT, &Recorder::OnDisconnect, nullptr);
  ASSERT_TRUE(VtStartNotification());
  cycle(1);
  const int fds = OpenFds(), threads = Threads();
  for (int i = 2; i < 52; ++i) cycle(i);
  // Eventually, because descriptors closed on library threads may still be closing just after the
  // cycle returns.
  EXPECT_TRUE(Eventually([&] { return OpenFds() == fds; })) << OpenFds() << " vs " << fds;
  EXPECT_EQ(Threads(), threads);
}

TEST(LoopbackExports, AllFortyNamesAndNothingElse) {
  // RTLD_NOW binds every symbol at load, so an unresolved dependency fails here and not at the
  // first call.
  void* lib = dlopen(VANTLERAPI_LIB, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  int n = 0;
// Looks up each name the list expands to and counts it, so the count also checks the list's
// length.
#define VT_CHECK(name)                                  \
  EXPECT_NE(dlsym(lib, #name), nullptr) << #name;       \
  ++n;
  VANTLER_ALL_FUNCTIONS(VT_CHECK)
#undef VT_CHECK
  EXPECT_EQ(n, 40);
  // The 27 unused ones fail cleanly.
  auto stub = reinterpret_cast<VT_BOOL (*)(void)>(dlsym(lib, "VtSslEnable"));
  errno = 0;
  EXPECT_EQ(stub(), 0);
  EXPECT_EQ(errno, ENOSYS);
  dlclose(lib);

  // nm -D --defined-only lists the dynamic symbols the library defines, one per line, with the
  // name last.
  std::string cmd = std::string("nm -D --defined-only '") + VANTLERAPI_LIB + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[512];
  std::set<std::string> names;
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    auto sp = s.rfind(' ');
    // Takes the text after the last space and drops the newline. For "0000000000001234 T VtInit\n"
    // that gives "VtInit".
    names.insert(s.substr(sp + 1, s.size() - sp - 2));
  }
  EXPECT_EQ(pclose(p), 0);
  // Exactly 40 defined dynamic names, and each starts with Vt: rfind with position 0 is a prefix
  // test.
  EXPECT_EQ(names.size(), 40u);
  for (auto& s : names) EXPECT_EQ(s.rfind("Vt", 0), 0u) << s;
}

}  // namespace
