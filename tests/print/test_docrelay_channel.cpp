// docrelay with and without the channel library: the network engine is made with the other
// engines, or, when the library is missing, the start gives up quietly and the program stays idle
// until "/exit".
#include <string>
#include <vector>

#include "docrelay_process.h"
#include "platform/ExitChannel.h"
using namespace std::chrono_literals;

namespace {

struct LibraryCase {
    const char* name;
    const char* library;
    std::vector<const char*> expected;  // log lines of the start
};

void PrintTo(const LibraryCase& c, std::ostream* os) { *os << c.name; }

class DocrelayChannel : public ::testing::TestWithParam<LibraryCase>, public DocrelayProcess {};

TEST_P(DocrelayChannel, RunsIdleAndStopsOnExit)
{
    const LibraryCase& c = GetParam();
    pid = Spawn({}, c.library);
    ASSERT_TRUE(LogHas("(381)end. Result = 0")) << Log();
    for (const char* line : c.expected)
        EXPECT_TRUE(LogHas(line)) << line << "\n" << Log();
    EXPECT_FALSE(WaitExit(pid, 200ms)) << "keeps running without printing";
    const pid_t stopper = Spawn({"/exit"}, c.library);
    EXPECT_EQ(WaitExit(stopper, 10s), 0);
    EXPECT_EQ(WaitExit(pid, 10s), 0) << Log();
    pid = -1;
}

INSTANTIATE_TEST_SUITE_P(
    Library, DocrelayChannel,
    ::testing::Values(
        LibraryCase{"Missing",
                    "/nonexistent/libvantlerapi.so",
                    {"CNetworkEngine::CNetworkEngine: (34)Error while loading vantler API. GLE=2",
                     "Exception => Error (2), Module: \"NetworkEngine.cpp\" (35)"}},
        LibraryCase{"Present",
                    VANTLERAPI_LIB,
                    {"CNetworkEngine::CNetworkEngine: (37)Vantler API library loaded."}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
