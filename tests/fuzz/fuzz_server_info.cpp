// The server information record as the protocol client takes it, and its log line.
#include <cstdint>
#include <memory>
#include <vector>

#include "CourierdeskClient.h"
#include "fuzz_logger.h"
#include "memory_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InstallFuzzLogger();
    // One client for the process; its read thread is never started.
    static CCourierdeskClient* client = [] {
        CourierdeskLinks links;
        links.api = memory_channel::Table();
        links.availablePrinters = [](auto&) { return false; };
        links.defaultPrinterName = [](std::string&) { return false; };
        links.closeConnection = [](VT_HANDLE) {};
        return new CCourierdeskClient(reinterpret_cast<VT_HANDLE>(1), nullptr, nullptr, 0x77, links);
    }();
    if (size < 1)
        return 0;
    ReceivedPacket packet;
    packet.Command = 9;
    packet.Status = data[0] & 1 ? data[0] : 0;
    packet.Data = ReceivedPayload::Of(std::span<const uint8_t>(data + 1, size - 1));
    packet.DataSize = uint32_t(size - 1);
    client->OnServerInfo(packet);
    (void)client->ToString().size();
    return 0;
}
