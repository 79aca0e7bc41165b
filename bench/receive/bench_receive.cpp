// docrelay's receive path for small messages: one protocol client reads a burst of tiny messages
// from its channel connection (here a socketpair behind the channel library's table) and handles
// each, as a flood from a print server makes it do. Two kinds: end-document messages of 17 bytes,
// which go through the document thread's queue, and job controls of 17 bytes, handled on the read
// thread. Each refers to a document that does not exist, so the handling is the protocol client's
// own (refused and logged), with no store or printer behind it. An iteration is a burst of
// kBurst messages, timed until the last is handled (a logger that formats nothing counts the
// refusals); "cpu_per_msg" is the whole process's processor time per message (every thread of the
// client), in nanoseconds.
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "CourierdeskClient.h"
#include "NetProtocol.h"
#include "QxLogger.h"

using namespace PrintHelper::NetProtocol;

namespace {

constexpr int kBurst = 2000;

// Counts the lines that say a message was refused for its unknown document; formats nothing.
class CountingLogger : public IQxLogger {
public:
    void Print(uint32_t, const char* format, va_list) override
    {
        if (format && std::strstr(format, "not found in the list")) {
            std::lock_guard lock(m_mutex);
            ++m_refused;
            m_changed.notify_all();
        }
    }
    void PrintTagged(const char*, const char*, va_list) override {}
    void Dump(uint32_t, const void*, size_t, const char*, va_list) override {}
    bool IsEnabled(uint32_t) override { return true; }
    // Waits until `count` refusals have been counted in all.
    bool WaitFor(uint64_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_refused >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_refused = 0;
};

// The channel library's table over one socketpair: the handle is the client's descriptor.
const VantlerApi* SocketTable()
{
    static VantlerApi t = [] {
        VantlerApi v{};
        v.VtReadData = [](VT_HANDLE h, void* buf, uint32_t* count, uint32_t) -> VT_BOOL {
            const int fd = int(reinterpret_cast<intptr_t>(h));
            size_t got = 0;
            while (got < *count) {
                const ssize_t n = recv(fd, static_cast<char*>(buf) + got, *count - got, 0);
                if (n <= 0)
                    break;
                got += size_t(n);
            }
            if (got == 0)
                return 0;
            *count = uint32_t(got);
            return 1;
        };
        v.VtWriteData = [](VT_HANDLE h, const void* buf, uint32_t* count, uint32_t) -> VT_BOOL {
            const ssize_t n = send(int(reinterpret_cast<intptr_t>(h)), buf, *count, MSG_NOSIGNAL);
            return n == ssize_t(*count) ? 1 : 0;
        };
        v.VtFlushData = [](VT_HANDLE) {};
        v.VtCloseConnection = [](VT_HANDLE h) { shutdown(int(reinterpret_cast<intptr_t>(h)), SHUT_RDWR); };
        return v;
    }();
    return &t;
}

double ProcessCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

std::vector<uint8_t> Burst(uint32_t command)
{
    std::vector<uint8_t> payload(8);
    PutLE32(payload.data(), 4242);                                       // VirtDocID nobody started
    PutLE32(payload.data() + 4, command == cmdJobControl ? uint32_t(JobControl_Pause) : 1u);   // command, or total pages
    uint8_t header[kNetPacketHeaderSize];
    NET_PACKET_HEADER h{};
    h.Command = command;
    h.DataSize = uint32_t(payload.size());
    EncodeHeader(h, header);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < kBurst; ++i) {
        bytes.insert(bytes.end(), header, header + sizeof header);
        bytes.insert(bytes.end(), payload.begin(), payload.end());
    }
    return bytes;
}

void BM_ReceiveSmallMessages(benchmark::State& state)
{
    const auto command = uint32_t(state.range(0));
    static CountingLogger* logger = new CountingLogger;
    g_pQxLogger.store(logger);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::runtime_error("socketpair");
    CourierdeskLinks links;
    links.api = SocketTable();
    links.availablePrinters = [](std::vector<std::shared_ptr<IPrinterInfoSource>>&) { return false; };
    links.defaultPrinterName = [](std::string&) { return false; };
    // The links go with the client, at the end of its destructor: a token in them tells when it is gone.
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> clientGone = token;
    links.closeConnection = [token = std::move(token)](VT_HANDLE) {};
    auto client = std::make_shared<CCourierdeskClient>(reinterpret_cast<VT_HANDLE>(intptr_t(fds[0])), nullptr, nullptr, 0x77,
                                                       std::move(links));
    client->Run(client);
    // The client's answers (none are expected) are read and dropped.
    std::thread drain([fd = fds[1]] {
        char buf[4096];
        while (recv(fd, buf, sizeof buf, 0) > 0) {
        }
    });
    const std::vector<uint8_t> burst = Burst(command);
    static uint64_t counted = 0;
    double cpu = 0;
    for (auto _ : state) {
        const double before = ProcessCpuNs();
        for (size_t at = 0; at < burst.size();) {
            const ssize_t n = send(fds[1], burst.data() + at, burst.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                throw std::runtime_error("send");
            at += size_t(n);
        }
        counted += kBurst;
        if (!logger->WaitFor(counted))
            throw std::runtime_error("messages not handled");
        cpu += ProcessCpuNs() - before;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBurst);
    state.counters["cpu_per_msg"] = cpu / double(state.iterations() * kBurst);
    // The owner closes the connection before it lets the client go; whichever of its threads or this
    // one lets it go last joins the others. Its descriptors are closed once it is gone.
    shutdown(fds[1], SHUT_RDWR);
    shutdown(fds[0], SHUT_RDWR);
    client.reset();
    while (!clientGone.expired())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    drain.join();
    close(fds[0]);
    close(fds[1]);
}

BENCHMARK(BM_ReceiveSmallMessages)->ArgName("command")->Arg(cmdEndDocument)->Arg(cmdJobControl)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
