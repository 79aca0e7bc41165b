// docrelay serving the print server through the loopback channel library: the handshake table
// against the real program, the printer list of a client, and peers that reset, send garbage or
// come and go fifty times, after which no thread, descriptor or client is left and a new session
// is still served; peers that announce huge frames and send nothing, flood pages behind a held
// document thread or send large pages at once, whose memory stays bounded; accepted connections
// closed at the session's end after their listener broke; a user who cannot write the common log
// folder; and a log read back across its rotation.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "docrelay_in_session.h"
#include "docrelay_proc.h"
#include "NetProtocol.h"
#include "print_server_peer.h"

using namespace std::chrono_literals;
using print_server_peer::Broker;
using print_server_peer::Connection;
using print_server_peer::Negotiate;
using print_server_peer::NegotiateBody;
using namespace PrintHelper::NetProtocol;

namespace {

constexpr const char* kGuid = "01234567-89ab-cdef-0123-456789abcdef";

int Count(const std::string& dir)
{
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

class DocrelayProtocol : public ::testing::Test, public DocrelayInSession {
protected:
    void SetUp() override
    {
        StartInSession(kGuid);
    }
    void TearDown() override
    {
        if (pid > 0) {
            EXPECT_EQ(StopThroughExit(20s), 0) << Log();
        }
    }
    // The same program again, on the CUPS server given, serving the open session.
    void RestartOn(const std::string& cups)
    {
        Kill();
        Spawn({}, VANTLERAPI_LIB,
              {std::string(vantler_loopback::kControlEnv) + "=" + broker.ControlPath(), "CUPS_SERVER=" + cups});
        ASSERT_TRUE(broker.WaitReady(10s)) << Log();
        auto at = broker.WaitListen(kGuid, 10s);
        ASSERT_TRUE(at) << Log();
        listen = *at;
    }
    // A connection whose handshake succeeded with the given flags.
    bool Open(Connection& c, uint32_t flags = 0x77)
    {
        if (!c.Connect(listen))
            return false;
        auto answer = Negotiate(c, print_server_peer::kProtocolVersion, flags);
        return answer && answer->status == 0;
    }
    // A connection whose client has answered one printer list.
    bool OpenServed(Connection& c)
    {
        if (!Open(c) || !c.Send(1, 0))
            return false;
        return c.Recv().has_value();
    }
    size_t Clients() { return LogCount("(57)[") - LogCount("(73)["); }
    std::string Proc(const char* what) { return docrelay_proc::Path(pid, what); }
    size_t MappingsOfAtLeast(uint64_t bytes) { return docrelay_proc::MappingsOfAtLeast(pid, bytes); }
    long UnreadAtDocrelay(const Connection& peer) { return docrelay_proc::UnreadAt(pid, peer.fd()); }
    uint64_t StatusKiB(const std::string& field) { return docrelay_proc::StatusKiB(pid, field); }
};

}  // namespace

TEST_F(DocrelayProtocol, HandshakeOutcomes)
{
    struct Case {
        const char* name;
        uint32_t version;
        uint32_t dataSize;   // of the peer's cmdNegotiate
        size_t sent;         // body bytes the peer sends (then it closes when short)
        std::optional<uint8_t> confirm;
        std::optional<uint8_t> answer;   // client's answer status, none = no answer
        const char* finish;              // the closing log line's status
    };
    const Case cases[] = {
        {"newer version", 0x00010600, 40, 40, std::nullopt, 5, "Status = netError_IncompatibleVersion(5)"},
        {"size 41", 0x00010500, 41, 41, std::nullopt, std::nullopt, "Status = netError_Fail(1)"},
        {"peer refuses", 0x00010500, 40, 40, 6, 0, "Status = netError_PrinterNotFound(6)"},
        {"short body", 0x00010500, 40, 20, std::nullopt, std::nullopt, "Status = netError_Fail(1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = LogCount(c.finish);
        Connection peer;
        ASSERT_TRUE(peer.Connect(listen));
        auto hello = peer.Recv();
        ASSERT_TRUE(hello);
        ASSERT_EQ(hello->size, 40u);
        auto body = NegotiateBody(c.version, 0x77);
        body.resize(c.sent, 0);
        std::vector<uint8_t> raw;
        print_server_peer::PutU32(raw, 0);
        raw.push_back(0);
        print_server_peer::PutU32(raw, c.dataSize);
        raw.insert(raw.end(), body.begin(), body.end());
        ASSERT_TRUE(peer.SendRaw(raw));
        if (c.sent < c.dataSize)
            peer.HalfClose();
        if (c.answer) {
            auto answer = peer.Recv();
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, *c.answer);
            EXPECT_EQ(answer->size, 0u);
            if (c.confirm) {
                ASSERT_TRUE(peer.Send(0, *c.confirm));
            }
        }
        EXPECT_TRUE(peer.ExpectClosed(10s));
        EXPECT_TRUE(WaitUntil([&] { return LogCount(c.finish) == before + 1; }, 10s)) << Log();
    }
    EXPECT_TRUE(LogHas("Incompatible version \"2.4.0\" / 0x00010600 and 0x00010500(required)"));
    EXPECT_TRUE(LogHas("[Wks(40 bytes) != Srv(41 bytes)]"));
    EXPECT_EQ(Clients(), 0u);

    // A silent peer, then the session ends: the handshake ends, its context goes once.
    Connection silent;
    ASSERT_TRUE(silent.Connect(listen));
    ASSERT_TRUE(silent.Recv());
    broker.CloseSession(kGuid);
    EXPECT_TRUE(silent.ExpectClosed(10s));
    EXPECT_TRUE(LogHas("Status = netError_IoVantlerClose(8)")) << Log();
    EXPECT_TRUE(LogHas("Negotiation task not found."));
    EXPECT_EQ(Clients(), 0u);
}

TEST_F(DocrelayProtocol, NegotiatedClientAnswersThePrinterListAndServerInfo)
{
    Connection peers[2];
    const uint32_t offers[2] = {0xFF, 0x08};
    for (int i = 0; i < 2; ++i) {
        Connection& peer = peers[i];
        ASSERT_TRUE(Open(peer, offers[i]));
        ASSERT_TRUE(peer.Send(1, 0));
        auto list = peer.Recv();
        ASSERT_TRUE(list) << Log();
        // No printer reachable here: an empty list, status 0.
        EXPECT_EQ(list->cmd, 1u);
        EXPECT_EQ(list->status, 0);
        EXPECT_EQ(list->payload, (std::vector<uint8_t>{0, 0, 0, 0}));
    }
    EXPECT_TRUE(WaitUntil([&] { return Clients() == 2; }, 10s));
    std::vector<uint8_t> info(570, 0);
    info[0] = 12;
    info[4] = 34;
    ASSERT_TRUE(peers[0].Send(9, 0, info));
    EXPECT_TRUE(LogHas("Server connected. ServerId = 12, SessionId = 34"));
    // From then on the client's log lines carry the server's ids.
    ASSERT_TRUE(peers[0].Send(1, 0));
    ASSERT_TRUE(peers[0].Recv());
    EXPECT_TRUE(LogHas("RemoteInfo: <ServerId = 12, SessionId = 34>"));
}

TEST_F(DocrelayProtocol, PrinterRecordsOfTheServicesQueuesFollowTheNegotiatedFlags)
{
    const char* cups = std::getenv("CUPS_SERVER");
    if (!cups || !*cups)
        GTEST_SKIP() << kNeedsTestServices;
    // The same program, now with the services' queues.
    ASSERT_NO_FATAL_FAILURE(RestartOn(cups));
    for (uint32_t offer : {0xFFu, 0x08u}) {
        SCOPED_TRACE(offer);
        Connection peer;
        ASSERT_TRUE(Open(peer, offer));
        ASSERT_TRUE(peer.Send(1, 0));
        auto list = peer.Recv(10s);
        ASSERT_TRUE(list) << Log();
        EXPECT_EQ(list->status, 0);
        const auto& p = list->payload;
        ASSERT_GE(p.size(), 4u);
        const uint32_t count = print_server_peer::GetU32(p.data());
        std::vector<std::string> names;
        size_t at = 4;
        for (uint32_t i = 0; i < count; ++i) {
            ASSERT_LE(at + 9, p.size());
            const uint32_t length = print_server_peer::GetU32(p.data() + at + 5);
            ASSERT_LE(at + 9 + length, p.size());
            // Item 1, the name, then item 4 only with the capability flag.
            const uint8_t* item = p.data() + at + 9;
            const uint32_t nameSize = print_server_peer::GetU32(item + 2);
            names.emplace_back(reinterpret_cast<const char*>(item + 10));
            const bool hasCaps = length > 6 + nameSize;
            EXPECT_EQ(hasCaps, offer == 0xFF) << names.back();
            if (hasCaps) {
                EXPECT_EQ(item[6 + nameSize], 4);
            }
            at += 9 + length;
        }
        EXPECT_EQ(at, p.size());
        EXPECT_NE(std::find(names.begin(), names.end(), "Sim"), names.end());
        EXPECT_NE(std::find(names.begin(), names.end(), "PDF"), names.end());
    }
}

TEST_F(DocrelayProtocol, ResetsGarbageAndFiftySessionsLeaveNothingBehind)
{
    // Warm up once so that lazily made threads and descriptors exist before counting.
    {
        Connection peer;
        ASSERT_TRUE(Open(peer));
        ASSERT_TRUE(peer.Send(1, 0));
        ASSERT_TRUE(peer.Recv());
    }
    ASSERT_TRUE(WaitUntil([&] { return Clients() == 0; }, 10s)) << Log();
    // A client leaves the map before its threads are joined: count once the figures hold still.
    int threads = -1, fds = -1;
    ASSERT_TRUE(WaitUntil([&] {
        const int t = Count(Proc("task")), f = Count(Proc("fd"));
        const bool still = t == threads && f == fds;
        threads = t;
        fds = f;
        if (!still)
            std::this_thread::sleep_for(300ms);
        return still;
    }, 20s));

    {   // Reset in the middle of a packet.
        Connection peer;
        ASSERT_TRUE(Open(peer));
        ASSERT_TRUE(peer.SendRaw(std::vector<uint8_t>{6, 0, 0, 0, 0, 100, 0, 0, 0, 1, 2, 3}));
        peer.Reset();
    }
    {   // Garbage after the handshake: an unknown command, then a header announcing 4 GiB.
        Connection peer;
        ASSERT_TRUE(Open(peer));
        ASSERT_TRUE(peer.Send(77, 3, {1, 2, 3}));
        ASSERT_TRUE(peer.SendRaw(std::vector<uint8_t>{0xde, 0xad, 0xbe, 0xef, 0x55, 0xff, 0xff, 0xff, 0xff}));
        EXPECT_TRUE(peer.ExpectClosed(10s));
    }
    EXPECT_TRUE(LogHas("Unknown NET command:  Unknown(77)"));
    EXPECT_TRUE(LogHas("exceeds the limit of"));
    for (int i = 0; i < 50; ++i) {
        Connection peer;
        ASSERT_TRUE(Open(peer, i % 2 ? 0x77 : 0)) << i;
        if (i % 3 == 0)
            peer.Reset();
    }
    EXPECT_TRUE(WaitUntil([&] { return Clients() == 0; }, 20s)) << Clients();
    EXPECT_TRUE(WaitUntil([&] { return Count(Proc("task")) == threads && Count(Proc("fd")) == fds; }, 20s))
        << Count(Proc("task")) << " threads vs " << threads << ", " << Count(Proc("fd")) << " fds vs " << fds;

    // Still serving, and a new session too.
    broker.CloseSession(kGuid);
    ASSERT_TRUE(broker.WaitLine(std::string("LISTEN_CLOSED ") + kGuid + " 25004", 10s));
    const std::string next = "fedcba98-7654-3210-0f1e-2d3c4b5a6978";
    broker.OpenSession(next, 6, "user", "jose", "CORP");
    auto at = broker.WaitListen(next, 10s);
    ASSERT_TRUE(at);
    listen = *at;
    Connection peer;
    ASSERT_TRUE(Open(peer));
    ASSERT_TRUE(peer.Send(1, 0));
    EXPECT_TRUE(peer.Recv());
}

TEST_F(DocrelayProtocol, PeersAnnouncingHugeFramesAndSendingNothingCostAlmostNothing)
{
    Connection warm;
    ASSERT_TRUE(OpenServed(warm));
    const uint64_t before = StatusKiB("VmRSS");
    ASSERT_GT(before, 0u);
    const size_t largeBefore = MappingsOfAtLeast(200u << 20);
    // Four servers announce 255 MiB each (under the limit) and then fall silent.
    constexpr int kPeers = 4;
    constexpr uint32_t kAnnounced = 255u << 20;
    std::vector<Connection> peers(kPeers);
    for (auto& peer : peers) {
        ASSERT_TRUE(Open(peer));
        ASSERT_TRUE(peer.Announce(6, 0, kAnnounced));
        ASSERT_TRUE(peer.SendRaw(std::vector<uint8_t>(1000, 0x42)));
    }
    ASSERT_TRUE(WaitUntil([&] { return LogCount("Trying to read command data: 267386880 byte(s)") == size_t(kPeers); }, 10s))
        << Log();
    // The line comes before the payload's memory is taken: measure once docrelay has read every byte
    // sent, into that memory.
    ASSERT_TRUE(WaitUntil([&] { return std::all_of(peers.begin(), peers.end(), [&](Connection& p) { return UnreadAtDocrelay(p) == 0; }); }, 10s));
    const uint64_t peak = StatusKiB("VmHWM"), now = StatusKiB("VmRSS");
    const size_t large = MappingsOfAtLeast(200u << 20);
    std::printf("announced %d x %u bytes, sent 1000 each: VmRSS %llu KiB before, %llu KiB after, VmHWM %llu KiB; "
                "mappings of 200 MiB or more: %zu before, %zu after\n",
                kPeers, kAnnounced, (unsigned long long)before, (unsigned long long)now, (unsigned long long)peak,
                largeBefore, large);
    // Each waiting read holds its first piece (64 KiB), never the announced size: not even as address
    // space that is not yet touched, which the system may refuse or overcommit.
    if (kMemoryFiguresAreDocrelays) {
        EXPECT_LT(now, before + 16 * 1024) << "VmRSS grew from " << before << " to " << now << " KiB";
        EXPECT_EQ(large, largeBefore);
    }
    for (auto& peer : peers)
        peer.Close();
    warm.Close();
    EXPECT_TRUE(WaitUntil([&] { return Clients() == 0; }, 10s)) << Clients();
}

// A CUPS server that takes connections and never answers: each request of docrelay's waits out its
// time-out.
struct SilentCups {
    explicit SilentCups(std::string where) : path(std::move(where))
    {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd, 128), 0);
    }
    ~SilentCups() { close(fd); }
    std::string path;
    int fd = -1;
};

