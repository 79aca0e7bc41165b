// The network engine over a mocked function table: start and stop, the user-connect outcomes,
// accepting, broken connections, session end and the GUID text.
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "IqxException.h"
#include "engine_test_support.h"

using namespace engine_test;
using ::testing::_;
using ::testing::DoAll;
using ::testing::Invoke;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::StrEq;

namespace {

// Mocks each entry of the channel library's function table, so tests can fix the results and check
// the arguments and the number of calls.
class MockVantler {
public:
    MOCK_METHOD(uint32_t, VtInit, ());
    MOCK_METHOD(VT_BOOL, VtRegisterEventNotification, (uint32_t, VT_SESSION_CB, void*));
    MOCK_METHOD(VT_BOOL, VtStartNotification, ());
    MOCK_METHOD(VT_BOOL, VtResolveAddressW, (uint32_t, const char16_t*, uint32_t, void**));
    MOCK_METHOD(VT_HANDLE, VtListenFromW, (void*));
    MOCK_METHOD(void, VtFreeProtocolParameter, (void*));
    MOCK_METHOD(VT_BOOL, VtRegisterConnectionEventsCallback, (VT_HANDLE, uint32_t, VT_CONN_CB, void*));
    MOCK_METHOD(VT_HANDLE, VtGetConnectionHandle, (VT_HANDLE));
    MOCK_METHOD(void, VtFlushData, (VT_HANDLE));
    MOCK_METHOD(void, VtCloseConnection, (VT_HANDLE));
    MOCK_METHOD(void, VtCleanUp, ());
};

// The table's lambdas capture nothing, so they reach the current mock through this pointer. SetUp
// sets it before the engine is built, and TearDown clears it only after the engine is gone.
MockVantler* g_mock = nullptr;

// Every table entry forwards its arguments unchanged to the mock method of the same name and
// returns that method's result.
VantlerApi MockTable()
{
    VantlerApi t{};
    t.VtInit = [] { return g_mock->VtInit(); };
    t.VtRegisterEventNotification = [](uint32_t e, VT_SESSION_CB cb, void* c) {
        return g_mock->VtRegisterEventNotification(e, cb, c);
    };
    t.VtStartNotification = [] { return g_mock->VtStartNotification(); };
    t.VtResolveAddressW = [](uint32_t k, const char16_t* g, uint32_t p, void** o) {
        return g_mock->VtResolveAddressW(k, g, p, o);
    };
    t.VtListenFromW = [](void* p) { return g_mock->VtListenFromW(p); };
    t.VtFreeProtocolParameter = [](void* p) { g_mock->VtFreeProtocolParameter(p); };
    t.VtRegisterConnectionEventsCallback = [](VT_HANDLE h, uint32_t m, VT_CONN_CB cb, void* c) {
        return g_mock->VtRegisterConnectionEventsCallback(h, m, cb, c);
    };
    t.VtGetConnectionHandle = [](VT_HANDLE h) { return g_mock->VtGetConnectionHandle(h); };
    t.VtFlushData = [](VT_HANDLE h) { g_mock->VtFlushData(h); };
    t.VtCloseConnection = [](VT_HANDLE h) { g_mock->VtCloseConnection(h); };
    t.VtCleanUp = [] { g_mock->VtCleanUp(); };
    return t;
}

// Builds fake handles from small numbers, so handles can be compared by value in sets and in the
// hex text of log lines, where 0x10 prints as 0x0000000000000010.
VT_HANDLE Hd(uintptr_t v) { return reinterpret_cast<VT_HANDLE>(v); }
const VT_HANDLE kListen = Hd(0x10);
const VT_HANDLE kConn = Hd(0x20);
// This is the text that FormatGuid gives for the GUID of Session(), as the first check of
// GuidTextIsMixedEndianLowerCase shows.
const char* kGuidText = "01234567-89ab-cdef-0123-456789abcdef";
// Stands for the parameter that VtResolveAddressW hands out. It has to reach VtListenFromW and be
// passed to VtFreeProtocolParameter afterwards.
void* const kParam = reinterpret_cast<void*>(0x99);

class NetworkEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // g_mock is set before the engine exists, so any table call made while the engine is being
        // built already finds the mock.
        g_mock = &mock;
        table = MockTable();
        engine = std::make_shared<CNetworkEngine>(&table);
        receiver = std::make_shared<NiceMock<MockReceiver>>();
        // The lambda makes the engine's exit check read exitSignaled, so a test can signal exit by
        // setting that member.
        Wire(engine, receiver, [this] { return exitSignaled; });
        session = Session();
    }
    void TearDown() override
    {
        // The engine is released while g_mock and the wiring are still in place, so anything its
        // destructor calls still reaches live objects.
        engine.reset();
        Unwire();
        g_mock = nullptr;
    }

    // A served session: listening handle kListen registered for it.
    void Serve()
    {
        // A session is served by resolving with kind 1 and port 25004, which yields kParam. The
        // listener is then registered with mask 13 = 1|4|8 (CONNECTED, BROKENCONNECTION,
        // INVALIDADRESS) and context Hd(7), matching the session's Id of 7. Expectations are
        // cleared afterwards so each test sets its own.
        EXPECT_CALL(mock, VtResolveAddressW(1, _, 25004u, _))
            .WillOnce(DoAll(::testing::SetArgPointee<3>(kParam), Return(1)));
        EXPECT_CALL(mock, VtListenFromW(kParam)).WillOnce(Return(kListen));
        EXPECT_CALL(mock, VtRegisterConnectionEventsCallback(kListen, 13u, _, Hd(7))).WillOnce(Return(1));
        ASSERT_TRUE(engine->UserConnect(&session, kGuidText));
        ::testing::Mock::VerifyAndClearExpectations(&mock);
    }

    // c (kConn by default) accepted on kListen and handed over.
    void AcceptOne(VT_HANDLE c = kConn)
    {
        // A CONNECTED event on the listener makes the engine fetch the new handle and register it
        // with mask 12 = 4|8, passing the listener as context. It then gives the handle and the
        // session GUID text to the receiver.
        EXPECT_CALL(mock, VtGetConnectionHandle(kListen)).WillOnce(Return(c));
        EXPECT_CALL(mock, VtRegisterConnectionEventsCallback(c, 12u, _, kListen)).WillOnce(Return(1));
        EXPECT_CALL(*receiver, StartInitConnection(StrEq(kGuidText), c)).WillOnce(Return(true));
        CNetworkEngine::OnVTChannelEvents(kListen, VT_EVENT_CONNECTED, Hd(7));
        ::testing::Mock::VerifyAndClearExpectations(&mock);
        ::testing::Mock::VerifyAndClearExpectations(receiver.get());
    }

    // log is declared first, so it is built before every other member and destroyed after the
    // engine. Log lines written during teardown are still captured.
    CapturingLogger log;
    NiceMock<MockVantler> mock;
    VantlerApi table{};
    std::shared_ptr<CNetworkEngine> engine;
    std::shared_ptr<NiceMock<MockReceiver>> receiver;
    bool exitSignaled = false;
    VT_SESSION_INFO session{};
};

