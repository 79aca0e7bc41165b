// Bounded questions to CUPS: the private test cupsd, a closed port and a server that never answers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cups/cups.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/PrinterProbe.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

class PrinterProbeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test services must be up: scripts/services-up.sh writes CUPS_SERVER.
        ASSERT_NE(std::getenv("CUPS_SERVER"), nullptr) << "start the test services first";
        char tmpl[] = "/tmp/dr-probe-XXXXXX";
        home_ = mkdtemp(tmpl);
        setenv("HOME", home_.c_str(), 1);  // no lpoptions of the person running the tests
    }
    void TearDown() override
    {
        cupsSetServer(nullptr);
        rmdir(home_.c_str());
    }
    std::string home_;
};

// A loopback server that accepts connections and never says a word.
struct SilentServer {
    int fd = -1;
    int port = 0;
    SilentServer()
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, 16);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~SilentServer() { close(fd); }
};

}  // namespace

TEST_F(PrinterProbeTest, AnswersFromTheRunningServer)
{
    auto def = PrinterProbe::DefaultPrinterName();
    ASSERT_TRUE(def);
    EXPECT_EQ(*def, "PDF");
    auto names = PrinterProbe::PrinterNames();
    ASSERT_TRUE(names);
    EXPECT_NE(std::find(names->begin(), names->end(), "PDF"), names->end());
    EXPECT_NE(std::find(names->begin(), names->end(), "Sim"), names->end());
    EXPECT_TRUE(PrinterProbe::OpenAndClose("PDF"));
    EXPECT_FALSE(PrinterProbe::OpenAndClose("NoSuchQueue-dr"));
}

TEST_F(PrinterProbeTest, UnreachableOrSilentServerCostsAtMostTheLimit)
{
    SilentServer silent;
    const std::string silentAddr = "127.0.0.1:" + std::to_string(silent.port);
    for (const std::string& server : {std::string("127.0.0.1:1"), silentAddr}) {
        cupsSetServer(server.c_str());
        // libcups waits a fixed second for each answer before it asks the time-out callback, and a
        // call may make up to three requests; the limit still bounds every one of them.
        auto bounded = [&](auto call) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_FALSE(call()) << server;
            EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << server;
        };
        bounded([] { return PrinterProbe::DefaultPrinterName(500ms).has_value(); });
        bounded([] { return PrinterProbe::PrinterNames(500ms).has_value(); });
        bounded([] { return PrinterProbe::OpenAndClose("PDF", 500ms); });
    }
}