TEST_F(DocrelayProtocol, AFloodOfPagesKeepsMemoryBounded)
{
    // The document thread is held by a start whose printer is unknown: it asks CUPS, which keeps it
    // waiting, while the peer floods 512 pages of 1 MiB as fast as the channel takes them. Once the
    // start is refused each page is refused as it is handled.
    Connection peer;
    ASSERT_TRUE(OpenServed(peer));
    // Where docrelay looks for CUPS (nothing answered there while it started).
    SilentCups cups(dir / "none.sock");
    const uint64_t before = StatusKiB("VmRSS");
    NET_START_DOCUMENT start;
    start.VirtDocID = 77;
    start.PrinterID = 0x7777;
    start.Copies = 1;
    VariableDataWriter names;
    names.AddMultiStringItem(NET_ITEM_DOCUMENT_NAME, {"flood"});
    ASSERT_TRUE(peer.Send(cmdStartDocument, 0, EncodeStartDocument(start, 0x77, names.Finish())));
    ASSERT_TRUE(LogHas("Trying to use the default printer")) << Log();
    constexpr size_t kPages = 512;
    std::vector<uint8_t> page(1u << 20, 0);
    page[0] = 77;   // VirtDocID 77
    docrelay_proc::RssPeak watch(pid);
    const size_t sent = peer.Flood(6, page, kPages, 60s);
    EXPECT_EQ(sent, kPages);
    EXPECT_TRUE(WaitUntil([&] { return LogCount("Document with <VirtId: 77> not found in the list") == kPages; }, 120s))
        << LogCount("Document with <VirtId: 77> not found in the list");
    const uint64_t peak = watch.Stop();
    const uint64_t hwm = StatusKiB("VmHWM");
    std::printf("flood of %zu x 1 MiB pages behind a held start: VmRSS %llu KiB before, peak seen %llu KiB, VmHWM %llu KiB\n",
                kPages, (unsigned long long)before, (unsigned long long)peak, (unsigned long long)hwm);
    EXPECT_TRUE(LogHas("reading paused"));
    // The received messages are held to 32 MiB, plus the page being read and the one being handled.
    if (kMemoryFiguresAreDocrelays) {
        EXPECT_LT(peak, before + 48 * 1024);
        EXPECT_LT(hwm, before + 64 * 1024);
    }
}

