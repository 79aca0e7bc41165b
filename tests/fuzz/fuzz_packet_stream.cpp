// A protocol client reading a whole stream from the server after the handshake: headers and
// payloads split, every command dispatched, answers built from two printers.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "CourierdeskClient.h"
#include "fuzz_logger.h"
#include "memory_channel.h"

namespace {

struct Printer : IPrinterInfoSource {
    uint32_t id;
    std::string name;
    Printer(uint32_t i, std::string n) : id(i), name(std::move(n)) {}
    uint32_t PrinterId() override { return id; }
    std::string PrinterName() override { return name; }
    uint32_t ColorPrint() override { return 1; }
    uint32_t HasPhysicalOffset() override { return 1; }
    bool GetPapersInfo(std::vector<PAPER_RECORD>& papers, DEFAULT_OFFSETS& offsets) override
    {
        papers.assign(2, PAPER_RECORD{});
        papers[0].FormName[0] = u'A';
        offsets = {0.5f, 0.5f, 0.25f, 0.25f};
        return true;
    }
};

// The process's threads, as the kernel lists them.
size_t Threads()
{
    std::error_code ec;
    size_t n = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec))
        ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InstallFuzzLogger();
    memory_channel::Reset(data, size);
    CourierdeskLinks links;
    links.api = memory_channel::Table();
    links.availablePrinters = [](std::vector<std::shared_ptr<IPrinterInfoSource>>& out) {
        out = {std::make_shared<Printer>(1, "Sala 1"), std::make_shared<Printer>(2, "Impressora \xc3\xa9")};
        return true;
    };
    links.defaultPrinterName = [](std::string& name) {
        name = "Sala 1";
        return true;
    };
    // The client's threads hold it while they handle a message, so the last reference may go on one
    // of them, after this function has let go of its own: the input must outlive the client. The
    // links go with the client, at the end of its destructor, once it has joined every thread but
    // the one it runs on, which returns at once; a token in them tells when that is.
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> clientGone = token;
    links.closeConnection = [token = std::move(token)](VT_HANDLE) {};
    links.maxDataSize = 1u << 20;
    const size_t threadsBefore = Threads();
    const uint32_t flags = size > 0 && (data[0] & 1) ? 0x77 : 0;
    auto client =
        std::make_shared<CCourierdeskClient>(reinterpret_cast<VT_HANDLE>(1), nullptr, nullptr, flags, std::move(links));
    client->Run(client);
    // The read thread ends when the stream does; whichever thread lets the client go last joins the others.
    client.reset();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!clientGone.expired()) {
        if (std::chrono::steady_clock::now() > until)
            __builtin_trap();   // a client that never ends: its threads would read the input after it is freed
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // The thread that ran the destructor is still on its way out, its thread state not yet freed: a leak
    // check made now finds that state held by no live thread. Wait until the kernel has let it go.
    while (Threads() > threadsBefore) {
        if (std::chrono::steady_clock::now() > until)
            __builtin_trap();   // a thread of the client that never ends
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return 0;
}
