/*
 * Connects the channel library's session notifications to the client engine. Run initializes the
 * library and registers static callbacks for user connect and disconnect. Each connect opens a
 * listening handle on the print port for that session. m_sessions keys that handle's integer value
 * to the session record, its GUID text and the set of connections accepted on it. Accepted
 * connections are handed to the client engine for its handshake, and a listener that breaks moves
 * its live connections to m_orphaned until they close or the session ends. The static callbacks
 * reach the engine through a mutex-guarded environment that SetEnvironment can replace;
 * m_sessionLock guards both containers.
 */
#include "NetworkEngine.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ClientEngine.h"
#include "ExitSignal.h"
#include "GlobalManager.h"
#include "IqxException.h"
#include "QxLogger.h"
#include "Utf.h"
#include "platform/LastError.h"

using iqxlib::CIqxException;

namespace {

// Handles print as the vendor's log did with %p.
#define HANDLE_FMT "0x%016" PRIXPTR

// Turns a handle or pointer into the integer used both as the key of m_sessions and of the
// connection sets and as the HANDLE_FMT argument, which prints it as 16 zero-padded uppercase hex
// digits; ToHandle turns the key back into a handle.
uintptr_t H(const void* p) { return reinterpret_cast<uintptr_t>(p); }
VT_HANDLE ToHandle(uintptr_t h) { return reinterpret_cast<VT_HANDLE>(h); }

// The program's wiring: the global manager's accessors and the process's exit event.
CNetworkEngine::Environment ProgramEnvironment()
{
    // Each accessor asks CGlobalManager::Instance() again on every call, so a missing manager
    // yields a null engine rather than a pointer kept from an earlier call.
    CNetworkEngine::Environment env;
    env.networkEngine = [] {
        CGlobalManager* gm = CGlobalManager::Instance();
        return gm != nullptr ? gm->GetNetworkEngine() : nullptr;
    };
    env.clientEngine = []() -> std::shared_ptr<IConnectionReceiver> {
        CGlobalManager* gm = CGlobalManager::Instance();
        return gm != nullptr ? gm->GetClientEngine() : nullptr;
    };
    env.exitSignaled = [] { return IsExitEventSignaled(); };
    return env;
}

std::mutex g_environmentLock;
// Holds the program wiring from static initialization on; SetEnvironment replaces it under
// g_environmentLock.
CNetworkEngine::Environment g_environment = ProgramEnvironment();

// Returns a copy, so the lock is held only while copying and the accessor itself runs unlocked; a
// SetEnvironment during a call leaves that call's copy unchanged.
CNetworkEngine::Environment CurrentEnvironment()
{
    std::lock_guard lock(g_environmentLock);
    return g_environment;
}

std::shared_ptr<CNetworkEngine> TakeEngine()
{
    auto env = CurrentEnvironment();
    // An empty accessor gives a null engine, so callbacks that arrive with no engine wired only
    // log that the instance was not found.
    return env.networkEngine ? env.networkEngine() : nullptr;
}

std::shared_ptr<IConnectionReceiver> TakeClientEngine()
{
    auto env = CurrentEnvironment();
    return env.clientEngine ? env.clientEngine() : nullptr;
}

bool ExitSignaled()
{
    auto env = CurrentEnvironment();
    // A missing exitSignaled accessor counts as not signaled.
    return env.exitSignaled && env.exitSignaled();
}

// A fixed UTF-16 field of the session record as UTF-8, up to its terminator or its end; broken
// surrogates become U+FFFD.
std::string FieldText(const void* field, size_t units)
{
    return Utf::EscapeControls(Utf::Utf16ToUtf8Lossy(Utf::FieldCopy(field, units)));
}

}  // namespace

// Replaces all three accessors at once; every later TakeEngine, TakeClientEngine and ExitSignaled
// call, including those made by callbacks on library threads, uses the new wiring.
void CNetworkEngine::SetEnvironment(Environment environment)
{
    std::lock_guard lock(g_environmentLock);
    g_environment = std::move(environment);
}