TEST_F(DocrelayProtocol, PayloadsArrivingAtOnceCostWhatArrived)
{
    // Eight servers each send a page of 65 MiB at the same time (no document: each is refused once
    // read). The payloads under way cost the bytes received, not copies made while they grow.
    constexpr int kPeers = 8;
    constexpr uint32_t kPayload = 65u << 20;
    std::vector<Connection> peers(kPeers);
    for (auto& peer : peers)
        ASSERT_TRUE(OpenServed(peer));
    const uint64_t before = StatusKiB("VmHWM");
    std::vector<uint8_t> page(kPayload, 0);
    page[0] = 78;   // VirtDocID 78
    std::vector<std::thread> senders;
    std::atomic<int> sent{0};
    for (auto& peer : peers)
        senders.emplace_back([&] { sent += peer.Send(6, 0, page) ? 1 : 0; });
    for (auto& t : senders)
        t.join();
    EXPECT_EQ(sent.load(), kPeers);
    EXPECT_TRUE(WaitUntil([&] { return LogCount("Document with <VirtId: 78> not found in the list") == size_t(kPeers); }, 60s))
        << Log();
    const uint64_t hwm = StatusKiB("VmHWM");
    std::printf("%d peers sending %u bytes each at once: VmHWM %llu KiB before, %llu KiB after (+%llu KiB, %llu KiB received)\n",
                kPeers, kPayload, (unsigned long long)before, (unsigned long long)hwm, (unsigned long long)(hwm - before),
                (unsigned long long)(uint64_t(kPeers) * kPayload / 1024));
    // What arrived (520 MiB) and a little more; copies made while a payload grows take half as much again.
    if (kMemoryFiguresAreDocrelays) {
        EXPECT_LT(hwm - before, uint64_t(kPeers) * kPayload / 1024 + 48 * 1024);
    }
}

