// The connection handshake over a socketpair channel: the client's first write byte for byte, and a
// table of peer behaviours with the final status, whether an answer was sent, whether the
// connection was closed and whether a protocol client was created; a client that cannot be made
// closes its connection.
#include <cinttypes>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "ConnectionHandshake.h"
#include "HandshakeTask.h"
#include "IqxException.h"
#include "engine_test_support.h"
#include "fake_channel.h"

using namespace std::chrono_literals;
using fake_channel::Header;
using fake_channel::NegotiateBody;
using fake_channel::Peer;

namespace {

constexpr const char* kGuid = "01234567-89ab-cdef-0123-456789abcdef";

class NullClient : public IProtocolClient {
public:
    bool SendPrinter(bool, const std::shared_ptr<CPhysPrinter>&) override { return true; }
};

struct Recorder {
    std::mutex m;
    std::set<uintptr_t> closed;
    std::map<uintptr_t, uint32_t> clients;  // handle -> flags
    std::function<std::shared_ptr<IProtocolClient>()> makeClient;  // set: replaces the recording factory

    // An engine whose handshakes run on the socketpair channel and record what they make and close.
    std::shared_ptr<CClientEngine> Engine()
    {
        CClientEngine::Links links;
        links.handshake = Handshake::MakeHandshake([] { return fake_channel::Table(); },
                                                   [this](const std::string&, VT_HANDLE c, uint32_t flags)
                                                       -> std::shared_ptr<IProtocolClient> {
                                                       if (makeClient)
                                                           return makeClient();
                                                       std::lock_guard lock(m);
                                                       clients[reinterpret_cast<uintptr_t>(c)] = flags;
                                                       return std::make_shared<NullClient>();
                                                   });
        links.closeConnection = [this](VT_HANDLE c) {
            fake_channel::Close(c);
            std::lock_guard lock(m);
            closed.insert(reinterpret_cast<uintptr_t>(c));
        };
        return std::make_shared<CClientEngine>(links);
    }
};

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The status of the (327) line of handle c, once it is logged.
std::optional<int> FinalStatus(engine_test::CapturingLogger& log, VT_HANDLE c, std::chrono::milliseconds timeout = 5s)
{
    char handle[40];
    std::snprintf(handle, sizeof handle, "0x%016" PRIXPTR ". Status = ", reinterpret_cast<uintptr_t>(c));
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        for (auto& [level, line] : log.Find(handle)) {
            auto open = line.rfind('(');
            return std::stoi(line.substr(open + 1));
        }
        std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
}

}  // namespace

TEST(ConnectionHandshake, ClientHelloIsTheFixedFortyNineBytes)
{
    uint8_t hello[49];
    Handshake::BuildClientHello(hello);
    std::vector<uint8_t> expect = {0, 0, 0, 0, 0, 0x28, 0, 0, 0, 0x00, 0x05, 0x01, 0x00, '1', '.', '7', '.', '2'};
    expect.resize(45, 0);
    for (uint8_t b : {0x77, 0, 0, 0})
        expect.push_back(b);
    EXPECT_EQ(std::vector<uint8_t>(hello, hello + 49), expect);
}

TEST(ConnectionHandshake, NamesOfStatusesAndWaits)
{
    EXPECT_STREQ(GetNetCommandStatusName(0), "netError_Success");
    EXPECT_STREQ(GetNetCommandStatusName(3), "Unknown");
    EXPECT_STREQ(GetNetCommandStatusName(6), "netError_PrinterNotFound");
    EXPECT_STREQ(GetNetCommandStatusName(9), "netError_PrinterSettings");
    EXPECT_STREQ(GetNetCommandStatusName(10), "Unknown");
    EXPECT_STREQ(GetTaskWaitStatusName(Task_Canceled), "Task_Canceled");
    EXPECT_STREQ(GetTaskWaitStatusName(Task_ErrorStatus), "Task_ErrorStatus");
    EXPECT_STREQ(GetTaskWaitStatusName(5), "Unknown");
}