CNetworkEngine::CNetworkEngine()
{
    IQxLogger::Printf(g_pQxLogger, 3, "CNetworkEngine::CNetworkEngine: (30)Loading vantler api...");
    std::string detail;
    // On failure the loader's detail text is logged here, and Load then throws.
    const VantlerApi* api = ChannelLibrary::Load(ChannelLibrary::DefaultPath(), &detail);
    if (!api)
        IQxLogger::Printf(g_pQxLogger, 3, "CNetworkEngine::CNetworkEngine: (34)%s", detail.c_str());
    Load(api);
}

CNetworkEngine::CNetworkEngine(const VantlerApi* api)
{
    IQxLogger::Printf(g_pQxLogger, 3, "CNetworkEngine::CNetworkEngine: (30)Loading vantler api...");
    // With no table given, errno is set to ENOENT before Load reads iqxlib::GetLastError for the
    // exception's code.
    if (!api)
        errno = ENOENT;
    Load(api);
}

// A null table throws CIqxException carrying the last-error value, so construction fails and no
// engine exists without a table. Apart from Stop, the methods below call through m_api without
// checking it for null.
void CNetworkEngine::Load(const VantlerApi* api)
{
    if (!api) {
        const uint32_t error = static_cast<uint32_t>(iqxlib::GetLastError());
        IQxLogger::Printf(g_pQxLogger, 0, "CNetworkEngine::CNetworkEngine: (34)Error while loading vantler API. GLE=%u",
                          error);
        throw CIqxException(error, "NetworkEngine.cpp", 35, "");
    }
    m_api = api;
    IQxLogger::Printf(g_pQxLogger, 2, "CNetworkEngine::CNetworkEngine: (37)Vantler API library loaded.");
}

CNetworkEngine::~CNetworkEngine()
{
    IQxLogger::Printf(g_pQxLogger, 3, "CNetworkEngine::~CNetworkEngine: (42)[~] destructor start...");
    // Stop runs before the table is dropped, so VtCleanUp can still be reached through m_api.
    Stop();
    IQxLogger::Printf(g_pQxLogger, 3, "CNetworkEngine::~CNetworkEngine: (46)Unload Vantler API...");
    // Only this engine lets go of the table: the library stays mapped and its table valid for the
    // life of the process, because protocol clients and handshakes may still be inside it, and
    // this destructor may itself run on one of the library's threads.
    m_api = nullptr;
    IQxLogger::Printf(g_pQxLogger, 2, "CNetworkEngine::~CNetworkEngine: (48)Vantler API unloaded...");
    IQxLogger::Printf(g_pQxLogger, 3, "CNetworkEngine::~CNetworkEngine: (50)[~] destructor end.");
}