TEST(NetworkEngineText, GuidTextIsMixedEndianLowerCase)
{
    const VT_SESSION_INFO s = Session();
    EXPECT_EQ(CNetworkEngine::FormatGuid(s.SessionGuid), "01234567-89ab-cdef-0123-456789abcdef");
    const uint8_t ones[16] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                              0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(CNetworkEngine::FormatGuid(ones), "ffffffff-ffff-ffff-ffff-ffffffffffff");
    // Event numbers with no name in the engine's table, such as 2, give "Unknown".
    for (auto [event, name] : {std::pair{1u, "CONNECTED"}, {4u, "BROKENCONNECTION"}, {8u, "INVALIDADRESS"},
                               {16u, "INVALIDPORT"}, {32u, "CONNECTIONFAILED"}, {2u, "Unknown"}})
        EXPECT_STREQ(CNetworkEngine::EventName(event), name);
}

TEST(NetworkEngineLoad, MissingLibraryThrowsFromLine35)
{
    CapturingLogger log;
    setenv(ChannelLibrary::kPathEnv, "/nonexistent/libvantlerapi.so", 1);
    try {
        CNetworkEngine engine;
        FAIL() << "no exception";
    } catch (const iqxlib::CIqxException& e) {
        EXPECT_EQ(e.Module(), "NetworkEngine.cpp");
        EXPECT_EQ(e.Line(), 35u);
        EXPECT_EQ(e.Error(), uint32_t(ENOENT));
    }
    unsetenv(ChannelLibrary::kPathEnv);
    EXPECT_TRUE(log.Has("CNetworkEngine::CNetworkEngine: (34)Error while loading vantler API. GLE=2"));
    EXPECT_TRUE(log.Has("/nonexistent/libvantlerapi.so")) << "the loader's own text on a DEBUG line";
}