TEST_F(DocrelayProtocol, ConnectionsOfABrokenListenerAreClosedWhenTheSessionEnds)
{
    Connection peer;
    ASSERT_TRUE(OpenServed(peer));
    broker.BreakListen(kGuid);
    ASSERT_TRUE(LogHas("(447)Listen connection:")) << Log();
    // The client still serves its connection after the listener went.
    ASSERT_TRUE(peer.Send(1, 0));
    EXPECT_TRUE(peer.Recv());
    broker.CloseSession(kGuid);
    EXPECT_TRUE(peer.ExpectClosed(10s)) << Log();
    EXPECT_TRUE(WaitUntil([&] { return Clients() == 0; }, 10s)) << Clients();
}

TEST(DocrelayLogFolder, AUserWhoCannotWriteTheCommonFolderGetsALogOfTheirOwn)
{
    Broker broker;
    DocrelayProcess docrelay;
    WriteText(docrelay.dir / "blocker", "a file where the common folder should be");
    const std::string own = docrelay.dir / "state/Merrowind/Spoolhaven";
    docrelay.Spawn({}, VANTLERAPI_LIB,
                   {std::string(vantler_loopback::kControlEnv) + "=" + broker.ControlPath(),
                    "DOCRELAY_COMMON_APPDATA=" + (docrelay.dir / "blocker"), "XDG_STATE_HOME=" + (docrelay.dir / "state")});
    ASSERT_TRUE(broker.WaitReady(10s));
    std::string log;
    const std::string tag = "-" + std::to_string(docrelay.pid) + "_";
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& name : ListNames(own))
            if (name.find(tag) != std::string::npos)
                log = ReadLog(own + "/" + name);
        return log.find("Vantler API initialized") != std::string::npos;
    }, 10s)) << log;
    const size_t header = log.find("\r\n", 2);
    ASSERT_NE(header, std::string::npos);
    const std::string first = log.substr(header + 2, log.find("\r\n", header + 2) - header - 2);
    EXPECT_NE(first.find("The common log folder \"" + (docrelay.dir / "blocker") +
                         "/Merrowind/Spoolhaven/\" cannot be made or written (Not a directory): the logs go to \"" + own + "/\""),
              std::string::npos)
        << first;
    const pid_t stopper = docrelay.Spawn({"/exit"}, VANTLERAPI_LIB,
                                         {"DOCRELAY_COMMON_APPDATA=" + (docrelay.dir / "blocker"),
                                          "XDG_STATE_HOME=" + (docrelay.dir / "state")});
    EXPECT_EQ(docrelay.WaitExit(stopper, 10s), 0);
    EXPECT_EQ(docrelay.WaitExit(docrelay.pid, 20s), 0);
    docrelay.pid = -1;
}