// Returns m_running: 1 when the engine was already running or has just started, 0 when exit is
// signaled or VtInit fails.
int CNetworkEngine::Run()
{
    IQxLogger::Printf(g_pQxLogger, 3, "CNetworkEngine::Run: (55)begin...");
    if (m_running.load() == 1) {
        IQxLogger::Printf(g_pQxLogger, 1, "CNetworkEngine::Run: (59)Network engine already running. End.");
        return 1;
    }
    // Checked before VtInit, so a process that is already shutting down never initializes the
    // library.
    if (ExitSignaled()) {
        IQxLogger::Printf(g_pQxLogger, 1,
                          "CNetworkEngine::Run: (65)Application terminates: skip Vantler initialization. End");
        return 0;
    }
    IQxLogger::Printf(g_pQxLogger, 3, "CNetworkEngine::Run: (71)Initializing vantler api...");
    // A nonzero result is the failure code, which is logged as LastError.
    const uint32_t result = m_api->VtInit();
    if (result != 0) {
        IQxLogger::Printf(g_pQxLogger, 0, "CNetworkEngine::Run: (75)Error while initializing vantler API. LastError=%u",
                          result);
    } else {
        IQxLogger::Printf(g_pQxLogger, 2, "CNetworkEngine::Run: (78)Vantler API initialized");
        IQxLogger::Printf(g_pQxLogger, 3, "CNetworkEngine::Run: (80)Register Vantler session event notifications...");
        // Both registrations pass a null context, because the static handlers find the engine
        // through the environment. Their results are not checked; only GetLastError is logged.
        m_api->VtRegisterEventNotification(VT_USER_CONNECT, &CNetworkEngine::On_VT_USER_CONNECT, nullptr);
        IQxLogger::Printf(g_pQxLogger, 2,
                          "CNetworkEngine::Run: (86)Register Vantler session event notifications...USER_CONNECT (err: %d)",
                          iqxlib::GetLastError());
        m_api->VtRegisterEventNotification(VT_USER_DISCONNECT, &CNetworkEngine::On_VT_USER_DISCONNECT, nullptr);
        IQxLogger::Printf(
            g_pQxLogger, 2,
            "CNetworkEngine::Run: (91)Register Vantler session event notifications...USER_DISCONNECT (err: %d)",
            iqxlib::GetLastError());
        // A failure to start notifications is logged but still lets m_running become 1.
        if (!m_api->VtStartNotification())
            IQxLogger::Printf(g_pQxLogger, 1,
                              "CNetworkEngine::Run: (95)Unable to start Vantler notification. Err = %u; Skip error. Will "
                              "continue notification later.",
                              static_cast<uint32_t>(iqxlib::GetLastError()));
        m_running.store(1);
    }
    // Reached with 0 only when VtInit failed; Stop then finds m_running already 0, skips VtCleanUp
    // and only logs.
    if (m_running.load() == 0) {
        IQxLogger::Printf(g_pQxLogger, 2, "CNetworkEngine::Run: (105)Error while starting some operations.");
        Stop();
    }
    IQxLogger::Printf(g_pQxLogger, 3, "CNetworkEngine::Run: (108)End.");
    return m_running.load();
}

void CNetworkEngine::Stop()
{
    IQxLogger::Printf(g_pQxLogger, 3, "CNetworkEngine::Stop: (114)begin...");
    // exchange: the destructor on a library thread and the start-up thread may both get here.
    if (m_running.exchange(0) != 0) {
        IQxLogger::Printf(g_pQxLogger, 3, "CNetworkEngine::Stop: (122)Cleanup Vantler...");
        if (m_api) {
            m_api->VtCleanUp();
            IQxLogger::Printf(g_pQxLogger, 2, "CNetworkEngine::Stop: (126)Vantler deinitialized.");
        }
    }
    IQxLogger::Printf(g_pQxLogger, 3, "CNetworkEngine::Stop: (132)End.");
}

// Reads the first 4 bytes as one little-endian word, the next two pairs as little-endian halves,
// and the last 8 bytes in order. For bytes 01 02 … 10 this gives
// "04030201-0605-0807-090a-0b0c0d0e0f10". The text is 36 characters, well inside the 64-byte
// buffer.
std::string CNetworkEngine::FormatGuid(const uint8_t g[16])
{
    char text[64];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  unsigned(g[0]) | unsigned(g[1]) << 8 | unsigned(g[2]) << 16 | unsigned(g[3]) << 24,
                  unsigned(g[4]) | unsigned(g[5]) << 8, unsigned(g[6]) | unsigned(g[7]) << 8, g[8], g[9], g[10], g[11],
                  g[12], g[13], g[14], g[15]);
    return text;
}

// Used only for log text: five events have names and every other value reads "Unknown".
const char* CNetworkEngine::EventName(uint32_t event)
{
    switch (event) {
    case VT_EVENT_CONNECTED:
        return "CONNECTED";
    case VT_EVENT_BROKENCONNECTION:
        return "BROKENCONNECTION";
    case VT_EVENT_INVALIDADRESS:
        return "INVALIDADRESS";
    case VT_EVENT_INVALIDPORT:
        return "INVALIDPORT";
    case VT_EVENT_CONNECTIONFAILED:
        return "CONNECTIONFAILED";
    default:
        return "Unknown";
    }
}