TEST_F(NetworkEngineTest, RunStartsNotificationsAndStopCleansUpOnce)
{
    // VtInit reports success with 0, while VtStartNotification reports success with a nonzero
    // VT_BOOL, so Return(0) here makes the start fail. Connect and disconnect callbacks are
    // registered with masks 0x41 and 0x82.
    EXPECT_CALL(mock, VtInit()).WillOnce(Return(0));
    EXPECT_CALL(mock, VtRegisterEventNotification(0x41u, &CNetworkEngine::On_VT_USER_CONNECT, nullptr));
    EXPECT_CALL(mock, VtRegisterEventNotification(0x82u, &CNetworkEngine::On_VT_USER_DISCONNECT, nullptr));
    EXPECT_CALL(mock, VtStartNotification()).WillOnce(Return(0));
    EXPECT_EQ(engine->Run(), 1) << "a failed notification start still counts as running";
    EXPECT_TRUE(log.Has("(95)Unable to start Vantler notification."));
    // The second Run must not call VtInit again, because WillOnce allows only one call, and it
    // returns 1 with the "already running" line.
    EXPECT_EQ(engine->Run(), 1);
    EXPECT_TRUE(log.Has("(59)Network engine already running. End."));
    // Times(1) also covers the destructor: it must not clean up a second time after Stop.
    EXPECT_CALL(mock, VtCleanUp()).Times(1);
    engine->Stop();
    engine.reset();  // the destructor's Stop has nothing left to do
}

TEST_F(NetworkEngineTest, RunFailsWhenInitFailsOrExitIsSignalled)
{
    // A nonzero VtInit result makes Run return 0 without VtCleanUp. After exit is signalled, Run
    // returns 0 before VtInit is even called.
    EXPECT_CALL(mock, VtInit()).WillOnce(Return(ENOENT));
    EXPECT_CALL(mock, VtCleanUp()).Times(0);
    EXPECT_EQ(engine->Run(), 0);
    EXPECT_TRUE(log.Has("CNetworkEngine::Run: (75)Error while initializing vantler API. LastError=2"));
    EXPECT_TRUE(log.Has("(105)Error while starting some operations."));
    exitSignaled = true;
    EXPECT_CALL(mock, VtInit()).Times(0);
    EXPECT_EQ(engine->Run(), 0);
    EXPECT_TRUE(log.Has("(65)Application terminates: skip Vantler initialization. End"));
}

// One row per UserConnect outcome. listen is what VtListenFromW returns, with listenError left in
// errno. entryBefore serves the session first on another listener. entryAfter says whether the new
// listener should be recorded afterwards.
struct ConnectCase {
    const char* name;
    bool resolves;
    VT_HANDLE listen;
    int listenError;
    bool registers;
    bool entryBefore;
    bool result;
    const char* logPart;
    bool entryAfter;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }

class UserConnectOutcomes : public NetworkEngineTest, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(UserConnectOutcomes, Table)
{
    const ConnectCase& c = GetParam();
    const VT_HANDLE kOther = Hd(0x30);
    if (c.entryBefore) {
        EXPECT_CALL(mock, VtResolveAddressW(_, _, _, _)).WillOnce(Return(1));
        EXPECT_CALL(mock, VtListenFromW(_)).WillOnce(Return(kOther));
        EXPECT_CALL(mock, VtRegisterConnectionEventsCallback(kOther, _, _, _)).WillOnce(Return(1));
        ASSERT_TRUE(engine->UserConnect(&session, kGuidText));
    }
    EXPECT_CALL(mock, VtResolveAddressW(1, _, 25004u, _))
        .WillOnce(DoAll(::testing::SetArgPointee<3>(kParam), Return(c.resolves ? 0x101 : 0x100)));
    if (c.resolves) {
        EXPECT_CALL(mock, VtListenFromW(kParam)).WillOnce(Invoke([&](void*) {
            errno = c.listenError;
            return c.listen;
        }));
        // Once resolution succeeds, the parameter is freed exactly once, whatever listening then
        // does. If resolution fails, nothing is freed.
        EXPECT_CALL(mock, VtFreeProtocolParameter(kParam)).Times(1);
    } else {
        EXPECT_CALL(mock, VtListenFromW(_)).Times(0);
        EXPECT_CALL(mock, VtFreeProtocolParameter(_)).Times(0);
    }
    if (c.listen) {
        EXPECT_CALL(mock, VtRegisterConnectionEventsCallback(c.listen, 13u, &CNetworkEngine::OnVTChannelEvents, Hd(7)))
            .WillOnce(Return(c.registers ? 1 : 0));
        // A listener whose callback cannot be registered is closed, and it does not appear in
        // ListeningHandles.
        EXPECT_CALL(mock, VtCloseConnection(c.listen)).Times(c.registers ? 0 : 1);
    }
    EXPECT_EQ(engine->UserConnect(&session, kGuidText), c.result);
    EXPECT_TRUE(log.Has(c.logPart)) << c.logPart;
    std::set<uintptr_t> expected;
    if (c.entryBefore)
        expected.insert(uintptr_t(kOther));
    if (c.entryAfter)
        expected.insert(uintptr_t(c.listen));
    // The recorded listeners must be exactly kOther, if the session was already served, plus the
    // new listener when it was kept.
    EXPECT_EQ(engine->ListeningHandles(), expected);
}