TEST(ConnectionHandshake, PeerVersionTextIsBoundedAndCleaned)
{
    NET_NEGOTIATE_INFO peer{};
    std::memset(peer.VersionText, 'A', sizeof peer.VersionText);  // no NUL inside the field
    peer.CapabilityFlags = 0x42424242;
    EXPECT_EQ(Handshake::PeerVersionText(peer), std::string(32, 'A'));
    const char broken[] = "v\xff\xc3(\xe2\x82\xac\xed\xa0\x80";  // bad byte, cut pair, euro sign, surrogate
    std::memset(peer.VersionText, 0, sizeof peer.VersionText);
    std::memcpy(peer.VersionText, broken, sizeof broken - 1);
    EXPECT_EQ(Handshake::PeerVersionText(peer), "v\xEF\xBF\xBD\xEF\xBF\xBD(\xe2\x82\xac\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

struct PeerCase {
    const char* name;
    std::vector<uint8_t> header;   // the peer's cmdNegotiate header
    std::vector<uint8_t> body;     // what follows it
    bool closeAfter;               // the peer closes after sending
    std::optional<uint8_t> answer; // the peer's answer status after the client's, if any
    int status;                    // expected final status
    std::optional<uint8_t> clientAnswer;  // expected status of the client's answer, none = no answer
    bool closed;
    std::optional<uint32_t> flags; // negotiated flags of the created client, none = no client
};

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }

class HandshakeTable : public ::testing::TestWithParam<PeerCase> {};

TEST_P(HandshakeTable, PeerBehaviour)
{
    const PeerCase& pc = GetParam();
    engine_test::CapturingLogger log;
    Recorder rec;
    Peer peer;
    {
        auto engine = rec.Engine();
        ASSERT_TRUE(engine->StartInitConnection(kGuid, peer.Handle()));
        ASSERT_TRUE(peer.Recv(49).has_value());
        std::vector<uint8_t> sent = pc.header;
        sent.insert(sent.end(), pc.body.begin(), pc.body.end());
        ASSERT_TRUE(peer.Send(sent));
        if (pc.closeAfter)
            peer.ShutdownWrite();
        if (pc.clientAnswer) {
            auto answer = peer.Recv(9);
            ASSERT_TRUE(answer.has_value());
            EXPECT_EQ(*answer, Header(0, *pc.clientAnswer, 0));
            if (pc.answer) {
                ASSERT_TRUE(peer.Send(Header(0, *pc.answer, 0)));
            }
        }
        auto status = FinalStatus(log, peer.Handle());
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, pc.status);
        EXPECT_TRUE(WaitFor([&] { return engine->NegotiationCountForTesting() == 0; }));
        if (!pc.clientAnswer) {
            EXPECT_EQ(peer.ExpectClosed(pc.closed ? 5s : 200ms), pc.closed);
        }
    }
    std::lock_guard lock(rec.m);
    EXPECT_EQ(rec.closed.count(reinterpret_cast<uintptr_t>(peer.Handle())) == 1, pc.closed);
    auto client = rec.clients.find(reinterpret_cast<uintptr_t>(peer.Handle()));
    EXPECT_EQ(client != rec.clients.end(), pc.flags.has_value());
    if (client != rec.clients.end() && pc.flags) {
        EXPECT_EQ(client->second, *pc.flags);
    }
    if (pc.status == 5) {
        EXPECT_TRUE(log.Has("Incompatible version \"2.0.0\" / 0x00010600 and 0x00010500(required)"));
    }
    if (pc.status == 6) {
        EXPECT_TRUE(log.Has("Status = netError_PrinterNotFound(6)"));
    }
    if (pc.header.size() == 9 && pc.body.size() == 41) {
        EXPECT_TRUE(log.Has("[Wks(40 bytes) != Srv(41 bytes)]"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, HandshakeTable,
    ::testing::Values(
        PeerCase{"AllFlags", Header(0, 0, 40), NegotiateBody(0x00010500, 0xFF), false, 0, 0, 0, false, 0x77u},
        PeerCase{"OnlyUnknownFlag", Header(0, 0, 40), NegotiateBody(0x00010500, 0x08), false, 0, 0, 0, false, 0u},
        PeerCase{"NewerVersion", Header(0, 0, 40), NegotiateBody(0x00010600, 0xFF), false, std::nullopt, 5, 5, true,
                 std::nullopt},
        PeerCase{"DataSize41", Header(0, 0, 41), std::vector<uint8_t>(41, 0), false, std::nullopt, 1, std::nullopt,
                 true, std::nullopt},
        PeerCase{"PeerRefuses", Header(0, 0, 40), NegotiateBody(0x00010500, 0xFF), false, 6, 6, 0, true, std::nullopt},
        PeerCase{"ShortBodyThenClose", Header(0, 0, 40), std::vector<uint8_t>(20, 0), true, std::nullopt, 1,
                 std::nullopt, true, std::nullopt},
        PeerCase{"CloseBeforeHeader", {}, {}, true, std::nullopt, 8, std::nullopt, true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectionHandshake, ClosingASilentPeersConnectionEndsTheTaskOnceAndRemovesTheContextOnce)
{
    engine_test::CapturingLogger log;
    Recorder rec;
    Peer peer;
    auto engine = rec.Engine();
    ASSERT_TRUE(engine->StartInitConnection(kGuid, peer.Handle()));
    ASSERT_TRUE(peer.Recv(49).has_value());
    EXPECT_TRUE(peer.Silent(100ms));
    // What the session's end does: the network engine closes the connection, then the client is
    // closed on the clean-up group, which cancels the handshake.
    fake_channel::Close(peer.Handle());
    engine->CloseRdpClient(kGuid, peer.Handle());
    auto status = FinalStatus(log, peer.Handle());
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 8);
    // The closing takes the context and waits; the handshake's own clean-up then finds nothing.
    EXPECT_TRUE(WaitFor([&] {
        return log.Find("Negotiation task not found.").size() == 1 && log.Find("Negotiation task canceled.").size() == 1;
    }));
    EXPECT_EQ(engine->NegotiationCountForTesting(), 0u);
    engine.reset();
    EXPECT_EQ(log.Find("Negotiation task canceled.").size(), 1u);
    EXPECT_EQ(log.Find("Negotiation task not found.").size(), 1u);
}

TEST(ConnectionHandshake, ASecondConnectionOnTheSameHandleWaitsForTheFirstTask)
{
    engine_test::CapturingLogger log;
    Recorder rec;
    auto engine = rec.Engine();
    const uintptr_t value = 0x7777000;
    Peer first(value);
    ASSERT_TRUE(engine->StartInitConnection(kGuid, first.Handle()));
    ASSERT_TRUE(first.Recv(49).has_value());
    // The first handshake must be in its read of the first connection before the value is reused,
    // or that read would take the second connection.
    ASSERT_TRUE(first.WaitReading());
    EXPECT_TRUE(first.Silent(100ms));
    // A new connection gets the same value while the first handshake still waits for its peer;
    // the first one's read fails once the second start waits for it.
    Peer second(value);
    std::thread breaker([&] {
        WaitFor([&] { return log.Has("Found negotiation context for connecting to the handle"); });
        first.BreakClientEnd();
    });
    ASSERT_TRUE(engine->StartInitConnection(kGuid, second.Handle()));
    breaker.join();
    EXPECT_TRUE(log.Has("Found negotiation context for connecting to the handle"));
    EXPECT_TRUE(log.Has("Previous negotiation task result: netError_IoVantlerClose (8)"));
    // What happens to the second connection after that is not tested: the first handshake's
    // clean-up closes by handle value, which is why the channel library never reuses one.
    second.BreakClientEnd();
    engine.reset();
}

// Both sides answered success, but the protocol client cannot be made or started: nobody would read
// the connection, so the handshake fails and its clean-up closes it.
class ClientCreationFails : public ::testing::TestWithParam<int> {};

TEST_P(ClientCreationFails, TheConnectionIsClosed)
{
    const int kind = GetParam();
    engine_test::CapturingLogger log;
    Recorder rec;
    rec.makeClient = [kind]() -> std::shared_ptr<IProtocolClient> {
        if (kind == 1)
            throw std::runtime_error("no threads left");
        if (kind == 2)
            throw iqxlib::CIqxException(11, "CourierdeskClient", 44);
        return nullptr;   // Run failed
    };
    Peer peer;
    {
        auto engine = rec.Engine();
        ASSERT_TRUE(engine->StartInitConnection(kGuid, peer.Handle()));
        ASSERT_TRUE(peer.Recv(49).has_value());
        ASSERT_TRUE(peer.Send(Header(0, 0, 40)));
        ASSERT_TRUE(peer.Send(NegotiateBody(0x00010500, 0x77)));
        auto answer = peer.Recv(9);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, Header(0, 0, 0));
        ASSERT_TRUE(peer.Send(Header(0, 0, 0)));
        auto status = FinalStatus(log, peer.Handle());
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 1);
        EXPECT_TRUE(peer.ExpectClosed());
        EXPECT_TRUE(WaitFor([&] { return engine->NegotiationCountForTesting() == 0; }));
    }
    if (kind == 1) {
        EXPECT_TRUE(log.Has("(323)Exception => Descr: \"no threads left\""));
    }
    if (kind == 2) {
        EXPECT_TRUE(log.Has("(316)Exception => Error (11), Module: \"CourierdeskClient\" (44)."));
    }
    std::lock_guard lock(rec.m);
    EXPECT_EQ(rec.closed.count(reinterpret_cast<uintptr_t>(peer.Handle())), 1u);
}

INSTANTIATE_TEST_SUITE_P(NoClientThrowAndOwnException, ClientCreationFails, ::testing::Values(0, 1, 2));