// Registered with a null context in Run; the engine is looked up through the environment, and
// without one the event is only logged.
void CNetworkEngine::On_VT_USER_CONNECT(void*, const VT_SESSION_INFO* session)
{
    if (!session) {
        IQxLogger::Printf(g_pQxLogger, 0, "CNetworkEngine::UserConnect: (148)Invalid parameter");
        return;
    }
    // The GUID text is built once and serves both as log text and as the address that UserConnect
    // resolves.
    const std::string guid = FormatGuid(session->SessionGuid);
    IQxLogger::Printf(g_pQxLogger, 2,
                      "CNetworkEngine::On_VT_USER_CONNECT: (271)VT notification: Session opened (GUID: %s): Id:%d, "
                      "Type:%u, %s/%s ]",
                      guid.c_str(), static_cast<int>(session->SessionId), session->Type,
                      FieldText(session->Domain, VT_DOMAIN_UNITS).c_str(),
                      FieldText(session->UserName, VT_USERNAME_UNITS).c_str());
    if (auto engine = TakeEngine())
        engine->UserConnect(session, guid.c_str());
    else
        IQxLogger::Printf(g_pQxLogger, 0,
                          "CNetworkEngine::On_VT_USER_CONNECT: (281)VT notification: Session opened (GUID: %s): "
                          "Instance <CNetworkEngine> not found",
                          guid.c_str());
}

// Returns true when a new listener was registered, or when listening failed but a listener for the
// same session GUID is already recorded.
bool CNetworkEngine::UserConnect(const VT_SESSION_INFO* session, const char* guidText)
{
    IQxLogger::Printf(g_pQxLogger, 3, "CNetworkEngine::UserConnect: (144)begin... Port: %d, Session: %s",
                      static_cast<int>(kPrintPort), guidText ? guidText : "");
    if (!session || !guidText) {
        IQxLogger::Printf(g_pQxLogger, 0, "CNetworkEngine::UserConnect: (148)Invalid parameter");
        return false;
    }
    bool result = false;
    // Widens each char to one UTF-16 unit, which is exact for the ASCII text FormatGuid produces.
    std::u16string wideGuid(guidText, guidText + std::strlen(guidText));
    void* parameter = nullptr;
    // Only the low byte of the result decides success.
    if (!(m_api->VtResolveAddressW(VT_ADDRESS_SESSION, wideGuid.c_str(), kPrintPort, &parameter) & 0xFF)) {
        IQxLogger::Printf(g_pQxLogger, 1, "CNetworkEngine::UserConnect: (155)VtResolveAddressW failed. Session: %d, GUID: %s",
                          static_cast<int>(session->SessionId), guidText);
        return false;
    }
    VT_HANDLE h = m_api->VtListenFromW(parameter);
    // Taken right after VtListenFromW, before VtFreeProtocolParameter can overwrite the last
    // error.
    const int listenError = iqxlib::GetLastError();
    m_api->VtFreeProtocolParameter(parameter);
    if (h) {
        IQxLogger::Printf(g_pQxLogger, 2,
                          "CNetworkEngine::UserConnect: (200)Listen connection opened GUID: %s, h = " HANDLE_FMT
                          ". Register connection events...",
                          guidText, H(h));
        {
            std::lock_guard lock(m_sessionLock);
            SessionEntry entry{};
            entry.session = *session;
            std::snprintf(entry.guidText, sizeof entry.guidText, "%s", guidText);
            // The entry is stored before the event callback is registered, so a CONNECTED event
            // that arrives at once already finds the GUID in OnConnected. insert_or_assign
            // replaces any entry left under a reused handle value.
            m_sessions.insert_or_assign(H(h), std::move(entry));
        }
        // The session id travels as the context of the listening handle's events.
        void* context = reinterpret_cast<void*>(static_cast<uintptr_t>(session->SessionId));
        // For a listening handle the context is the session id. OnBroken matches a listener by its
        // own handle, so here the context only shows up in logs.
        if (m_api->VtRegisterConnectionEventsCallback(h, kListenEvents, &CNetworkEngine::OnVTChannelEvents, context)) {
            IQxLogger::Printf(g_pQxLogger, 3,
                              "CNetworkEngine::UserConnect: (224)Session GUID: %s, h = " HANDLE_FMT
                              ". Register connection events success.",
                              guidText, H(h));
            result = true;
        } else {
            IQxLogger::Printf(g_pQxLogger, 0,
                              "CNetworkEngine::UserConnect: (211)Session GUID: %s, h = " HANDLE_FMT
                              ". Register connection events failed with err: %d",
                              guidText, H(h), iqxlib::GetLastError());
            // On failure the entry is removed and the handle closed, and the result stays false.
            std::lock_guard lock(m_sessionLock);
            m_sessions.erase(H(h));
            m_api->VtCloseConnection(h);
        }
    } else if (listenError == iqxlib::ERROR_NOT_SUPPORTED) {
        IQxLogger::Printf(g_pQxLogger, 3,
                          "CNetworkEngine::UserConnect: (253)GUID: %s. USER_CONNECT from Vantler session (%d) service, "
                          "ignored. Err: ERROR_NOT_SUPPORTED.",
                          guidText, static_cast<int>(session->SessionId));
    } else {
        // For any other failure, an entry already recorded for the same session GUID bytes counts
        // as success. Every such entry is logged with its listening handle.
        std::lock_guard lock(m_sessionLock);
        for (auto& [listen, entry] : m_sessions) {
            if (std::memcmp(entry.session.SessionGuid, session->SessionGuid, sizeof session->SessionGuid) != 0)
                continue;
            IQxLogger::Printf(g_pQxLogger, 1,
                              "CNetworkEngine::UserConnect: (239)Listen for session GUID: %s failure, err = %d. "
                              "Connection alreay exist. hConnection = " HANDLE_FMT,
                              guidText, listenError, listen);
            result = true;
        }
        if (!result)
            IQxLogger::Printf(g_pQxLogger, 0, "CNetworkEngine::UserConnect: (248)Listen for session GUID: %s failure, err = %d.",
                              guidText, listenError);
    }
    IQxLogger::Printf(g_pQxLogger, 3, "CNetworkEngine::UserConnect: (256)End. Res = %d", result ? 1 : 0);
    return result;
}

