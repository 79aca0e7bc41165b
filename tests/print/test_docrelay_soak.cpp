// docrelay printing one-page documents back to back for a long while, through the print server's peer, the
// loopback channel library and the private cupsd's virtual printer: every document printed once and
// reported, and docrelay's memory and descriptors level off instead of growing with the documents. Its log
// rotates every mebibyte, so that what the soak reads of it spans rotated copies.
//
// Freed memory that the allocator keeps for later is retention, not a leak, and it hides a small leak in the
// resident size. So the heap is bounded by its bytes in use, which docrelay reports as each session's client
// goes; memory outside the heap (anonymous mappings: a payload's pages, a thread's stack) by docrelay's
// anonymous resident pages read from /proc. Every tenth document carries a page of over a mebibyte, so that
// both the small and the large received payloads pass through, whichever way each is held. Pages themselves
// taking no heap space is checked where they are made (the page decoding and page canvas tests).
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "docrelay_print_peer.h"
#include "docrelay_in_session.h"
#include "docrelay_proc.h"

using namespace std::chrono_literals;
using namespace PrintHelper::NetProtocol;
using printpeer::NumberedPage;
using printpeer::Session;

namespace {

constexpr const char* kGuid = "50a4c0de-89ab-cdef-0123-456789abcdef";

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
        EXPECT_TRUE(CupsFixture::AddEverywhereQueue(name, Env("SERVICES_IPPEVE_URI"))) << name;
        EXPECT_EQ(Shell("lpadmin -p " + name + " -v file:///dev/null"), 0);
    }
    ~NullQueue() { Shell("lpadmin -x " + name + " 2>/dev/null"); }
    std::string name;
};

// The anonymous memory docrelay has resident (heap, mappings of its own, thread stacks), in kB.
long AnonymousKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Anonymous:", 0) == 0)
            return std::atol(line.c_str() + 10);
    return -1;
}

