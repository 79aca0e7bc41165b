// What docrelay's memory holds of the messages it has received and not handled yet, measured from
// /proc while its document threads are held by the test services' own cupsd, stopped (SIGSTOP): a
// flood of tiny messages on several connections of one session costs what the messages hold.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "docrelay_in_session.h"
#include "docrelay_proc.h"
#include "NetProtocol.h"
#include "print_server_peer.h"

using namespace std::chrono_literals;
using print_server_peer::Connection;
using namespace PrintHelper::NetProtocol;

namespace {

constexpr const char* kGuid = "0badc0de-89ab-cdef-0123-456789abc139";

// The test services' cupsd, stopped for the life of this object (and continued whatever happens).
struct StoppedCupsd {
    StoppedCupsd()
    {
        std::ifstream in(Env("SERVICES_STATE") + "/cupsd.pid");
        in >> pid;
        stopped = pid > 0 && kill(pid, SIGSTOP) == 0;
    }
    ~StoppedCupsd() { Continue(); }
    void Continue()
    {
        if (stopped)
            kill(pid, SIGCONT);
        stopped = false;
    }
    pid_t pid = 0;
    bool stopped = false;
};

class DocrelayReceive : public ::testing::Test, public DocrelayInSession {
protected:
    void SetUp() override
    {
        if (Env("SERVICES_STATE").empty() || Env("CUPS_SERVER").empty())
            GTEST_SKIP() << kNeedsTestServices;
        StartInSession(kGuid, {"CUPS_SERVER=" + Env("CUPS_SERVER")});
    }
    void TearDown() override
    {
        if (pid > 0) {
            EXPECT_EQ(StopThroughExit(30s), 0) << Log();
        }
    }
    bool Open(Connection& c)
    {
        if (!c.Connect(listen))
            return false;
        auto answer = print_server_peer::Negotiate(c, print_server_peer::kProtocolVersion, 0x77);
        return answer && answer->status == 0 && c.Send(cmdGetPrinterList, 0) && c.Recv(10s).has_value();
    }
    uint64_t StatusKiB(const char* field) { return docrelay_proc::StatusKiB(pid, field); }
};

std::vector<uint8_t> StartFor(uint32_t virt, uint32_t printerId)
{
    NET_START_DOCUMENT start;
    start.VirtDocID = virt;
    start.PrinterID = printerId;
    start.Copies = 1;
    VariableDataWriter names;
    names.AddMultiStringItem(NET_ITEM_DOCUMENT_NAME, {"miudos-" + std::to_string(virt)});
    return EncodeStartDocument(start, 0x77, names.Finish());
}

// Waits for the job command that answers the document `virt`; other packets are passed over.
bool AnswerComes(Connection& c, uint32_t virt, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        auto p = c.Recv(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
        if (!p)
            return false;
        if (p->cmd == cmdJobControl && p->payload.size() >= 8 && GetLE32(p->payload.data()) == virt)
            return true;
    }
    return false;
}

}  // namespace

TEST_F(DocrelayReceive, AFloodOfTinyMessagesCostsWhatTheyHold)
{
    // Four connections of one session each send a start for a printer docrelay does not know: its
    // document thread then asks the stopped cupsd for the default printer and waits. Behind it each
    // connection sends 40,000 end-document messages of 17 bytes (2.7 MB in all) for a document that
    // does not exist, each refused once handled.
    constexpr int kConnections = 4;
    constexpr size_t kMessages = 40000;
    std::vector<Connection> peers(kConnections);
    for (auto& peer : peers)
        ASSERT_TRUE(Open(peer)) << Log();
    const uint64_t before = StatusKiB("VmRSS");
    ASSERT_GT(before, 0u);
    StoppedCupsd cupsd;
    ASSERT_TRUE(cupsd.stopped) << "no cupsd.pid under $SERVICES_STATE";
    for (int i = 0; i < kConnections; ++i)
        ASSERT_TRUE(peers[i].Send(cmdStartDocument, 0, StartFor(500 + i, 0x7777)));
    ASSERT_TRUE(WaitUntil([&] { return LogCount("Trying to use the default printer") == size_t(kConnections); }, 20s))
        << Log();

    docrelay_proc::RssPeak watch(pid);
    const double cpuBefore = docrelay_proc::CpuSeconds(pid);
    const auto floodStart = std::chrono::steady_clock::now();
    std::vector<std::thread> senders;
    std::vector<size_t> sent(kConnections, 0);
    for (int i = 0; i < kConnections; ++i)
        senders.emplace_back([&, i] { sent[i] = peers[i].Flood(cmdEndDocument, EncodeEndDocument({900u + i, 1}), kMessages, 20s); });
    for (auto& t : senders)
        t.join();
    for (int i = 0; i < kConnections; ++i)
        EXPECT_EQ(sent[i], kMessages) << "connection " << i;
    // Everything sent has been read into docrelay while its document threads still wait. What reading
    // costs is docrelay's processor time, which a busy machine does not stretch (its wall-clock time it
    // does): reading 2.7 MB of small messages takes a second or two of it. Only a reader that makes no
    // progress at all for a long while is taken for stuck.
    const auto unread = [&] {
        long sum = 0;
        for (Connection& p : peers)
            sum += std::max(0L, docrelay_proc::UnreadAt(pid, p.fd()));
        return sum;
    };
    constexpr double kCpuBudget = 10.0 * kSanitizerSlowdown;
    bool allRead = false;
    double cpuUsed = 0;
    long left = unread();
    for (auto progress = std::chrono::steady_clock::now();; std::this_thread::sleep_for(20ms)) {
        const long now = unread();
        cpuUsed = docrelay_proc::CpuSeconds(pid) - cpuBefore;
        if ((allRead = now == 0) || cpuUsed > kCpuBudget)
            break;
        if (now != left) {
            left = now;
            progress = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - progress > 120s)
            break;
    }
    std::printf("reading the flood took %.2f s of docrelay's processor time, %.1f s in all (%ld bytes left unread)\n",
                cpuUsed, std::chrono::duration<double>(std::chrono::steady_clock::now() - floodStart).count(), unread());
    const uint64_t queuedRss = StatusKiB("VmRSS");
    const size_t mappings = docrelay_proc::MappingsOfAtLeast(pid, 0);
    cupsd.Continue();
    EXPECT_TRUE(allRead) << "docrelay used " << cpuUsed << " s of processor time and has not read everything";
    // A malformed start behind the flood is refused, and answered, once everything before it is handled.
    for (int i = 0; i < kConnections; ++i) {
        std::vector<uint8_t> shortStart(4);
        PutLE32(shortStart.data(), 600u + i);
        ASSERT_TRUE(peers[i].Send(cmdStartDocument, 0, shortStart));
    }
    for (int i = 0; i < kConnections; ++i)
        EXPECT_TRUE(AnswerComes(peers[i], 600u + i, 120s)) << "connection " << i << "\n" << Log().substr(0, 4000);
    const uint64_t peak = watch.Stop();
    const uint64_t hwm = StatusKiB("VmHWM");
    std::printf("%d connections x %zu messages of 17 bytes behind a stopped cupsd: VmRSS %llu KiB before, %llu KiB with "
                "all read, peak seen %llu KiB, VmHWM %llu KiB; %zu anonymous mappings with all read\n",
                kConnections, kMessages, (unsigned long long)before, (unsigned long long)queuedRss,
                (unsigned long long)peak, (unsigned long long)hwm, mappings);
    if (kMemoryFiguresAreDocrelays) {
        EXPECT_LE(hwm, 64u * 1024) << "VmHWM " << hwm << " KiB";
    }
}