// Registered with a null context in Run; it forwards to UserDisconnect through the environment.
void CNetworkEngine::On_VT_USER_DISCONNECT(void*, const VT_SESSION_INFO* session)
{
    if (!session) {
        IQxLogger::Printf(g_pQxLogger, 0, "CNetworkEngine::UserDisconnect: (294)Invalid parameter");
        return;
    }
    const std::string guid = FormatGuid(session->SessionGuid);
    IQxLogger::Printf(g_pQxLogger, 2, "CNetworkEngine::On_VT_USER_DISCONNECT: Session closed GUID: %s [SessionId: %d]",
                      guid.c_str(), static_cast<int>(session->SessionId));
    if (auto engine = TakeEngine())
        engine->UserDisconnect(session, guid.c_str());
    else
        IQxLogger::Printf(g_pQxLogger, 0,
                          "CNetworkEngine::On_VT_USER_DISCONNECT: (354)VT notification: Session closed (GUID: %s): "
                          "Instance <CNetworkEngine> not found",
                          guid.c_str());
}

void CNetworkEngine::UserDisconnect(const VT_SESSION_INFO* session, const char* guidText)
{
    IQxLogger::Printf(g_pQxLogger, 3, "CNetworkEngine::UserDisconnect: (290)begin...Session: %s",
                      guidText ? guidText : "");
    if (!session || !guidText) {
        IQxLogger::Printf(g_pQxLogger, 0, "CNetworkEngine::UserDisconnect: (294)Invalid parameter");
        return;
    }
    // Every entry of the session goes: a re-listen may have left more than one.
    std::vector<uintptr_t> listens;
    // A std::set, so a handle found under more than one entry is closed and reported only once.
    std::set<uintptr_t> connections;
    {
        std::lock_guard lock(m_sessionLock);
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            if (std::memcmp(it->second.session.SessionGuid, session->SessionGuid, sizeof session->SessionGuid) != 0) {
                ++it;
                continue;
            }
            IQxLogger::Printf(g_pQxLogger, 3,
                              "CNetworkEngine::UserDisconnect: [GUID: %s] Session connection: " HANDLE_FMT
                              " removed from session list",
                              guidText, it->first);
            listens.push_back(it->first);
            connections.insert(it->second.connections.begin(), it->second.connections.end());
            it = m_sessions.erase(it);
        }
        for (auto it = m_orphaned.begin(); it != m_orphaned.end();) {
            if (std::memcmp(it->session.SessionGuid, session->SessionGuid, sizeof session->SessionGuid) != 0) {
                ++it;
                continue;
            }
            connections.insert(it->connections.begin(), it->connections.end());
            it = m_orphaned.erase(it);
        }
    }
    // The entries are removed under the lock first, and the handles are closed afterwards from the
    // copies collected.
    for (uintptr_t listen : listens) {
        m_api->VtCloseConnection(ToHandle(listen));
        IQxLogger::Printf(g_pQxLogger, 3,
                          "CNetworkEngine::UserDisconnect: Listen connection[" HANDLE_FMT "] closed. GUID: %s. Session: %u",
                          listen, guidText, session->SessionId);
    }
    for (uintptr_t c : connections) {
        m_api->VtCloseConnection(ToHandle(c));
        IQxLogger::Printf(g_pQxLogger, 3,
                          "CNetworkEngine::UserDisconnect: Connection[" HANDLE_FMT "] closed. GUID: %s. Session: %u", c,
                          guidText, session->SessionId);
    }
    // Each closed connection is reported to the client engine with the session GUID. Without a
    // client engine the handles are still closed but not reported.
    if (auto client = TakeClientEngine())
        for (uintptr_t c : connections)
            client->CloseRdpClient(guidText, ToHandle(c));
    IQxLogger::Printf(g_pQxLogger, 3, "CNetworkEngine::UserDisconnect: (330)End.");
}

