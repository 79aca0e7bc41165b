// docrelay printing one-page documents back to back for a long while, through the print server's peer, the
// loopback channel library and the private cupsd's virtual printer: every document printed once and
// reported, and docrelay's memory and descriptors level off instead of growing with the documents.
//
// Freed memory that the allocator keeps for later is retention, not a leak, and it hides a small leak in the
// resident size. So the bound is on the heap's bytes in use that docrelay reports as each session's client
// goes, over the later sessions; that pages themselves take no heap space is checked where they are made
// (the page decoding and page canvas tests).
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "docrelay_print_peer.h"
#include "docrelay_in_session.h"

using namespace std::chrono_literals;
using namespace PrintHelper::NetProtocol;
using printpeer::NumberedPage;
using printpeer::Session;

namespace {

constexpr const char* kGuid = "50a4c0de-89ab-cdef-0123-456789abcdef";

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

long StatusKb(pid_t pid, const char* key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

int Shell(const std::string& command) { return std::system(command.c_str()); }

// A queue of the test's own with the virtual printer's driver whose device is the null device: cupsd takes
// each job as fast as docrelay sends it, so a long run stays short.
struct NullQueue {
    explicit NullQueue(std::string n) : name(std::move(n))
    {
        EXPECT_EQ(Shell("lpadmin -p " + name + " -E -v " + Env("SERVICES_IPPEVE_URI") + " -m everywhere 2>/dev/null"), 0);
        EXPECT_EQ(Shell("lpadmin -p " + name + " -v file:///dev/null"), 0);
    }
    ~NullQueue() { Shell("lpadmin -x " + name + " 2>/dev/null"); }
    std::string name;
};

size_t Descriptors(pid_t pid) { return print_server_peer::ListFolder("/proc/" + std::to_string(pid) + "/fd").size(); }

class DocrelaySoak : public ::testing::Test, public DocrelayInSession {
protected:
    void SetUp() override
    {
        if (Env("CUPS_SERVER").empty() || Env("SERVICES_IPPEVE_URI").empty())
            GTEST_SKIP() << kNeedsTestServices;
        queue.emplace("Soak" + std::to_string(getpid()));
        StartInSession(kGuid, {"CUPS_SERVER=" + Env("CUPS_SERVER")}, "[docrelay]\nLogLevel=3\n");
    }
    void TearDown() override
    {
        if (pid > 0) {
            EXPECT_EQ(StopThroughExit(30s), 0) << Log();
        }
    }
    // Waits until documents [first, last] of a session have ended, once each, and docrelay has let go of the
    // last one. The null device reports no impressions, so a document may end as Cancel: how a job's end is
    // reported is checked by the printing tests on the virtual printer; here only that none is lost.
    void ExpectEnded(Session& s, uint32_t first, uint32_t last, uint32_t lastDocId)
    {
        for (uint32_t v = first; v <= last; ++v) {
            ASSERT_TRUE(s.Final(v, 120s)) << v << Log();
            EXPECT_EQ(s.Commands(v).size(), 1u) << v;
            if (s.Commands(v).front().first != JobControl_Completed)
                ++notCompleted;
        }
        ASSERT_TRUE(LogHas("CPrintManager::CleanupDocument: (323)<DocId: " + std::to_string(lastDocId) + "> end.", 30s));
    }

    int notCompleted = 0;
    std::optional<NullQueue> queue;   // made once the services are known to be up
};

struct Sample {
    int documents;
    long rssKb, anonKb;
    size_t descriptors;
    long long heapBytes;   // docrelay's heap in use once the session's client has gone, -1 when not read
};

// The least heap figure of the last `last` clients gone, from docrelay's lines, once `clients` of them
// have gone (-1 when they have not). Work still under way (a log block, the job watch's reads) comes and
// goes between them; what was lost stays in every one.
long long HeapAfterClients(DocrelayInSession& d, size_t clients, size_t last)
{
    const std::string mark = "heap in use: ";
    long long bytes = -1;
    WaitUntil(
        [&] {
            const std::string log = d.Log();
            std::vector<long long> figures;
            for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + mark.size()))
                figures.push_back(std::atoll(log.c_str() + at + mark.size()));
            if (figures.size() < clients)
                return false;
            bytes = *std::min_element(figures.end() - long(last), figures.end());
            return true;
        },
        30s);
    return bytes;
}

TEST_F(DocrelaySoak, MemoryAndDescriptorsLevelOffOverSessionsOfOneHundredDocuments)
{
    // DOCRELAY_SOAK_SESSIONS makes a longer run by hand. Under ThreadSanitizer, about ten times slower,
    // one session looks for races and lost descriptors.
#if defined(__SANITIZE_THREAD__)
    constexpr int kLeastSessions = 1;
#else
    constexpr int kLeastSessions = 4;
#endif
    const int sessions = std::max(kLeastSessions, std::atoi(Env("DOCRELAY_SOAK_SESSIONS").c_str()));
    constexpr int kPerSession = 100;
    const std::string page = NumberedPage(1);
    std::vector<Sample> samples;
    uint32_t virt = 1000, docId = 0;
    for (int session = 0; session < sessions; ++session) {
        {
            Session s;
            ASSERT_NO_FATAL_FAILURE(OpenPrinters(s, {queue->name}));
            const uint32_t first = virt;
            for (int i = 0; i < kPerSession; ++i, ++virt, ++docId)
                ASSERT_TRUE(s.Document(virt, printers[queue->name], {page}));
            ExpectEnded(s, first, virt - 1, docId);
            if (HasFatalFailure())
                return;
        }
        // The session's connection is closed: its client goes and docrelay tells its heap, as it does for
        // two idle connections after it.
        for (int idle = 0; idle < 2; ++idle) {
            Session s;
            ASSERT_NO_FATAL_FAILURE(OpenPrinters(s, {}));
        }
        const long long heap = HeapAfterClients(*this, 3 * (size_t(session) + 1), 3);
        samples.push_back({int(docId), StatusKb(pid, "VmRSS:"), StatusKb(pid, "RssAnon:"), Descriptors(pid), heap});
    }
    std::string figures;
    for (const Sample& m : samples)
        figures += " " + std::to_string(m.documents) + ": heap " + std::to_string(m.heapBytes) + " B, " +
                   std::to_string(m.rssKb) + " kB (anonymous " + std::to_string(m.anonKb) + " kB) " +
                   std::to_string(m.descriptors) + " fds;";
    std::printf("soak: docrelay after%s %d not reported as completed\n", figures.c_str(), notCompleted);
    RecordProperty("figures", figures);

    // The heap's bytes in use, unlike the resident size, do not count what the allocator keeps for
    // later: after the first 200 documents (caches, pools and the job watch's figures made) they stay
    // within kHeapSlackBytes (seen: 30 kB alone, 320 kB beside other print tests), which 4 kB lost per
    // document (400 kB a session) passes within one session.
    constexpr long long kHeapSlackBytes = 384 * 1024;
    for (const Sample& m : samples)
        EXPECT_GE(m.heapBytes, 0) << "no heap figure in the log";
    if (kMemoryFiguresAreDocrelays) {
        const Sample& at200 = samples[1];
        for (size_t i = 2; i < samples.size(); ++i)
            EXPECT_LE(samples[i].heapBytes - at200.heapBytes, kHeapSlackBytes) << figures;
    }
    // Connections of the job watch come and go; descriptors kept per document would add up.
    for (const Sample& m : samples)
        EXPECT_LE(m.descriptors, samples.front().descriptors + 2) << figures;
}

}  // namespace