// With EOPNOTSUPP the listen failure is treated as a service session and ignored. With EADDRINUSE
// the result depends on whether the session already has a listener: it succeeds and keeps the old
// entry if so, and fails otherwise.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserConnectOutcomes,
    ::testing::Values(
        ConnectCase{"ResolveFails", false, nullptr, 0, false, false, false, "(155)VtResolveAddressW failed. Session: 7", false},
        ConnectCase{"ListenAndRegister", true, kListen, 0, true, false, true, "(224)Session GUID: 01234567", true},
        ConnectCase{"RegisterFails", true, kListen, 0, false, false, false, "(211)Session GUID: 01234567", false},
        ConnectCase{"ServiceSession", true, nullptr, EOPNOTSUPP, false, false, false,
                    "(253)GUID: 01234567-89ab-cdef-0123-456789abcdef. USER_CONNECT from Vantler session (7) service, "
                    "ignored. Err: ERROR_NOT_SUPPORTED.",
                    false},
        ConnectCase{"AlreadyServed", true, nullptr, EADDRINUSE, false, true, true,
                    "Connection alreay exist. hConnection = 0x0000000000000030", false},
        ConnectCase{"ListenFailsUnserved", true, nullptr, EADDRINUSE, false, false, false,
                    "(248)Listen for session GUID: 01234567-89ab-cdef-0123-456789abcdef failure, err = 98.", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The service-session line is logged once at level 3, which the test name calls debug level. The
// ordinary (248) listen failure line must not appear.
TEST_F(NetworkEngineTest, ServiceSessionLogsAtDebugLevel)
{
    EXPECT_CALL(mock, VtResolveAddressW(_, _, _, _)).WillOnce(Return(1));
    EXPECT_CALL(mock, VtListenFromW(_)).WillOnce(Invoke([](void*) {
        errno = EOPNOTSUPP;
        return nullptr;
    }));
    engine->UserConnect(&session, kGuidText);
    auto lines = log.Find("(253)");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, 3u);
    EXPECT_TRUE(log.Find("CNetworkEngine::UserConnect: (248)").empty());
}

// The accepted handle is recorded under its listener, and the accept line names both handles.
TEST_F(NetworkEngineTest, AcceptedConnectionIsHandedOverAndKept)
{
    Serve();
    AcceptOne();
    EXPECT_EQ(engine->Connections(kListen), std::set<uintptr_t>{uintptr_t(kConn)});
    EXPECT_TRUE(log.Has("(374)[hListen = 0x0000000000000010]. Accept connection handle: h = 0x0000000000000020"));
}

// One row per reason a freshly accepted connection is refused. Every row expects the connection to
// be closed once and nothing to stay recorded.
struct RefuseCase {
    const char* name;
    bool served;
    bool registers;
    bool receiverPresent;
    bool handshakeStarts;
    const char* logPart;
};

void PrintTo(const RefuseCase& c, std::ostream* os) { *os << c.name; }

class RefusedConnections : public NetworkEngineTest, public ::testing::WithParamInterface<RefuseCase> {};

TEST_P(RefusedConnections, AreClosedAndForgotten)
{
    const RefuseCase& c = GetParam();
    if (c.served)
        Serve();
    // Rewiring with no receiver leaves the engine with no object to hand the connection to.
    if (!c.receiverPresent)
        Wire(engine, nullptr);
    EXPECT_CALL(mock, VtGetConnectionHandle(kListen)).WillOnce(Return(kConn));
    EXPECT_CALL(mock, VtRegisterConnectionEventsCallback(kConn, 12u, _, kListen)).WillOnce(Return(c.registers));
    // StartInitConnection defaults to false so that the handshake case fails. The other rows must
    // refuse before they reach it, which Times(0) checks.
    ON_CALL(*receiver, StartInitConnection(_, kConn)).WillByDefault(Return(false));
    EXPECT_CALL(*receiver, StartInitConnection(_, kConn)).Times(c.handshakeStarts ? 1 : 0);
    EXPECT_CALL(mock, VtCloseConnection(kConn)).Times(1);
    CNetworkEngine::OnVTChannelEvents(kListen, VT_EVENT_CONNECTED, Hd(7));
    EXPECT_TRUE(log.Has(c.logPart)) << c.logPart;
    EXPECT_TRUE(engine->Connections(kListen).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedConnections,
    ::testing::Values(RefuseCase{"NoSessionEntry", false, true, true, false,
                                 "(393)Accepted channel (h: 0x0000000000000020) session GUID not registed!"},
                      RefuseCase{"RegistrationFails", true, false, true, false, "(413)[Listen: 0x0000000000000010]"},
                      RefuseCase{"NoClientEngine", true, true, false, false,
                                 "(408)[Listen: 0x0000000000000010] Class instance \"CClientEngine\" not found."},
                      RefuseCase{"HandshakeDoesNotStart", true, true, true, true,
                                 "(403)[Listen: 0x0000000000000010] Failed to start the handshake process"}),
    [](const auto& info) { return std::string(info.param.name); });

// A null handle with EAGAIN in errno is only logged, with errno as 11. Nothing is closed, because
// there is no connection to close.
TEST_F(NetworkEngineTest, NoConnectionToTakeIsLogged)
{
    Serve();
    EXPECT_CALL(mock, VtGetConnectionHandle(kListen)).WillOnce(Invoke([](VT_HANDLE) {
        errno = EAGAIN;
        return nullptr;
    }));
    EXPECT_CALL(mock, VtCloseConnection(_)).Times(0);
    CNetworkEngine::OnVTChannelEvents(kListen, VT_EVENT_CONNECTED, Hd(7));
    EXPECT_TRUE(log.Has("(429)VtGetConnectionHandle(h = 0x0000000000000010) failed. LastError=11"));
}

// A broken listener is flushed, closed and removed. Its accepted connection stays open, and the
// receiver is not told about it.
TEST_F(NetworkEngineTest, BrokenListenerDropsTheEntryButLeavesConnectionsOpen)
{
    Serve();
    AcceptOne();
    EXPECT_CALL(mock, VtFlushData(kListen));
    EXPECT_CALL(mock, VtCloseConnection(kListen));
    EXPECT_CALL(mock, VtCloseConnection(kConn)).Times(0);
    EXPECT_CALL(*receiver, CloseRdpClient(_, _)).Times(0);
    CNetworkEngine::OnVTChannelEvents(kListen, VT_EVENT_BROKENCONNECTION, Hd(7));
    EXPECT_TRUE(engine->ListeningHandles().empty());
    EXPECT_TRUE(log.Has("(447)Listen connection: 0x0000000000000010 closed. Session information deleted (GUID: "
                        "01234567-89ab-cdef-0123-456789abcdef)"));
}

// Both listener-ending events move the accepted connections into the orphan set. Serve can run
// again in each loop pass because the previous entry was removed.
TEST_F(NetworkEngineTest, ConnectionsOfABrokenListenerAreClosedAtTheSessionsEnd)
{
    for (uint32_t listenerEnd : {uint32_t(VT_EVENT_BROKENCONNECTION), uint32_t(VT_EVENT_INVALIDADRESS)}) {
        SCOPED_TRACE(listenerEnd);
        Serve();
        AcceptOne();
        const VT_HANDLE kConn2 = Hd(0x21);
        AcceptOne(kConn2);
        CNetworkEngine::OnVTChannelEvents(kListen, listenerEnd, Hd(7));
        EXPECT_EQ(engine->OrphanedConnections(), (std::set<uintptr_t>{uintptr_t(kConn), uintptr_t(kConn2)}));
        ::testing::Mock::VerifyAndClearExpectations(&mock);

        // One of them breaks on its own: closed once, and not again at the session's end.
        EXPECT_CALL(mock, VtCloseConnection(kConn2)).Times(1);
        EXPECT_CALL(*receiver, CloseRdpClient(StrEq(kGuidText), kConn2));
        CNetworkEngine::OnVTChannelEvents(kConn2, VT_EVENT_BROKENCONNECTION, kListen);
        ::testing::Mock::VerifyAndClearExpectations(&mock);

        EXPECT_CALL(mock, VtCloseConnection(kConn)).Times(1);
        EXPECT_CALL(mock, VtCloseConnection(kConn2)).Times(0);
        EXPECT_CALL(*receiver, CloseRdpClient(StrEq(kGuidText), kConn));
        // Ending the session closes the orphan that is still left and removes it from the orphan
        // set. The one that already broke is not closed again.
        CNetworkEngine::On_VT_USER_DISCONNECT(nullptr, &session);
        EXPECT_TRUE(engine->OrphanedConnections().empty());
        ::testing::Mock::VerifyAndClearExpectations(&mock);
        ::testing::Mock::VerifyAndClearExpectations(receiver.get());
    }
}

// Closing on request also finds a connection whose listener is gone, and it drops that connection
// from the orphan set.
TEST_F(NetworkEngineTest, AfterItsListenerBrokeAConnectionIsStillClosedOnRequest)
{
    Serve();
    AcceptOne();
    CNetworkEngine::OnVTChannelEvents(kListen, VT_EVENT_BROKENCONNECTION, Hd(7));
    EXPECT_CALL(mock, VtCloseConnection(kConn)).Times(1);
    engine->CloseChannelConnection(kConn);
    EXPECT_TRUE(engine->OrphanedConnections().empty());
}

// The connection's events carry its listener as context. On a break the connection is flushed,
// closed and reported to the receiver with the session GUID, while the listener entry stays.
TEST_F(NetworkEngineTest, BrokenConnectionIsClosedAndItsClientToo)
{
    Serve();
    AcceptOne();
    EXPECT_CALL(mock, VtFlushData(kConn));
    EXPECT_CALL(mock, VtCloseConnection(kConn));
    EXPECT_CALL(*receiver, CloseRdpClient(StrEq(kGuidText), kConn));
    CNetworkEngine::OnVTChannelEvents(kConn, VT_EVENT_BROKENCONNECTION, kListen);
    EXPECT_TRUE(engine->Connections(kListen).empty());
    EXPECT_EQ(engine->ListeningHandles().size(), 1u);
    EXPECT_TRUE(log.Has("(458)hConn = 0x20 has been removed from connection list of handle 'Listen': 0x10"));
}

// INVALIDADRESS on the listener ends the entry the same way a break does. INVALIDPORT, 16, leads
// only to a log line.
TEST_F(NetworkEngineTest, InvalidAddressOnTheListenerEndsTheSessionEntry)
{
    Serve();
    EXPECT_CALL(mock, VtFlushData(kListen));
    EXPECT_CALL(mock, VtCloseConnection(kListen));
    CNetworkEngine::OnVTChannelEvents(kListen, VT_EVENT_INVALIDADRESS, Hd(7));
    EXPECT_TRUE(engine->ListeningHandles().empty());
    // Events the engine does not act on are only logged.
    EXPECT_CALL(mock, VtCloseConnection(_)).Times(0);
    CNetworkEngine::OnVTChannelEvents(kListen, VT_EVENT_INVALIDPORT, Hd(7));
    EXPECT_TRUE(log.Has("(360)hConn: 0x0000000000000010, Event: 16 (INVALIDPORT), Context: 0x0000000000000007"));
}

// A second connection is accepted and a second session is served, so the test can check that the
// disconnect touches only its own session.
TEST_F(NetworkEngineTest, UserDisconnectClosesEverythingOfTheSession)
{
    Serve();
    AcceptOne();
    const VT_HANDLE kConn2 = Hd(0x21);
    EXPECT_CALL(mock, VtGetConnectionHandle(kListen)).WillOnce(Return(kConn2));
    EXPECT_CALL(mock, VtRegisterConnectionEventsCallback(kConn2, 12u, _, kListen)).WillOnce(Return(1));
    EXPECT_CALL(*receiver, StartInitConnection(_, kConn2)).WillOnce(Return(true));
    CNetworkEngine::OnVTChannelEvents(kListen, VT_EVENT_CONNECTED, Hd(7));
    // Another session stays untouched.
    VT_SESSION_INFO other = Session(8, VT_SESSION_TYPE_USER, 0x01);
    const VT_HANDLE kOtherListen = Hd(0x40);
    EXPECT_CALL(mock, VtResolveAddressW(_, _, _, _)).WillOnce(Return(1));
    EXPECT_CALL(mock, VtListenFromW(_)).WillOnce(Return(kOtherListen));
    EXPECT_CALL(mock, VtRegisterConnectionEventsCallback(kOtherListen, _, _, _)).WillOnce(Return(1));
    ASSERT_TRUE(engine->UserConnect(&other, "01234567-89ab-cdef-0123-456789abcd01"));

    ::testing::InSequence order;
    EXPECT_CALL(mock, VtCloseConnection(kListen));
    EXPECT_CALL(mock, VtCloseConnection(kConn));
    EXPECT_CALL(mock, VtCloseConnection(kConn2));
    EXPECT_CALL(*receiver, CloseRdpClient(StrEq(kGuidText), kConn));
    EXPECT_CALL(*receiver, CloseRdpClient(StrEq(kGuidText), kConn2));
    CNetworkEngine::On_VT_USER_DISCONNECT(nullptr, &session);
    EXPECT_EQ(engine->ListeningHandles(), std::set<uintptr_t>{uintptr_t(kOtherListen)});
}

TEST_F(NetworkEngineTest, CloseChannelConnectionOnlyClosesConnectionsOfASession)
{
    Serve();
    AcceptOne();
    // A handle that belongs to no session is ignored: it is neither flushed nor closed.
    EXPECT_CALL(mock, VtCloseConnection(Hd(0x77))).Times(0);
    engine->CloseChannelConnection(Hd(0x77));
    EXPECT_CALL(mock, VtFlushData(kConn));
    EXPECT_CALL(mock, VtCloseConnection(kConn));
    engine->CloseChannelConnection(kConn);
    EXPECT_TRUE(engine->Connections(kListen).empty());
}

// With no engine wired in, the static callbacks only log. No table function such as
// VtResolveAddressW is called.
TEST_F(NetworkEngineTest, CallbacksWithoutAnEngineOnlyLog)
{
    Wire({}, receiver);
    EXPECT_CALL(mock, VtResolveAddressW(_, _, _, _)).Times(0);
    CNetworkEngine::On_VT_USER_CONNECT(nullptr, &session);
    CNetworkEngine::On_VT_USER_DISCONNECT(nullptr, &session);
    CNetworkEngine::OnVTChannelEvents(kListen, VT_EVENT_CONNECTED, nullptr);
    EXPECT_TRUE(log.Has("(281)VT notification: Session opened (GUID: 01234567-89ab-cdef-0123-456789abcdef): Instance "
                        "<CNetworkEngine> not found"));
    EXPECT_TRUE(log.Has("(354)VT notification: Session closed"));
    EXPECT_TRUE(log.Has("(271)VT notification: Session opened (GUID: 01234567-89ab-cdef-0123-456789abcdef): Id:7, "
                        "Type:0, CORP/maria ]"));
}

// Placing the record one byte past an 8-aligned address makes its address odd. The engine must
// copy the name out field by field instead of reading char16_t values in place.
TEST_F(NetworkEngineTest, PeerNamesAreEscapedAndReadFromARecordAtAnyAddress)
{
    Wire({}, receiver);
    // The record as a channel library may hand it: packed, at an odd address. Its fields are written
    // byte-wise too: no char16_t may be stored at such an address.
    const char16_t user[] = u"ma\r\n[x] forged\x7f";
    alignas(8) unsigned char bytes[sizeof(VT_SESSION_INFO) + 1];
    std::memcpy(bytes + 1, &session, sizeof session);
    unsigned char* name = bytes + 1 + offsetof(VT_SESSION_INFO, UserName);
    // The whole name field is cleared first, so whatever remains of the session's own name cannot
    // follow the copied text.
    std::memset(name, 0, VT_USERNAME_UNITS * sizeof(char16_t));
    std::memcpy(name, user, sizeof user);
    CNetworkEngine::On_VT_USER_CONNECT(nullptr, reinterpret_cast<const VT_SESSION_INFO*>(bytes + 1));
    // Control characters come out escaped as \r, \n and \x7F, so a user name cannot start a new
    // log line.
    EXPECT_TRUE(log.Has("Type:0, CORP/ma\\r\\n[x] forged\\x7F ]"));
    for (auto& [level, line] : log.Find("Session opened"))
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
}

}  // namespace