// Shared by listening and accepted handles: for a listener the context is the session id, and for
// an accepted connection it is its listening handle. Only three events go on to ChannelEvent; the
// rest are only logged.
void CNetworkEngine::OnVTChannelEvents(VT_HANDLE handle, uint32_t event, void* context)
{
    IQxLogger::Printf(g_pQxLogger, 3,
                      "CNetworkEngine::OnVTChannelEvents: (360)hConn: " HANDLE_FMT ", Event: %d (%s), Context: " HANDLE_FMT,
                      H(handle), static_cast<int>(event), EventName(event), H(context));
    if (event != VT_EVENT_CONNECTED && event != VT_EVENT_BROKENCONNECTION && event != VT_EVENT_INVALIDADRESS)
        return;
    if (auto engine = TakeEngine())
        engine->ChannelEvent(handle, event, context);
}

// A CONNECTED event is treated as coming from a listening handle, whose new connection OnConnected
// then fetches.
void CNetworkEngine::ChannelEvent(VT_HANDLE handle, uint32_t event, void* context)
{
    switch (event) {
    case VT_EVENT_CONNECTED:
        OnConnected(handle);
        break;
    case VT_EVENT_BROKENCONNECTION:
        OnBroken(handle, context);
        break;
    case VT_EVENT_INVALIDADRESS: {
        // A listening handle that goes this way takes its entry with it, as a broken one does, so
        // that no listener outlives its session.
        std::lock_guard lock(m_sessionLock);
        // The handle is flushed and closed whatever kind it is, under the lock. A listener's entry
        // goes to m_orphaned when it still has connections. The client engine is not told here,
        // unlike for a broken accepted connection.
        m_api->VtFlushData(handle);
        m_api->VtCloseConnection(handle);
        if (auto it = m_sessions.find(H(handle)); it != m_sessions.end()) {
            if (!it->second.connections.empty())
                m_orphaned.push_back(std::move(it->second));
            m_sessions.erase(it);
        } else {
            // A closed connection leaves its set: its handle value may come back for another one.
            for (auto& [listen, entry] : m_sessions)
                entry.connections.erase(H(handle));
            for (SessionEntry& entry : m_orphaned)
                entry.connections.erase(H(handle));
        }
        break;
    }
    default:
        break;
    }
}

