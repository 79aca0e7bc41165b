#include "ConnectionHandshake.h"

#include <cinttypes>
#include <cstring>
#include <exception>
#include <vector>

#include "IqxException.h"
#include "QxLogger.h"
#include "platform/LastError.h"

using iqxlib::CancellationToken;
using iqxlib::TaskOutcome;

#define HANDLE_FMT "0x%016" PRIXPTR

namespace {

uintptr_t H(const void* p) { return reinterpret_cast<uintptr_t>(p); }

constexpr const char* kTaskFunction = "CClientEngine::StartInitConnection::<lambda_1>::operator ()";

void PutU32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t GetU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A 9-byte header {Command, Status, DataSize}.
void PutHeader(uint8_t* p, uint32_t command, uint8_t status, uint32_t dataSize)
{
    PutU32(p, command);
    p[4] = status;
    PutU32(p + 5, dataSize);
}

// Valid UTF-8 is copied; each byte that starts no valid sequence becomes U+FFFD.
std::string SanitizeUtf8(const char* text, size_t length)
{
    std::string out;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        unsigned char c = s[i];
        size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
        bool ok = n != 0 && i + n <= length;
        for (size_t k = 1; ok && k < n; ++k)
            ok = (s[i + k] & 0xC0) == 0x80;
        if (ok && n == 3)
            ok = !(c == 0xE0 && s[i + 1] < 0xA0) && !(c == 0xED && s[i + 1] >= 0xA0);  // overlong, surrogates
        if (ok && n == 4)
            ok = !(c == 0xF0 && s[i + 1] < 0x90) && !(c == 0xF4 && s[i + 1] >= 0x90);  // overlong, past U+10FFFF
        if (ok) {
            out.append(text + i, n);
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

}  // namespace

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
    std::memset(out, 0, kHeaderSize + sizeof(NET_NEGOTIATE_INFO));
    PutHeader(out, 0, 0, sizeof(NET_NEGOTIATE_INFO));
    uint8_t* body = out + kHeaderSize;
    PutU32(body + offsetof(NET_NEGOTIATE_INFO, ProtocolVersion), kProtocolVersion);
    std::memcpy(body + offsetof(NET_NEGOTIATE_INFO, VersionText), kVersionText, std::strlen(kVersionText));
    PutU32(body + offsetof(NET_NEGOTIATE_INFO, CapabilityFlags), kClientFlags);
}

Verdict Evaluate(const NET_NEGOTIATE_INFO& peer)
{
    if (peer.ProtocolVersion != kProtocolVersion)
        return {5, 0};
    return {0, kClientFlags & peer.CapabilityFlags};
}

std::string PeerVersionText(const NET_NEGOTIATE_INFO& peer)
{
    const void* nul = std::memchr(peer.VersionText, 0, sizeof peer.VersionText);
    size_t length = nul ? static_cast<const char*>(nul) - peer.VersionText : sizeof peer.VersionText;
    return SanitizeUtf8(peer.VersionText, length);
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

    uint8_t header[kHeaderSize] = {};
    count = kHeaderSize;
    if (!api.VtReadData(c, header, &count, VT_INFINITE)) {
        IQxLogger::Printf(g_pQxLogger, 0, "%s(164)[Session: %s] Error reading packet header", kTaskName, g);
        return 8;
    }
    if (count < kHeaderSize) {
        IQxLogger::Printf(g_pQxLogger, 0,
                          "%s(171)[Session: %s] protocol error (packet header invalid size) [Wks(%d bytes) != Srv(%d bytes)].",
                          kTaskName, g, int(kHeaderSize), int(count));
        return 1;
    }
    const uint32_t dataSize = GetU32(header + 5);
    if (dataSize != sizeof(NET_NEGOTIATE_INFO)) {
        IQxLogger::Printf(
            g_pQxLogger, 0,
            "%s(177)[Session: %s] protocol error (negotiation packet invalid size) [Wks(%d bytes) != Srv(%d bytes)].",
            kTaskName, g, int(sizeof(NET_NEGOTIATE_INFO)), int(dataSize));
        return 1;
    }

    uint8_t raw[sizeof(NET_NEGOTIATE_INFO)] = {};
    count = sizeof raw;
    if (!api.VtReadData(c, raw, &count, VT_INFINITE)) {
        IQxLogger::Printf(g_pQxLogger, 0, "%s(186)[Session: %s] Error reading negotiation packet", kTaskName, g);
        return 8;
    }
    if (count < sizeof raw) {
        IQxLogger::Printf(
            g_pQxLogger, 0,
            "%s(194)[Session: %s] protocol error (negotiation packet invalid size) [Wks(%d bytes) != Srv(%d bytes)].",
            kTaskName, g, int(sizeof raw), int(count));
        return 1;
    }
    NET_NEGOTIATE_INFO peer{};
    peer.ProtocolVersion = GetU32(raw + offsetof(NET_NEGOTIATE_INFO, ProtocolVersion));
    std::memcpy(peer.VersionText, raw + offsetof(NET_NEGOTIATE_INFO, VersionText), sizeof peer.VersionText);
    peer.CapabilityFlags = GetU32(raw + offsetof(NET_NEGOTIATE_INFO, CapabilityFlags));

    const Verdict verdict = Evaluate(peer);
    uint32_t s = verdict.status;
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

    std::memset(header, 0, sizeof header);
    count = kHeaderSize;
    if (!api.VtReadData(c, header, &count, VT_INFINITE)) {
        IQxLogger::Printf(g_pQxLogger, 0, "%s(269)[Session: %s] Error reading remote negotiation status", kTaskName, g);
        return 8;
    }
    if (count < kHeaderSize) {
        IQxLogger::Printf(g_pQxLogger, 0,
                          "%s(275)[Session: %s] protocol error (packet header invalid size) [Wks(%d bytes) != Srv(%d bytes)].",
                          kTaskName, g, int(kHeaderSize), int(count));
        return 1;
    }
    s = header[4];
    if (s == 0)
        *flags = verdict.flags;
    return s;
}

}  // namespace Handshake

