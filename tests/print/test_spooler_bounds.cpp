// Every public call of the spooler layer is bounded: against a closed port, a server that accepts and
// never answers, and a cupsd that hangs after a queue was opened through it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cups/cups.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "cups_fixture.h"
#include "platform/PrinterWatch.h"
#include "platform/Spooler.h"
#include "platform/SpoolerTypes.h"

using namespace std::chrono_literals;

namespace {

constexpr int kLimitMs = 500;
// libcups waits a fixed second for each answer before it asks the time-out callback, and a call may
// make a few requests; the limit still bounds every one of them.
constexpr auto kBound = 4s;

class SpoolerBounds : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Needs the test services: scripts/services-up.sh writes CUPS_SERVER.
        if (std::getenv("CUPS_SERVER") == nullptr)
            GTEST_SKIP() << kNeedsTestServices;
        char tmpl[] = "/tmp/dr-bounds-XXXXXX";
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

void ExpectBoundedFailure(const char* what, const std::string& server, const std::function<bool()>& call)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(call()) << what << " on " << server;
    EXPECT_LT(std::chrono::steady_clock::now() - start, kBound) << what << " on " << server;
}

}  // namespace

TEST_F(SpoolerBounds, AnswersThroughTheProxyUntilItFallsSilent)
{
    CupsFixture::CupsProxy proxy;
    cupsSetServer(proxy.Address().c_str());
    std::string def;
    ASSERT_EQ(Spooler::GetDefaultPrinter(def, kLimitMs), Spooler::DefaultResult::Found) << Spooler::LastErrorText();
    EXPECT_EQ(def, "PDF");
    const auto seen = platform::PrinterWatch::AskCups(std::chrono::milliseconds(kLimitMs));
    ASSERT_TRUE(seen.queues);
    EXPECT_EQ(seen.defaultName, "PDF");
    EXPECT_EQ(Spooler::Printer::Open("NoSuchQueue-dr", kLimitMs), nullptr);
    EXPECT_EQ(Spooler::LastError(), Spooler::kErrorNotFound);
    auto printer = Spooler::Printer::Open("Sim", kLimitMs);
    ASSERT_NE(printer, nullptr) << Spooler::LastErrorText();
    ASSERT_TRUE(printer->GetState());

    proxy.Silence();
    const std::string server = "a hung cupsd";
    ExpectBoundedFailure("GetInfo", server, [&] { return printer->GetInfo().has_value(); });
    ExpectBoundedFailure("GetState", server, [&] { return printer->GetState().has_value(); });
    ExpectBoundedFailure("GetCapabilities", server, [&] { return printer->GetCapabilities().has_value(); });
    ExpectBoundedFailure("GetJobs", server, [&] { return printer->GetJobs(false).has_value(); });
    ExpectBoundedFailure("SetJob", server, [&] { return printer->SetJob(1, JOB_CONTROL_CANCEL); });
    ExpectBoundedFailure("Open", server, [&] { return Spooler::Printer::Open("Sim", kLimitMs) != nullptr; });
}

TEST_F(SpoolerBounds, UnreachableOrSilentServerCostsAtMostTheLimit)
{
    SilentServer silent;
    const std::string silentAddr = "127.0.0.1:" + std::to_string(silent.port);
    for (const std::string& server : {std::string("127.0.0.1:1"), silentAddr}) {
        cupsSetServer(server.c_str());
        ExpectBoundedFailure("EnumPrinters", server, [] {
            std::vector<Spooler::PrinterEntry> list;
            return Spooler::EnumPrinters(list, kLimitMs);
        });
        ExpectBoundedFailure("GetDefaultPrinter", server, [] {
            std::string name;
            return Spooler::GetDefaultPrinter(name, kLimitMs) != Spooler::DefaultResult::Failed;
        });
        ExpectBoundedFailure("Open", server, [] { return Spooler::Printer::Open("PDF", kLimitMs) != nullptr; });
        ExpectBoundedFailure("AskCups", server, [] {
            return platform::PrinterWatch::AskCups(std::chrono::milliseconds(kLimitMs)).queues.has_value();
        });
        // A registration's subscription is made on the registering thread; the watch is kept and the
        // poller retries, but the call itself returns within the limit.
        auto& poller = Spooler::NotificationPoller::Instance();
        const auto start = std::chrono::steady_clock::now();
        auto serverWatch = poller.WatchServer([](const Spooler::ServerBatch&) {});
        auto printerWatch = poller.WatchPrinter("PDF", [](const Spooler::PrinterBatch&) {});
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3 * kBound) << "WatchServer, WatchPrinter on " << server;
        EXPECT_NE(serverWatch, nullptr);
        EXPECT_NE(printerWatch, nullptr);
        const auto released = std::chrono::steady_clock::now();
        serverWatch.reset();
        printerWatch.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - released, kBound) << "releasing the watches on " << server;
    }
}
