// A document folder that fills up while a document arrives, through the real docrelay, its print peer
// and the virtual printer: docrelay's runtime folder, where its document store keeps the pages, is a
// small file system of the test's own (a tmpfs, which mounting needs root for).
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "docrelay_in_session.h"
#include "docrelay_print_peer.h"
#include "platform/Spooler.h"

using namespace std::chrono_literals;
using namespace PrintHelper::NetProtocol;
using printpeer::NumberedPage;
using printpeer::Session;

namespace {

constexpr const char* kGuid = "46a0c0de-89ab-cdef-0123-4567895701ab";

// Whether the CUPS job `id` of a queue is not yet finished.
bool Active(const std::string& queue, uint32_t id)
{
    if (auto printer = Spooler::Printer::Open(queue))
        if (auto jobs = printer->GetJobs(true))
            return std::any_of(jobs->begin(), jobs->end(), [&](const Spooler::JobInfo& j) { return j.id == id; });
    return false;
}

// The page files anywhere under `root`.
size_t PageFiles(const std::string& root)
{
    size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != std::filesystem::recursive_directory_iterator();
         it.increment(ec))
        n += it->path().extension() == ".dat";
    return n;
}

class DocrelayStoreFull : public ::testing::Test, public DocrelayInSession {
protected:
    void SetUp() override
    {
        if (Env("CUPS_SERVER").empty() || Env("SERVICES_IPPEVE_OUT").empty())
            GTEST_SKIP() << kNeedsTestServices;
        run = dir / "run";
        ASSERT_EQ(::mount("tmpfs", run.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0700"), 0)
            << "a tmpfs for the document folder (needs root): " << std::strerror(errno);
        mounted = true;
        filler = run + "/filler";
        StartWithCups(kGuid);
    }
    void TearDown() override
    {
        StopAtEnd();
        Kill();
        if (mounted)
            ::umount2(run.c_str(), MNT_DETACH);
    }
    // Fills the folder's file system but for `room` bytes.
    void FillBut(uint64_t room)
    {
        struct statvfs fs {};
        ASSERT_EQ(::statvfs(run.c_str(), &fs), 0);
        const uint64_t free = uint64_t(fs.f_bavail) * fs.f_frsize;
        ASSERT_GT(free, room);
        std::ofstream(filler, std::ios::binary) << std::string(free - room, 'x');
    }

    std::string run, filler;
    bool mounted = false;
};

// Page 2 cannot be stored: the document ends as a document whose first page cannot be stored ends. The
// server hears it cancelled, its CUPS job is ended, its pages are removed; once there is room again the
// next document of two pages prints.
TEST_F(DocrelayStoreFull, APageThatCannotBeStoredEndsItsDocument)
{
    Session s;
    OpenPrinters(s, {"Sim"});
    const uint32_t sim = printers["Sim"];
    ASSERT_TRUE(s.Start(5701, sim));
    ASSERT_TRUE(s.Page(5701, 1, NumberedPage(1)));
    // Page 1 printing, its job made, docrelay waits for page 2.
    ASSERT_TRUE(LogHas("Register 'Wait for pages' object", kSanitizerSlowdown * 30s)) << Log();
    // Its CUPS job, as docrelay logs it (other tests may print on the queue meanwhile).
    std::smatch job;
    const std::string log = Log();
    ASSERT_TRUE(std::regex_search(log, job, std::regex(R"(DocId: 1, Printer: [^,]*, PrintedPage: \d+, JobId = (\d+))"))) << log;
    const uint32_t jobId = uint32_t(std::stoul(job[1]));
    ASSERT_TRUE(Active("Sim", jobId)) << "job " << jobId;
    FillBut(64 << 10);
    const std::string big(512 << 10, '\x7f');
    ASSERT_TRUE(s.Page(5701, 2, big));
    const auto final = s.Final(5701, kSanitizerSlowdown * 30s);
    ASSERT_TRUE(final) << "the server heard nothing of the document\n" << Log();
    EXPECT_EQ(final->first, JobControl_Cancel);
    EXPECT_TRUE(LogHas("Unable to add page <N = 2>")) << Log();
    EXPECT_TRUE(WaitUntil([&] { return PageFiles(run) == 0; }, kSanitizerSlowdown * 10s)) << "its pages stayed on disk";
    EXPECT_TRUE(WaitUntil([&] { return !Active("Sim", jobId); }, kSanitizerSlowdown * 30s)) << "its CUPS job stayed\n" << Log();

    std::filesystem::remove(filler);
    ASSERT_TRUE(s.Document(5702, sim, {NumberedPage(1), NumberedPage(2)}));
    const auto next = s.Final(5702, kSanitizerSlowdown * 60s);
    ASSERT_TRUE(next) << Log();
    EXPECT_EQ(next->first, JobControl_Completed) << Log();
}

}  // namespace