// Steps in order: fetch the accepted handle, register its events with the listening handle as
// context, get the client engine, record the handle under its listener, and start the handshake. A
// failure at any step refuses the connection.
void CNetworkEngine::OnConnected(VT_HANDLE listen)
{
    VT_HANDLE c = m_api->VtGetConnectionHandle(listen);
    if (!c) {
        IQxLogger::Printf(g_pQxLogger, 0,
                          "CNetworkEngine::OnVTChannelEvents: (429)VtGetConnectionHandle(h = " HANDLE_FMT
                          ") failed. LastError=%d",
                          H(listen), iqxlib::GetLastError());
        return;
    }
    IQxLogger::Printf(g_pQxLogger, 2,
                      "CNetworkEngine::OnVTChannelEvents: (374)[hListen = " HANDLE_FMT "]. Accept connection handle: h = " HANDLE_FMT,
                      H(listen), H(c));
    // The listening handle as context is what lets OnBroken find the owning entry when this
    // connection breaks.
    if (!m_api->VtRegisterConnectionEventsCallback(c, kConnectionEvents, &CNetworkEngine::OnVTChannelEvents, listen)) {
        IQxLogger::Printf(g_pQxLogger, 0,
                          "CNetworkEngine::OnVTChannelEvents: (413)[Listen: " HANDLE_FMT "] hConn: " HANDLE_FMT
                          ". Register connection events failed with err : %d",
                          H(listen), H(c), iqxlib::GetLastError());
        Refuse(H(listen), c);
        return;
    }
    auto client = TakeClientEngine();
    if (!client) {
        IQxLogger::Printf(g_pQxLogger, 0,
                          "CNetworkEngine::OnVTChannelEvents: (408)[Listen: " HANDLE_FMT
                          "] Class instance \"CClientEngine\" not found. Close connection: " HANDLE_FMT,
                          H(listen), H(c));
        Refuse(H(listen), c);
        return;
    }
    std::string guid;
    {
        std::lock_guard lock(m_sessionLock);
        auto it = m_sessions.find(H(listen));
        if (it != m_sessions.end()) {
            guid = it->second.guidText;
            // Added before StartInitConnection, so a CloseChannelConnection or broken event during
            // the handshake finds the handle in its set.
            it->second.connections.insert(H(c));
        }
    }
    // An empty GUID means the listener's entry had already gone, or its text was empty; the
    // connection is refused.
    if (guid.empty()) {
        IQxLogger::Printf(g_pQxLogger, 0,
                          "CNetworkEngine::OnVTChannelEvents: (393)Accepted channel (h: " HANDLE_FMT
                          ") session GUID not registed!",
                          H(c));
        Refuse(H(listen), c);
        return;
    }
    if (client->StartInitConnection(guid.c_str(), c))
        return;
    IQxLogger::Printf(g_pQxLogger, 0,
                      "CNetworkEngine::OnVTChannelEvents: (403)[Listen: " HANDLE_FMT
                      "] Failed to start the handshake process for connection: " HANDLE_FMT,
                      H(listen), H(c));
    Refuse(H(listen), c);
}

// Closes the accepted handle, then drops it from its listener's set if that listener is still in
// m_sessions; a handle not yet recorded is just closed.
void CNetworkEngine::Refuse(uintptr_t listen, VT_HANDLE connection)
{
    m_api->VtCloseConnection(connection);
    std::lock_guard lock(m_sessionLock);
    auto it = m_sessions.find(listen);
    if (it != m_sessions.end())
        it->second.connections.erase(H(connection));
}