CConnectionHandshake::CConnectionHandshake(const VantlerApi* api, Links links) : m_api(api), m_links(std::move(links))
{
}

CConnectionHandshake::~CConnectionHandshake()
{
    m_cleanup.Wait();
    WaitNegotiations();
    // Handshakes that ended meanwhile scheduled their clean-up after the first wait.
    m_cleanup.Wait();
}

bool CConnectionHandshake::StartInitConnection(const char* guidText, VT_HANDLE c)
{
    try {
        iqxlib::CancellationSource source;
        std::lock_guard lock(m_handshakeLock);
        if (auto it = m_contexts.find(H(c)); it != m_contexts.end()) {
            IQxLogger::Printf(g_pQxLogger, 3,
                              "CClientEngine::StartInitConnection: (118)[Session: %s] Found negotiation context for connecting "
                              "to the handle: " HANDLE_FMT ". Start waiting for the completion of the negotiation task...",
                              guidText, H(c));
            uint32_t status = 0;
            TaskWaitStatus wait = WaitNegotiationTask(it->second, true, &status);
            if (wait == Task_Completed)
                IQxLogger::Printf(g_pQxLogger, 3,
                                  "CClientEngine::StartInitConnection: (130)[Session: %s] hConn: " HANDLE_FMT
                                  " Previous negotiation task result: %s (%d)",
                                  guidText, H(c), GetNetCommandStatusName(status), int(status));
            else
                IQxLogger::Printf(g_pQxLogger, 0,
                                  "CClientEngine::StartInitConnection: (125)[Session: %s] hConn: " HANDLE_FMT
                                  " Previous negotiation task status: %s (%d)",
                                  guidText, H(c), GetTaskWaitStatusName(wait), int(wait));
            m_contexts.erase(it);
        }
        std::string guid = guidText;
        auto token = source.GetToken();
        auto task = iqxlib::Task<uint32_t>::Run(
            [this, guid, c](const CancellationToken& t) { return RunTask(guid, c, t); }, token);
        m_contexts.insert_or_assign(H(c), NegotiationContext{std::move(task), std::move(source)});
        return true;
    } catch (const std::exception& e) {
        IQxLogger::Printf(g_pQxLogger, 0,
                          "CClientEngine::StartInitConnection: (350)[Session: %s] Conn:" HANDLE_FMT
                          ". Exception => descr: \"%s\"",
                          guidText, H(c), e.what());
        return false;
    }
}

