// docrelay printing one-page documents back to back for a long while, through the print server's peer, the
// loopback channel library and the private cupsd's virtual printer: every document printed once and
// reported, and docrelay's memory and descriptors level off instead of growing with the documents.
//
// Freed memory that the allocator keeps for later is retention, not a leak: it grows for a while and then
// stays. So the bound is on the later sessions, flat within what the allocator keeps; that pages themselves
// take no heap space is checked where they are made (the page decoding and page canvas tests).
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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
        ASSERT_FALSE(Env("CUPS_SERVER").empty()) << "the test services are not up (scripts/services-up.sh)";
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
    NullQueue queue{"Soak" + std::to_string(getpid())};
};

struct Sample {
    int documents;
    long rssKb, anonKb;
    size_t descriptors;
};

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
        Session s;
        ASSERT_NO_FATAL_FAILURE(OpenPrinters(s, {queue.name}));
        const uint32_t first = virt;
        for (int i = 0; i < kPerSession; ++i, ++virt, ++docId) {
            ASSERT_TRUE(s.Document(virt, printers[queue.name], {page}));
            if (session == 0 && i == 19) {
                ExpectEnded(s, first, virt, docId + 1);
                samples.push_back({20, StatusKb(pid, "VmRSS:"), StatusKb(pid, "RssAnon:"), Descriptors(pid)});
            }
        }
        ExpectEnded(s, first, virt - 1, docId);
        if (HasFatalFailure())
            return;
        samples.push_back({int(docId), StatusKb(pid, "VmRSS:"), StatusKb(pid, "RssAnon:"), Descriptors(pid)});
    }
    std::string figures;
    for (const Sample& m : samples)
        figures += " " + std::to_string(m.documents) + ": " + std::to_string(m.rssKb) + " kB (anonymous " +
                   std::to_string(m.anonKb) + " kB) " + std::to_string(m.descriptors) + " fds;";
    std::printf("soak: docrelay after%s %d not reported as completed\n", figures.c_str(), notCompleted);
    RecordProperty("figures", figures);

    // The allocator's retention levelled off at about 1 MB over the 400 documents after the 200th (measured
    // 26.8 MB after 200 documents, 27.8 after 600); a page buffer lost per document (1 MB each), or 15 kB
    // lost per document, breaks the bound within two sessions.
    if (kMemoryFiguresAreDocrelays) {
        const Sample& at200 = samples[2];
        for (size_t i = 3; i < samples.size(); ++i)
            EXPECT_LE(samples[i].rssKb - at200.rssKb, 3072) << figures;
    }
    // Connections of the job watch come and go; descriptors kept per document would add up.
    for (const Sample& m : samples)
        EXPECT_LE(m.descriptors, samples.front().descriptors + 2) << figures;
}

}  // namespace