// A log that rotates while docrelay serves: what it writes afterwards is found in the file it now
// writes, not in the copy the rotation left behind.
class DocrelayLogRotation : public ::testing::Test, public DocrelayInSession {};

TEST_F(DocrelayLogRotation, TheCurrentFileIsReadAfterARotation)
{
    StartInSession(kGuid, {}, "[docrelay]\nLogLevel=4\nRotationLogFileSizeMB=1\n");
    Connection peer;
    ASSERT_TRUE(peer.Connect(listen));
    auto answer = Negotiate(peer, print_server_peer::kProtocolVersion, 0x77);
    ASSERT_TRUE(answer && answer->status == 0) << Log();
    // Printer lists until the first file has rotated (each answer writes a handful of lines).
    const std::string folder = dir / "logs/Merrowind/Spoolhaven";
    auto rotated = [&] {
        for (const auto& name : ListNames(folder))
            if (name.find("-" + std::to_string(pid) + "_") != std::string::npos && name.find(").txt") != std::string::npos)
                return true;
        return false;
    };
    for (int i = 0; i < 20000 && !rotated(); ++i) {
        ASSERT_TRUE(peer.Send(1, 0));
        ASSERT_TRUE(peer.Recv());
    }
    ASSERT_TRUE(rotated());
    std::vector<uint8_t> info(570, 0);
    info[0] = 0x42;
    info[4] = 0x17;
    ASSERT_TRUE(peer.Send(9, 0, info));
    EXPECT_TRUE(LogHas("Server connected. ServerId = 66, SessionId = 23"));
    peer.Close();
    EXPECT_EQ(StopThroughExit(20s), 0) << Log();
}