uint32_t CConnectionHandshake::RunTask(const std::string& guid, VT_HANDLE c, const CancellationToken& token)
{
    uint32_t flags = 0;
    uint32_t s = Handshake::Negotiate(*m_api, guid, c, &flags);
    if (s == 0) {
        // The canceller (CloseInitConnection) cleans up after a cancelled handshake.
        if (token.IsCanceled())
            iqxlib::CancelCurrentTask();
        try {
            if (m_links.createClient)
                m_links.createClient(guid, c, flags);
        } catch (...) {
            iqxlib::LogCaughtException(kTaskFunction, 316, 323);
        }
    }
    IQxLogger::Printf(g_pQxLogger, 3,
                      "%s(327)[Session: %s] Finish negotiation for connection with handle: " HANDLE_FMT ". Status = %s(%d)",
                      Handshake::kTaskName, guid.c_str(), H(c), GetNetCommandStatusName(s), int(s));
    auto cleanup = [this, guid, s, c] {
        if (s != 0 && m_links.closeChannelConnection)
            m_links.closeChannelConnection(c);
        CloseInitConnection(guid.c_str(), c, false);
    };
    if (!m_cleanup.Run(cleanup)) {
        // No thread for it: close what must be closed now; the context goes with the next
        // handshake on this handle or at shut-down.
        if (s != 0 && m_links.closeChannelConnection)
            m_links.closeChannelConnection(c);
    }
    return s;
}

void CConnectionHandshake::CloseInitConnection(const char* guidText, VT_HANDLE c, bool cancel)
{
    IQxLogger::Printf(g_pQxLogger, 3,
                      "CClientEngine::CloseInitConnection: (397)[Session: %s] begin for hConn = " HANDLE_FMT ", Cancel = %s...",
                      guidText, H(c), cancel ? "TRUE" : "FALSE");
    NegotiationContext context;
    {
        std::lock_guard lock(m_handshakeLock);
        auto it = m_contexts.find(H(c));
        if (it == m_contexts.end()) {
            IQxLogger::Printf(g_pQxLogger, 4,
                              "CClientEngine::CloseInitConnection: (404)[Session: %s] hConn = " HANDLE_FMT
                              ". Negotiation task not found.",
                              guidText, H(c));
            return;
        }
        context = std::move(it->second);
        m_contexts.erase(it);
    }
    IQxLogger::Printf(g_pQxLogger, 3,
                      "CClientEngine::CloseInitConnection: (411)[Session: %s] Start waiting for the completion of the "
                      "negotiation task: hConn = " HANDLE_FMT "...",
                      guidText, H(c));
    uint32_t status = 0;
    TaskWaitStatus wait = WaitNegotiationTask(context, cancel, &status);
    if (wait == Task_Completed)
        IQxLogger::Printf(g_pQxLogger, 3,
                          "CClientEngine::CloseInitConnection: (421)[Session: %s] hConn: " HANDLE_FMT
                          ". Negotiation task result: %s (%d)",
                          guidText, H(c), GetNetCommandStatusName(status), int(status));
    else
        IQxLogger::Printf(g_pQxLogger, 0,
                          "CClientEngine::CloseInitConnection: (416)[Session: %s] hConn: " HANDLE_FMT
                          ". Negotiation task status: %s (%d)",
                          guidText, H(c), GetTaskWaitStatusName(wait), int(wait));
    IQxLogger::Printf(g_pQxLogger, 3,
                      "CClientEngine::CloseInitConnection: (425)[Session: %s]  hConn = " HANDLE_FMT
                      ". Negotiation task canceled.",
                      guidText, H(c));
}

TaskWaitStatus CConnectionHandshake::WaitNegotiationTask(NegotiationContext& context, bool cancel, uint32_t* status)
{
    if (!context.task.IsAssigned())
        return Task_NotAssigned;
    if (cancel && !context.source.IsCanceled())
        context.source.Cancel();
    switch (context.task.Wait()) {
    case TaskOutcome::Completed:
        if (status)
            *status = context.task.Get().value_or(1);
        return Task_Completed;
    case TaskOutcome::Canceled:
        return Task_Canceled;
    case TaskOutcome::Running:
        return Task_NotComplete;
    case TaskOutcome::Error:
        break;
    }
    return Task_ErrorStatus;
}

void CConnectionHandshake::WaitNegotiations()
{
    std::lock_guard lock(m_handshakeLock);
    if (!m_contexts.empty())
        IQxLogger::Printf(g_pQxLogger, 3,
                          "CClientEngine::~CClientEngine: (58)Start waiting for the completion of the negotiation tasks: %d...",
                          int(m_contexts.size()));
    for (auto it = m_contexts.begin(); it != m_contexts.end(); it = m_contexts.erase(it)) {
        IQxLogger::Printf(g_pQxLogger, 3, "CClientEngine::~CClientEngine: (65)Wait for negotiation task: hConn = " HANDLE_FMT,
                          it->first);
        uint32_t status = 0;
        WaitNegotiationTask(it->second, true, &status);
    }
}

size_t CConnectionHandshake::ContextCount()
{
    std::lock_guard lock(m_handshakeLock);
    return m_contexts.size();
}
