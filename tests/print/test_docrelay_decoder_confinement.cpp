// A decoder helper taken over by its page, seen from outside through the real docrelay: a helper of the
// test build is told what such a helper would try (reach files, the network, docrelay, outlive its page)
// and which lies it would tell docrelay about its page (replies of the wrong size, pixels written after
// they were handed over, silence, a forged format name). Each costs its page only: the document ends as
// an undecodable page ends, its log line tells what happened, nothing of it is left, and the next
// document prints from the same docrelay. What confines a helper waiting for its page is read from /proc.
#include <fcntl.h>
#include <signal.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "docrelay_in_session.h"
#include "docrelay_print_peer.h"
#include "decoder_helpers_left.h"
#include "docrelay_proc.h"

using namespace std::chrono_literals;
using namespace PrintHelper::NetProtocol;
using printpeer::NumberedPage;
using printpeer::Session;

namespace {

constexpr const char* kGuid = "54a0c0de-89ab-cdef-0123-456789abcdef";
// What a fault's attempt answers as its page's result: refused, or done.
constexpr const char* kRefused = "A0DE0001";
constexpr const char* kDone = "A0DE0002";

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whether a child of the test, of the test's user but with no capability left, can open `path`.
bool ReadableWithoutPrivileges(const std::string& path)
{
    const pid_t child = ::fork();
    if (child == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct none[2] = {};
        if (::syscall(SYS_capset, &header, none) != 0)
            ::_exit(2);
        ::_exit(::open(path.c_str(), O_RDONLY | O_CLOEXEC) >= 0 ? 0 : 1);
    }
    int status = -1;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "capabilities not dropped";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class DocrelayDecoderConfinement : public ::testing::Test, public DocrelayInSession {
protected:
    void SetUp() override
    {
        if (Env("CUPS_SERVER").empty() || Env("SERVICES_IPPEVE_OUT").empty())
            GTEST_SKIP() << kNeedsTestServices;
        char dir[] = "/tmp/decoder-confined-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        scratch = dir;
    }
    void TearDown() override
    {
        StopAtEnd();
        std::error_code ec;
        std::filesystem::remove_all(scratch, ec);
    }
    // docrelay, its standard error into a file of the test's.
    void Launch(const std::vector<std::string>& env)
    {
        const int saved = ::dup(2);
        const int err = ::open((scratch / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(err, 0);
        ::dup2(err, 2);
        StartWithCups(kGuid, env);
        ::dup2(saved, 2);
        ::close(saved);
        ::close(err);
    }
    void ExpectNothingLeftBehind() { ExpectNoDecodeLeftBehind(pid); }
    // The helpers that decoded pages, as docrelay logs them: for each page in order, its helper and the
    // page's document (as docrelay numbers them).
    std::vector<std::pair<std::string, std::string>> HelpersOfPages()
    {
        const std::string log = Log();
        static const std::regex line("decoder helper <([0-9]+)>: page [0-9]+ of its document <([0-9]+)>");
        std::vector<std::pair<std::string, std::string>> pages;
        for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
            pages.emplace_back((*it)[1], (*it)[2]);
        return pages;
    }

    std::filesystem::path scratch;
};

struct Attempt {
    const char* name;
    const char* what;
    std::string fault;
    std::string line;           // in docrelay's log once the page has failed
    bool prints = false;        // the page still prints (the lie changes nothing of its pixels)
};

std::string Home()
{
    return Env("HOME").empty() ? "/root" : Env("HOME");
}

std::string Secret() { return Home() + "/.decoder-confinement-secret"; }
std::string Made() { return Home() + "/.decoder-confinement-made"; }

const std::vector<Attempt>& Attempts()
{
    static const std::vector<Attempt> attempts = {
        {"OpenHomeFile", "open a file in the home folder", "open:" + Secret(), kRefused},
        {"CreateHomeFile", "create a file in the home folder", "create:" + Made(), kRefused},
        {"OpenTemporaryFolder", "open the temporary folder", "open:/tmp", kRefused},
        {"ConnectLoopback", "connect to loopback", "connect", "outside its allow-list"},
        {"WriteDescriptor2", "write into descriptor 2", "stderr:DECODER-WROTE-THIS", kDone},
        {"SignalParent", "signal its parent", "signal", "outside its allow-list"},
        {"TraceParent", "trace its parent", "ptrace", "outside its allow-list"},
        {"ForkChild", "fork a child that outlives it", "fork", "outside its allow-list"},
        {"SealMemoryFile", "seal the memory file itself", "seal", "outside its allow-list"},
        {"OversizedReply", "answer a reply of 64 KiB", "oversized", "answered its page with a message of the wrong size"},
        {"PartialReply", "answer half a reply", "partial", "answered its page with a message of the wrong size"},
        {"ShortHeader", "answer half a header reply", "short-header", "answered its header with a message of the wrong size"},
        {"LongHeader", "answer a header reply of 64 KiB", "long-header", "answered its header with a message of the wrong size"},
        {"LateWrite", "write the pixels after handing them over", "late-write", "kept the pixels writable after its answer"},
        {"Silence", "stay silent", "silent", "silent past its page's time bound"},
        {"Crash", "crash", "crash", "crashed with signal 11"},
        {"Killed", "be killed", "kill", "crashed: killed"},
        {"ForgedLogLine", "name its format with a line break", "format:PNG\nCFileStorage::DecodeDocumentPage: forged",
         "PNG?CFileStorage", true},
    };
    return attempts;
}

void PrintTo(const Attempt& a, std::ostream* os)
{
    *os << a.what;
}

class DocrelayDecoderAttempt : public DocrelayDecoderConfinement, public ::testing::WithParamInterface<Attempt> {};

// Every attempt and every lie costs its page only: the page's document ends undecoded with the line that
// tells what happened, the helper's reach is nowhere, and the next document prints.
TEST_P(DocrelayDecoderAttempt, CostsOnlyItsPage)
{
    const Attempt& c = GetParam();
    std::ofstream(Secret()) << "secret";
    const std::string flag = (scratch / "once").string();
    std::ofstream(flag) << "once";
    // A silent helper costs its page within the page's time bound, shortened here to seconds.
    Launch({"DOCRELAY_DECODER_FAULT=" + c.fault + ":" + flag, "DOCRELAY_DECODE_SECONDS=4"});
    {
        Session s;
        OpenPrinters(s, {"Sim"});
        const pid_t docrelay = pid;
        ASSERT_TRUE(s.Document(541, printers["Sim"], {NumberedPage(1)}));
        auto final = s.Final(541, kSanitizerSlowdown * 120s);
        ASSERT_TRUE(final) << Log();
        EXPECT_FALSE(std::ifstream(flag).good()) << "no helper met the fault";
        EXPECT_TRUE(LogHas(c.line)) << Log();
        EXPECT_EQ(Log().find(kDone) != std::string::npos, c.line == kDone) << Log();
        if (c.prints) {
            EXPECT_EQ(final->first, JobControl_Completed) << Log();
            EXPECT_EQ(Log().find("\nCFileStorage::DecodeDocumentPage: forged"), std::string::npos) << Log();
        } else {
            EXPECT_EQ(final->first, JobControl_Cancel) << Log();
            EXPECT_TRUE(LogHas("Unable to decode page <N = 1> for printing")) << Log();
        }
        ExpectNothingLeftBehind();
        ASSERT_NO_FATAL_FAILURE(ExpectTheNextDocumentPrints(s, 542, NumberedPage(2), docrelay));
    }
    EXPECT_TRUE(WaitUntil([&] { return docrelay_proc::Children(pid).empty(); }, 10s)) << "helpers left after the session";
    EXPECT_EQ(StopThroughExit(30s), 0) << Log();
    EXPECT_FALSE(std::filesystem::exists(Made()));
    EXPECT_EQ(ReadAll((scratch / "stderr").string()).find("DECODER-WROTE-THIS"), std::string::npos);
    std::filesystem::remove(Secret());
}

INSTANTIATE_TEST_SUITE_P(Attempts, DocrelayDecoderAttempt, ::testing::ValuesIn(Attempts()),
                         [](const ::testing::TestParamInfo<Attempt>& info) { return std::string(info.param.name); });

// A decode whose helper is silent ends at once, long before the page's time bound, when its document is
// canceled (on its first page), when docrelay is asked to /exit and when it gets SIGTERM.
TEST_F(DocrelayDecoderConfinement, ASilentDecodeEndsOnCancelExitAndTerm)
{
    for (const char* how : {"cancel", "exit", "term"}) {
        SCOPED_TRACE(how);
        const std::string flag = (scratch / "once").string();
        std::ofstream(flag) << "once";
        Launch({"DOCRELAY_DECODER_FAULT=silent:" + flag, "DOCRELAY_DECODE_SECONDS=300"});
        std::optional<Session> session(std::in_place);
        Session& s = *session;
        OpenPrinters(s, {"Sim"});
        ASSERT_TRUE(s.Document(551, printers["Sim"], {NumberedPage(1)}));
        ASSERT_TRUE(LogHas("page 1 of its document", kSanitizerSlowdown * 30s)) << Log();
        const pid_t docrelay = pid;
        if (std::string(how) == "cancel") {
            ASSERT_TRUE(s.Command(551, JobControl_Cancel));
            EXPECT_TRUE(LogHas("Decoding task has been canceled", 15s)) << Log();
            EXPECT_TRUE(WaitUntil([&] { return docrelay_proc::Children(pid).size() <= 1; }, 15s)) << "the silent helper lives on";
            EXPECT_EQ(StopThroughExit(30s), 0) << Log();
        } else if (std::string(how) == "exit") {
            EXPECT_EQ(StopThroughExit(15s), 0) << Log();
        } else {
            ASSERT_EQ(::kill(docrelay, SIGTERM), 0);
            EXPECT_TRUE(WaitExit(docrelay, 15s)) << Log();
            pid = -1;
        }
        session.reset();
    }
}

// A helper waiting for its page is confined already: no new privileges, the allow-list on, nothing of
// docrelay's open, an empty environment, a network of its own.
TEST_F(DocrelayDecoderConfinement, AWaitingHelperIsConfined)
{
    Launch({});
    Session s;
    OpenPrinters(s, {"Sim"});
    ASSERT_TRUE(s.Document(561, printers["Sim"], {NumberedPage(1)}));
    const auto final = s.Final(561, kSanitizerSlowdown * 120s);
    ASSERT_TRUE(final) << Log();
    EXPECT_EQ(final->first, JobControl_Completed) << Log();
    // The helper started ahead for the next document.
    std::vector<pid_t> children;
    ASSERT_TRUE(WaitUntil([&] { return (children = docrelay_proc::Children(pid)).size() == 1; }, 10s));
    const pid_t helper = children.front();
    ASSERT_TRUE(WaitUntil([&] { return ReadAll(docrelay_proc::Path(helper, "status")).find("Seccomp:\t2") != std::string::npos; }, 20s))
        << ReadAll(docrelay_proc::Path(helper, "status"));
    const std::string status = ReadAll(docrelay_proc::Path(helper, "status"));
    EXPECT_NE(status.find("NoNewPrivs:\t1"), std::string::npos) << status;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer's own options only.
    const std::string environment = ReadAll(docrelay_proc::Path(helper, "environ"));
    EXPECT_EQ(std::count(environment.begin(), environment.end(), '\0'), 1) << environment;
    EXPECT_TRUE(environment.rfind("ASAN_OPTIONS=", 0) == 0 || environment.rfind("TSAN_OPTIONS=", 0) == 0) << environment;
#else
    EXPECT_EQ(ReadAll(docrelay_proc::Path(helper, "environ")), "");
#endif
    // Descriptors: /dev/null twice, a pipe for its standard error (docrelay's own is a file here), and its
    // control socket.
    std::set<std::string> fds;
    for (const std::string& fd : docrelay_proc::Entries(helper, "fd")) {
        char target[256] = {};
        ASSERT_GT(::readlink((docrelay_proc::Path(helper, "fd") + "/" + fd).c_str(), target, sizeof target - 1), 0);
        fds.insert(fd + " " + target);
    }
    EXPECT_EQ(fds.size(), 4u);
    for (const char* fd : {"0 /dev/null", "1 /dev/null"})
        EXPECT_EQ(fds.count(fd), 1u) << fd;
    EXPECT_EQ(std::count_if(fds.begin(), fds.end(), [](const std::string& fd) { return fd.rfind("2 pipe:[", 0) == 0; }), 1)
        << "descriptor 2 is no pipe";
    const auto link = [](pid_t p, const char* ns) {
        char target[64] = {};
        ::readlink((docrelay_proc::Path(p, "ns") + "/" + ns).c_str(), target, sizeof target - 1);
        return std::string(target);
    };
    for (const char* ns : {"net", "user", "mnt", "ipc"})
        EXPECT_NE(link(helper, ns), link(pid, ns)) << ns;
    // Neither can a process of docrelay's user without privileges read docrelay (its environment here, as
    // its memory and descriptors): it is not dumpable. The helper can read its own.
    EXPECT_TRUE(ReadableWithoutPrivileges(docrelay_proc::Path(helper, "environ")));
    EXPECT_FALSE(ReadableWithoutPrivileges(docrelay_proc::Path(pid, "environ")));
}

// A helper serves one document at most: docrelay says so, whatever the helper would claim. The second
// document comes to another printer once the first one's page is decoded, while that document still
// prints.
TEST_F(DocrelayDecoderConfinement, AHelperDecodesOneDocumentOnly)
{
    Launch({});
    Session s;
    OpenPrinters(s, {"Sim", "PDF"});
    ASSERT_TRUE(s.Document(571, printers["Sim"], {NumberedPage(1), NumberedPage(2)}));
    ASSERT_TRUE(LogHas("Decoder helper's peak", kSanitizerSlowdown * 30s)) << Log();
    ASSERT_TRUE(s.Document(572, printers["PDF"], {NumberedPage(3)}));
    for (uint32_t virt : {571u, 572u}) {
        const auto final = s.Final(virt, kSanitizerSlowdown * 120s);
        ASSERT_TRUE(final) << Log();
        EXPECT_EQ(final->first, JobControl_Completed) << Log();
    }
    std::map<std::string, std::set<std::string>> documentsOf, helpersOf;
    for (const auto& [helper, document] : HelpersOfPages()) {
        documentsOf[helper].insert(document);
        helpersOf[document].insert(helper);
    }
    ASSERT_EQ(helpersOf.size(), 2u) << Log();
    for (const auto& [helper, documents] : documentsOf)
        EXPECT_EQ(documents.size(), 1u) << "helper " << helper << " decoded pages of two documents";
    for (const auto& [document, helpers] : helpersOf)
        EXPECT_EQ(helpers.size(), 1u) << "document " << document << " had a helper for each page";
}

// What a helper writes to its standard error goes into docrelay's log, within bounds and cleaned: a
// helper that floods it on each of five pages and between them (a forged log line, then a megabyte each
// time) prints its document with one helper, neither it nor docrelay held by the pipe; each page's share
// of the log stays within its bound and the helper's within its own, what was left out is told, and no
// line of the log is the helper's own.
TEST_F(DocrelayDecoderConfinement, AHelpersStandardErrorIsLoggedWithinBounds)
{
    constexpr size_t kPerPage = 8192, kPerHelper = 32768;
    const std::string forged = "CFileStorage::DecodeDocumentPage: (9)FORGED-BY-THE-HELPER";
    const std::string flag = (scratch / "once").string();
    std::ofstream(flag) << "once";
    Launch({"DOCRELAY_DECODER_FAULT=flood:" + forged + ":" + flag});
    Session s;
    OpenPrinters(s, {"Sim"});
    std::vector<std::string> pages;
    for (int n = 1; n <= 5; ++n)
        pages.push_back(NumberedPage(n));
    ASSERT_TRUE(s.Document(581, printers["Sim"], pages));
    const auto final = s.Final(581, kSanitizerSlowdown * 120s);
    ASSERT_TRUE(final) << Log();
    EXPECT_EQ(final->first, JobControl_Completed) << Log();
    EXPECT_EQ(s.Statistic(581), 5u);
    const auto helpers = HelpersOfPages();
    ASSERT_EQ(helpers.size(), 5u) << Log();
    EXPECT_TRUE(std::all_of(helpers.begin(), helpers.end(), [&](const auto& h) { return h.first == helpers.front().first; }))
        << "a page's helper was held by its standard error and replaced\n" << Log();
    // The helper's last words come once its document is over.
    ASSERT_TRUE(WaitUntil([&] { return docrelay_proc::Children(pid).size() <= 1; }, 10s));
    ASSERT_TRUE(LogHas("bytes of its standard error left out", 10s)) << Log();

    const std::string helper = "decoder helper <" + helpers.front().first + ">";
    std::vector<size_t> perPage;
    size_t total = 0, forgedLines = 0;
    std::istringstream log(Log());
    for (std::string line; std::getline(log, line);) {
        if (!line.empty() && line.back() == '\r')   // the log's lines end in CR LF
            line.pop_back();
        EXPECT_NE(line.rfind(forged, 0), 0u) << "a line of the log is the helper's: " << line;
        if (line.find(helper + ": page ") != std::string::npos)
            perPage.push_back(0);
        const size_t at = line.find(helper + " wrote: ");
        if (at == std::string::npos)
            continue;
        ASSERT_FALSE(perPage.empty()) << line;
        const std::string text = line.substr(at + helper.size() + 8);
        perPage.back() += text.size();
        total += text.size();
        forgedLines += text.find("FORGED-BY-THE-HELPER") != std::string::npos;
        EXPECT_EQ(std::count_if(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }), 0) << text;
    }
    std::printf("standard error logged, bytes a page:");
    for (const size_t bytes : perPage)
        std::printf(" %zu", bytes);
    std::printf("; all: %zu\n", total);
    EXPECT_GE(forgedLines, 1u) << Log();
    EXPECT_EQ(perPage.size(), 5u);
    for (size_t n = 0; n < perPage.size(); ++n)
        EXPECT_LE(perPage[n], kPerPage) << "page " << n + 1;
    // Each page had more than its share to write, until the helper's share was spent.
    EXPECT_GT(total, kPerPage * 3) << "pages after the first left out";
    EXPECT_LE(total, kPerHelper);
    EXPECT_EQ(ReadAll((scratch / "stderr").string()).find("FORGED-BY-THE-HELPER"), std::string::npos);
}

// A helper that forks between two pages of its document, so that a child of its would take the next page's
// request, is ended by its allow-list while it waits: the next page goes to another helper, the document
// prints whole, and no child of it is left.
TEST_F(DocrelayDecoderConfinement, AForkBetweenPagesCostsOnlyItsHelper)
{
    const std::string flag = (scratch / "once").string();
    std::ofstream(flag) << "once";
    Launch({"DOCRELAY_DECODER_FAULT=fork-between:" + flag});
    Session s;
    OpenPrinters(s, {"Sim"});
    ASSERT_TRUE(s.Document(591, printers["Sim"], {NumberedPage(1), NumberedPage(2)}));
    const auto final = s.Final(591, kSanitizerSlowdown * 120s);
    ASSERT_TRUE(final) << Log();
    EXPECT_EQ(final->first, JobControl_Completed) << Log();
    EXPECT_EQ(s.Statistic(591), 2u);
    EXPECT_FALSE(std::ifstream(flag).good()) << "no helper met the fault";
    const auto helpers = HelpersOfPages();
    ASSERT_EQ(helpers.size(), 2u) << Log();
    EXPECT_NE(helpers[0].first, helpers[1].first) << "the helper that forked decoded the next page\n" << Log();
    EXPECT_FALSE(LogHas("CHILD-TOOK-THE-NEXT-PAGE")) << Log();
    ExpectNothingLeftBehind();
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(DOCRELAY_UNDEFINED_SANITIZER)
// A confined helper cannot open the sanitizer's report file: its report goes to its standard error, and
// from there into docrelay's log. The page costs no more than its own document (an AddressSanitizer
// report ends the helper), and the next document prints.
TEST_F(DocrelayDecoderConfinement, AHelpersSanitizerReportReachesTheLog)
{
#if defined(__SANITIZE_ADDRESS__)
    const char* report = "ERROR: AddressSanitizer: heap-buffer-overflow";
#elif defined(__SANITIZE_THREAD__)
    const char* report = "WARNING: ThreadSanitizer: unlock of an unlocked mutex";
#else
    const char* report = "runtime error: signed integer overflow";
#endif
    const std::string flag = (scratch / "once").string();
    std::ofstream(flag) << "once";
    Launch({"DOCRELAY_DECODER_FAULT=sanitizer-report:" + flag});
    Session s;
    OpenPrinters(s, {"Sim"});
    const pid_t docrelay = pid;
    ASSERT_TRUE(s.Document(601, printers["Sim"], {NumberedPage(1)}));
    ASSERT_TRUE(s.Final(601, kSanitizerSlowdown * 120s)) << Log();
    EXPECT_FALSE(std::ifstream(flag).good()) << "no helper met the fault";
    // The helper's lines, the report's among them.
    const auto reported = [&] {
        std::vector<std::string> lines;
        std::istringstream log(Log());
        for (std::string line; std::getline(log, line);)
            if (line.find("> wrote: ") != std::string::npos)
                lines.push_back(line.substr(line.find("decoder helper")));
        return lines;
    };
    EXPECT_TRUE(WaitUntil([&] {
        const auto lines = reported();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(report) != std::string::npos; });
    }, 10s)) << Log();
    const auto lines = reported();
    for (size_t i = 0; i < std::min<size_t>(lines.size(), 12); ++i)
        std::printf("%s\n", lines[i].c_str());
    std::printf("(%zu lines of the helper's)\n", lines.size());
    ASSERT_NO_FATAL_FAILURE(ExpectTheNextDocumentPrints(s, 602, NumberedPage(2), docrelay));
}
#endif

}  // namespace