uint32_t Crc32(const std::string& bytes, size_t from)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = from; i < bytes.size(); ++i) {
        crc ^= uint8_t(bytes[i]);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// `page` (a PNG) grown past `bytes` by a private ancillary chunk of noise before its end chunk, as image
// tools store their own data: decoders skip it, so it costs docrelay only the received bytes.
std::string WithPrivateChunk(const std::string& page, size_t bytes)
{
    std::string chunk(8, '\0');
    chunk.replace(4, 4, "noIs");
    uint32_t seed = 12345;
    for (size_t i = 0; i < bytes; ++i) {
        seed = seed * 1103515245u + 12345u;
        chunk += char(seed >> 24);
    }
    auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    chunk.replace(0, 4, be32(uint32_t(bytes)));
    chunk += be32(Crc32(chunk, 4));
    std::string out = page;
    out.insert(out.size() - 12, chunk);   // IEND: length, type, CRC
    return out;
}

// The queues of the test services' cupsd: docrelay opens each, and each keeps a connection to cupsd, so
// queues that other tests make meanwhile add descriptors that are not docrelay's to lose.
size_t Queues()
{
    size_t n = 0;
    if (FILE* out = ::popen("lpstat -e 2>/dev/null", "r")) {
        for (int c; (c = std::fgetc(out)) != EOF;)
            n += c == '\n';
        ::pclose(out);
    }
    return n;
}

size_t Descriptors(pid_t pid) { return print_server_peer::ListFolder("/proc/" + std::to_string(pid) + "/fd").size(); }

class DocrelaySoak : public ::testing::Test, public DocrelayInSession {
protected:
    void SetUp() override
    {
        if (Env("CUPS_SERVER").empty() || Env("SERVICES_IPPEVE_URI").empty())
            GTEST_SKIP() << kNeedsTestServices;
        queue.emplace("Soak" + std::to_string(getpid()));
        StartInSession(kGuid, {"CUPS_SERVER=" + Env("CUPS_SERVER")}, "[docrelay]\nLogLevel=3\nRotationLogFileSizeMB=1\nRotationLogFileNumber=99\n");
    }
    void TearDown() override
    {
        if (pid > 0) {
            EXPECT_EQ(StopThroughExit(30s), 0) << Log();
        }
    }
    // Waits until documents [first, last] of a session have ended, each reported once as completed (the
    // null device takes every job whole), and docrelay has let go of the last one.
    void ExpectEnded(Session& s, uint32_t first, uint32_t last, uint32_t lastDocId)
    {
        using Commands = std::vector<std::pair<uint32_t, uint8_t>>;
        for (uint32_t v = first; v <= last; ++v) {
            ASSERT_TRUE(s.Final(v, 120s)) << v << Log();
            EXPECT_EQ(s.Commands(v), (Commands{{JobControl_Completed, 0}})) << v;
        }
        ASSERT_TRUE(LogHas(EndedMark(lastDocId), 30s));
        // docrelay let go of every one of them, once: the session's lines span several rotated log copies.
        const std::string log = Log();
        std::string missing;
        for (uint32_t id = lastDocId - (last - first); id <= lastDocId; ++id) {
            const size_t at = log.find(EndedMark(id));
            if (at == std::string::npos || log.find(EndedMark(id), at + 1) != std::string::npos)
                missing += " " + std::to_string(id);
        }
        EXPECT_EQ(missing, "") << "documents not let go of exactly once";
    }
    static std::string EndedMark(uint32_t docId)
    {
        return "CPrintManager::CleanupDocument: (323)<DocId: " + std::to_string(docId) + "> end.";
    }

    std::optional<NullQueue> queue;   // made once the services are known to be up
};

struct Sample {
    int documents;
    long rssKb, anonKb;
    size_t descriptors, queues;
    size_t children, pageFiles;   // docrelay's children and page memory file mappings
    long long heapBytes;   // docrelay's heap in use once the session's client has gone, -1 when not read
};

// The least heap figure of the `clients` clients gone after `mark` was logged (-1 when they have not all
// gone). Work still under way (a log block, the job watch's reads) comes and goes between them; what was
// lost stays in every one. Read after a mark of the session's own, the figures do not depend on how many
// rotated log copies are still kept.
long long HeapAfter(DocrelayInSession& d, const std::string& mark, size_t clients)
{
    const std::string heap = "heap in use: ";
    long long bytes = -1;
    WaitUntil(
        [&] {
            const std::string log = d.Log();
            const size_t from = log.rfind(mark);
            if (from == std::string::npos)
                return false;
            std::vector<long long> figures;
            for (size_t at = log.find(heap, from); at != std::string::npos; at = log.find(heap, at + heap.size()))
                figures.push_back(std::atoll(log.c_str() + at + heap.size()));
            if (figures.size() < clients)
                return false;
            bytes = *std::min_element(figures.begin(), figures.begin() + long(clients));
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
    const std::string page = NumberedPage(1), largePage = WithPrivateChunk(page, 1536 * 1024);
    std::vector<Sample> samples;
    uint32_t virt = 1000, docId = 0;
    for (int session = 0; session < sessions; ++session) {
        {
            Session s;
            ASSERT_NO_FATAL_FAILURE(OpenPrinters(s, {queue->name}));
            const uint32_t first = virt;
            for (int i = 0; i < kPerSession; ++i, ++virt, ++docId)
                ASSERT_TRUE(s.Document(virt, printers[queue->name], {i % 10 == 9 ? largePage : page}));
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
        const long long heap = HeapAfter(*this, EndedMark(docId), 3);
        samples.push_back({int(docId), StatusKb(pid, "VmRSS:"), AnonymousKb(pid), Descriptors(pid), Queues(),
                           docrelay_proc::Children(pid).size(), docrelay_proc::MemoryFileMappings(pid), heap});
    }
    std::string figures;
    for (const Sample& m : samples)
        figures += " " + std::to_string(m.documents) + ": heap " + std::to_string(m.heapBytes) + " B, " +
                   std::to_string(m.rssKb) + " kB (anonymous " + std::to_string(m.anonKb) + " kB) " +
                   std::to_string(m.descriptors) + " fds, " + std::to_string(m.queues) + " queues, " +
                   std::to_string(m.children) + " children, " + std::to_string(m.pageFiles) + " page files;";
    std::printf("soak: docrelay after%s\n", figures.c_str());
    RecordProperty("figures", figures);

    // Growth is judged from the middle of the run on: by then caches, pools and what the job watch keeps
    // are made (about 1,000 documents in a long run). The heap's bytes in use, unlike the resident size, do
    // not count what the allocator keeps for later: they stay within kHeapSlackBytes (seen: 30 kB alone;
    // 320-415 kB beside other print tests, whose queues docrelay opens too, so the soak runs alone), which
    // 4 kB lost per document (400 kB a session) passes within two sessions. Anonymous memory also holds what the allocator keeps
    // (seen: up to 0.8 MB over two sessions); it stays within kAnonymousSlackKb, which a mapping kept per
    // received payload (17 MB a session) passes within one.
    constexpr long long kHeapSlackBytes = 384 * 1024;
    constexpr long kAnonymousSlackKb = 2 * 1024;
    for (const Sample& m : samples) {
        EXPECT_GE(m.heapBytes, 0) << "no heap figure in the log";
        EXPECT_GT(m.anonKb, 0) << "no anonymous memory figure";
        EXPECT_GT(m.queues, 0u) << "the queues were not listed";
        // Every page was decoded in a helper, and printed: none may remain once the session has gone (nor
        // one waiting for a next page), nor its pixels.
        EXPECT_EQ(m.children, 0u) << figures;
        EXPECT_EQ(m.pageFiles, 0u) << figures;
    }
    const Sample& level = samples[std::max<size_t>(samples.size() / 2, 1) - 1];
    for (const Sample& m : samples) {
        if (m.documents <= level.documents)
            continue;
        if (kMemoryFiguresAreDocrelays) {
            EXPECT_LE(m.heapBytes - level.heapBytes, kHeapSlackBytes) << figures;
            EXPECT_LE(m.anonKb - level.anonKb, kAnonymousSlackKb) << figures;
        }
        // Connections of the job watch come and go; descriptors kept per document would add up.
        EXPECT_LE(m.descriptors - m.queues, level.descriptors - level.queues + 2) << figures;
    }
}

}  // namespace