// Handles three cases. A listening handle is closed and its entry removed or orphaned, with no
// client report. An accepted handle is removed from its owner's set, found through the context.
// Otherwise the handle is looked up in the orphans. In the last two cases the handle is then
// flushed, closed and reported.
void CNetworkEngine::OnBroken(VT_HANDLE h, void* context)
{
    bool accepted = true;
    std::string guid;
    {
        std::lock_guard lock(m_sessionLock);
        if (auto it = m_sessions.find(H(h)); it != m_sessions.end()) {
            IQxLogger::Printf(g_pQxLogger, 2,
                              "CNetworkEngine::OnVTChannelEvents: (447)Listen connection: " HANDLE_FMT
                              " closed. Session information deleted (GUID: %s)",
                              H(h), it->second.guidText);
            // Its accepted connections stay open: their own events or the session's end close them,
            // so they are kept under the session until then.
            m_api->VtFlushData(h);
            m_api->VtCloseConnection(h);
            if (!it->second.connections.empty())
                m_orphaned.push_back(std::move(it->second));
            m_sessions.erase(it);
            accepted = false;
        } else if (auto owner = m_sessions.find(H(context));
                   owner != m_sessions.end() && owner->second.connections.count(H(h)) != 0) {
            IQxLogger::Printf(g_pQxLogger, 2,
                              "CNetworkEngine::OnVTChannelEvents: (458)hConn = 0x%" PRIxPTR
                              " has been removed from connection list of handle 'Listen': 0x%" PRIxPTR,
                              H(h), H(context));
            owner->second.connections.erase(H(h));
            guid = owner->second.guidText;
        } else {
            // An orphaned entry is dropped once its last connection leaves it; the loop breaks
            // right after the erase.
            for (auto it = m_orphaned.begin(); it != m_orphaned.end(); ++it) {
                if (it->connections.erase(H(h)) == 0)
                    continue;
                guid = it->guidText;
                if (it->connections.empty())
                    m_orphaned.erase(it);
                break;
            }
        }
    }
    // A handle found in no set still gets closed and reported, with an empty GUID.
    if (!accepted)
        return;
    IQxLogger::Printf(g_pQxLogger, 2, "CNetworkEngine::OnVTChannelEvents: Broken connection: " HANDLE_FMT, H(h));
    m_api->VtFlushData(h);
    m_api->VtCloseConnection(h);
    if (auto client = TakeClientEngine())
        client->CloseRdpClient(guid.c_str(), h);
}

// Closes only handles recorded in some set. The record is removed under the lock before the close,
// so a second call for the same handle finds nothing and does not close it again.
void CNetworkEngine::CloseChannelConnection(VT_HANDLE connection)
{
    IQxLogger::Printf(g_pQxLogger, 3, "CNetworkEngine::CloseChannelConnection: (492)[Conn: 0x%" PRIxPTR "] begin...",
                      H(connection));
    bool found = false;
    {
        std::lock_guard lock(m_sessionLock);
        for (auto& [listen, entry] : m_sessions) {
            if (entry.connections.erase(H(connection)) == 0)
                continue;
            IQxLogger::Printf(g_pQxLogger, 3,
                              "CNetworkEngine::CloseChannelConnection: [GUID: %s] Session connection: " HANDLE_FMT
                              " removed from session list",
                              entry.guidText, H(connection));
            found = true;
            break;
        }
        for (auto it = m_orphaned.begin(); !found && it != m_orphaned.end(); ++it) {
            if (it->connections.erase(H(connection)) == 0)
                continue;
            found = true;
            if (it->connections.empty())
                m_orphaned.erase(it);
            break;
        }
    }
    // A connection of no session is not ours to close.
    if (!found)
        return;
    m_api->VtFlushData(connection);
    m_api->VtCloseConnection(connection);
}

// Returns copies taken under the lock, which may already be out of date once it is released.
std::set<uintptr_t> CNetworkEngine::ListeningHandles()
{
    std::lock_guard lock(m_sessionLock);
    std::set<uintptr_t> out;
    for (auto& [listen, entry] : m_sessions)
        out.insert(listen);
    return out;
}

// An unknown listening handle gives an empty set.
std::set<uintptr_t> CNetworkEngine::Connections(VT_HANDLE listen)
{
    std::lock_guard lock(m_sessionLock);
    auto it = m_sessions.find(H(listen));
    return it == m_sessions.end() ? std::set<uintptr_t>{} : it->second.connections;
}

// Merges the connections of every orphaned entry into one set.
std::set<uintptr_t> CNetworkEngine::OrphanedConnections()
{
    std::lock_guard lock(m_sessionLock);
    std::set<uintptr_t> out;
    for (const SessionEntry& entry : m_orphaned)
        out.insert(entry.connections.begin(), entry.connections.end());
    return out;
}
