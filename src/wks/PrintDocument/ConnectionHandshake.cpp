/*
 * Runs the workstation side of the connection negotiation and turns it into the engine's handshake
 * function. Negotiate sends a hello: a header plus NET_NEGOTIATE_INFO carrying the protocol
 * version, version text and capability flags. It then reads the server's header and negotiation
 * body, judges the version with Evaluate, sends back a header whose status byte is the verdict,
 * and on acceptance reads the server's final status. MakeHandshake wraps Negotiate with a
 * cancellation check and the creation of the connection's protocol client; ProgramHandshake fills
 * it with the global manager's network API and a CCourierdeskClient factory.
 */
#include "ConnectionHandshake.h"
#include "HandshakeTask.h"

#include <cinttypes>
#include <cstring>
#include <exception>
#include <vector>

#include "CourierdeskClient.h"
#include "GlobalManager.h"
#include "IqxException.h"
#include "NetProtocol.h"
#include "NetworkEngine.h"
#include "QxLogger.h"
#include "Utf.h"

#define HANDLE_FMT "0x%016" PRIXPTR

namespace {

// Pointer as an integer, for the HANDLE_FMT field.
uintptr_t H(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Function name that LogCaughtException records for exceptions thrown by the client factory.
constexpr const char* kTaskFunction = "CClientEngine::StartInitConnection::<lambda_1>::operator ()";

using PrintHelper::NetProtocol::GetLE32;
using PrintHelper::NetProtocol::PutLE32;

void PutHeader(uint8_t* p, uint32_t command, uint8_t status, uint32_t dataSize)
{
    PrintHelper::NetProtocol::EncodeHeader(NET_PACKET_HEADER{command, status, dataSize}, p);
}

// One read of all n bytes: 0 when they came, 8 when the read failed, 1 when fewer came (each logged
// with its own line; `what` names the record in the short-read line).
uint32_t ReadAll(const VantlerApi& api, VT_HANDLE c, uint8_t* buf, uint32_t n, const char* g, int failLine,
                 const char* failText, int shortLine, const char* what)
{
    // count goes in as the number of bytes wanted and comes back as the number read. The buffer is
    // zeroed first, so a short read leaves zeros behind. Example: asking for 16 bytes and getting
    // 10 logs Wks(16 bytes) != Srv(10 bytes) and returns 1.
    std::memset(buf, 0, n);
    uint32_t count = n;
    if (!api.VtReadData(c, buf, &count, VT_INFINITE)) {
        IQxLogger::Printf(g_pQxLogger, 0, "%s(%d)[Session: %s] %s", Handshake::kTaskName, failLine, g, failText);
        return netError_IoVantlerClose;
    }
    if (count < n) {
        IQxLogger::Printf(g_pQxLogger, 0, "%s(%d)[Session: %s] protocol error (%s invalid size) [Wks(%d bytes) != Srv(%d bytes)].",
                          Handshake::kTaskName, shortLine, g, what, int(n), int(count));
        return netError_Fail;
    }
    return netError_Success;
}

}  // namespace

// Names for the log lines; a value with no case, 3 among them, comes out as Unknown.
const char* GetNetCommandStatusName(uint32_t status)
{
    switch (status) {
    case 0: return "netError_Success";
    case 1: return "netError_Fail";
    case 2: return "netError_InvalidCommand";
    case 4: return "netError_InvalidOptions";
    case 5: return "netError_IncompatibleVersion";
    case 6: return "netError_PrinterNotFound";
    case 7: return "netError_JobNotFound";
    case 8: return "netError_IoVantlerClose";
    case 9: return "netError_PrinterSettings";
    default: return "Unknown";
    }
}

const char* GetTaskWaitStatusName(uint32_t status)
{
    switch (status) {
    case Task_Completed: return "Task_Completed";
    case Task_NotComplete: return "Task_NotComplete";
    case Task_Canceled: return "Task_Canceled";
    case Task_NotAssigned: return "Task_NotAssigned";
    case Task_ErrorStatus: return "Task_ErrorStatus";
    default: return "Unknown";
    }
}

namespace Handshake {

void BuildClientHello(uint8_t out[kHeaderSize + sizeof(NET_NEGOTIATE_INFO)])
{
    // Zeroing first keeps padding and the unused tail of VersionText at zero. kVersionText is
    // copied without its terminator; when it is shorter than the field, the zero fill ends it.
    // Fields are written little-endian at their struct offsets, behind a header with command 0,
    // status 0 and the body size.
    std::memset(out, 0, kHeaderSize + sizeof(NET_NEGOTIATE_INFO));
    PutHeader(out, 0, 0, sizeof(NET_NEGOTIATE_INFO));
    uint8_t* body = out + kHeaderSize;
    PutLE32(body + offsetof(NET_NEGOTIATE_INFO, ProtocolVersion), kProtocolVersion);
    std::memcpy(body + offsetof(NET_NEGOTIATE_INFO, VersionText), kVersionText, std::strlen(kVersionText));
    PutLE32(body + offsetof(NET_NEGOTIATE_INFO, CapabilityFlags), kClientFlags);
}

// A protocol version that differs gives status 5 (netError_IncompatibleVersion) and no flags.
// Otherwise the agreed flags are the bits both sides set; e.g. client 0x5 and peer 0x6 agree on
// 0x4.
Verdict Evaluate(const NET_NEGOTIATE_INFO& peer)
{
    if (peer.ProtocolVersion != kProtocolVersion)
        return {5, 0};
    return {0, kClientFlags & peer.CapabilityFlags};
}

// Ends the text at its first NUL, or at the field's end when the peer sent none, so an
// unterminated field is not read past. Control characters are escaped before the text reaches a
// log line.
std::string PeerVersionText(const NET_NEGOTIATE_INFO& peer)
{
    const void* nul = std::memchr(peer.VersionText, 0, sizeof peer.VersionText);
    size_t length = nul ? static_cast<const char*>(nul) - peer.VersionText : sizeof peer.VersionText;
    return Utf::EscapeControls(std::string_view(peer.VersionText, length));
}

// A body shorter than the structure is refused; bytes after it are ignored. Numbers are read
// little-endian at their struct offsets.
bool DecodeNegotiateInfo(std::span<const uint8_t> body, NET_NEGOTIATE_INFO& out) noexcept
{
    if (body.size() < sizeof(NET_NEGOTIATE_INFO))
        return false;
    out.ProtocolVersion = GetLE32(body.data() + offsetof(NET_NEGOTIATE_INFO, ProtocolVersion));
    std::memcpy(out.VersionText, body.data() + offsetof(NET_NEGOTIATE_INFO, VersionText), sizeof out.VersionText);
    out.CapabilityFlags = GetLE32(body.data() + offsetof(NET_NEGOTIATE_INFO, CapabilityFlags));
    return true;
}

uint32_t Negotiate(const VantlerApi& api, const std::string& guid, VT_HANDLE c, uint32_t* flags)
{
    const char* g = guid.c_str();
    *flags = 0;
    IQxLogger::Printf(g_pQxLogger, 3, "%s(150)[Session: %s] Starting negotiation for connection with handle: " HANDLE_FMT,
                      kTaskName, g, H(c));

    uint8_t hello[kHeaderSize + sizeof(NET_NEGOTIATE_INFO)];
    BuildClientHello(hello);
    uint32_t count = sizeof hello;
    if (!api.VtWriteData(c, hello, &count, 0)) {
        IQxLogger::Printf(g_pQxLogger, 0, "%s(155)[Session: %s] Error writing negotiation packet", kTaskName, g);
        return 8;
    }

    uint8_t header[kHeaderSize];
    if (uint32_t s = ReadAll(api, c, header, kHeaderSize, g, 164, "Error reading packet header", 171, "packet header"))
        return s;
    // The header's status byte sits at offset 4, as read below, and the 32-bit data size follows
    // at offset 5. Only a body of exactly the structure's size is accepted.
    const uint32_t dataSize = GetLE32(header + 5);
    if (dataSize != sizeof(NET_NEGOTIATE_INFO)) {
        IQxLogger::Printf(
            g_pQxLogger, 0,
            "%s(177)[Session: %s] protocol error (negotiation packet invalid size) [Wks(%d bytes) != Srv(%d bytes)].",
            kTaskName, g, int(sizeof(NET_NEGOTIATE_INFO)), int(dataSize));
        return 1;
    }

    uint8_t raw[sizeof(NET_NEGOTIATE_INFO)];
    if (uint32_t s = ReadAll(api, c, raw, sizeof raw, g, 186, "Error reading negotiation packet", 194, "negotiation packet"))
        return s;
    NET_NEGOTIATE_INFO peer{};
    // The result goes unchecked: raw is exactly the structure's size, which passes the size test.
    DecodeNegotiateInfo(raw, peer);

    const Verdict verdict = Evaluate(peer);
    uint32_t s = verdict.status;
    // An incompatible version is only logged here; the refusal is still sent to the server before
    // the status is returned.
    if (s != 0) {
        IQxLogger::Printf(g_pQxLogger, 0, "%s(203)[Session: %s] Incompatible version \"%s\" / 0x%08x and 0x%08x(required)",
                          kTaskName, g, PeerVersionText(peer).c_str(), peer.ProtocolVersion, kProtocolVersion);
    }

    uint8_t answer[kHeaderSize];
    PutHeader(answer, 0, uint8_t(s), 0);
    count = kHeaderSize;
    if (!api.VtWriteData(c, answer, &count, 0)) {
        IQxLogger::Printf(g_pQxLogger, 0, "%s(255)[Session: %s] Error writing negotiation answer: %s(%d)", kTaskName, g,
                          GetNetCommandStatusName(s), int(s));
        return 8;
    }
    if (s != 0)
        return s;

    // The header buffer is reused for the server's reply to the answer. Its status byte becomes
    // the result, and the agreed flags are handed out only when it is 0.
    if (uint32_t r = ReadAll(api, c, header, kHeaderSize, g, 269, "Error reading remote negotiation status", 275, "packet header"))
        return r;
    s = header[4];
    if (s == 0)
        *flags = verdict.flags;
    return s;
}

// Without an API getter, or when the getter yields no table, the handshake reports 8 without
// touching the connection. The cancellation check follows a successful negotiation only, so a
// failed one still returns its status and gets the engine's clean-up.
CClientEngine::HandshakeFunction MakeHandshake(std::function<const VantlerApi*()> api, ClientFactory factory)
{
    return [api = std::move(api), factory = std::move(factory)](CClientEngine& engine, const std::string& guid, VT_HANDLE c,
                                                              const iqxlib::CancellationToken& token) -> std::optional<uint32_t> {
        uint32_t flags = 0;
        const VantlerApi* table = api ? api() : nullptr;
        uint32_t s = table ? Negotiate(*table, guid, c, &flags) : uint32_t(netError_IoVantlerClose);
        if (s == netError_Success) {
            // The canceller (CloseInitConnection) cleans up after a cancelled handshake.
            if (token.IsCanceled())
                return std::nullopt;
            // Without a client nobody would read the connection: it fails like a refused handshake
            // and the clean-up closes it.
            bool added = false;
            // A factory that returns null or throws turns success into netError_Fail; the
            // exception is logged first.
            try {
                if (auto client = factory ? factory(guid, c, flags) : nullptr) {
                    engine.AddClient(c, std::move(client));
                    added = true;
                }
            } catch (...) {
                iqxlib::LogCaughtException(kTaskFunction, 316, 323);
            }
            if (!added)
                s = netError_Fail;
        }
        IQxLogger::Printf(g_pQxLogger, 3,
                          "%s(327)[Session: %s] Finish negotiation for connection with handle: " HANDLE_FMT ". Status = %s(%d)",
                          kTaskName, guid.c_str(), H(c), GetNetCommandStatusName(s), int(s));
        return s;
    };
}

CClientEngine::HandshakeFunction ProgramHandshake()
{
    // Looked up on every handshake, so a network engine missing at that moment yields
    // netError_IoVantlerClose for that connection only.
    auto api = [] () -> const VantlerApi* {
        CGlobalManager* gm = CGlobalManager::Instance();
        auto network = gm ? gm->GetNetworkEngine() : nullptr;
        return network ? network->Api() : nullptr;
    };
    auto factory = [](const std::string& guid, VT_HANDLE c, uint32_t flags) -> std::shared_ptr<IProtocolClient> {
        CGlobalManager* gm = CGlobalManager::Instance();
        CCourierdeskClient::Links links;
        links.requireDocumentEngines = true;
        // Without a global manager the client is built with null file storage and a null print
        // manager.
        auto client = std::make_shared<CCourierdeskClient>(c, gm ? gm->GetFileStorage() : nullptr,
                                                           gm ? gm->GetPrintManager() : nullptr, flags, links);
        // Run gets the client's own shared reference. A failed start is logged and answered with
        // null, which MakeHandshake turns into netError_Fail.
        if (!client->Run(client)) {
            IQxLogger::Printf(g_pQxLogger, 0,
                              "%s(310)[Session: %s, hConn: " HANDLE_FMT "]: Error initialize instance <CCourierdeskClient: 0x%x>",
                              kTaskName, guid.c_str(), H(c), unsigned(H(client.get())));
            return nullptr;
        }
        return client;
    };
    return MakeHandshake(api, factory);
}

}  // namespace Handshake

