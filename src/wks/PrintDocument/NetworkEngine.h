// The print client's binding to the channel library: listens on port 25004 of every user session
// the library announces, accepts the print server's connections and hands them to the client
// engine; closes them when the session ends, when a connection breaks or when the client engine
// asks. It has no thread of its own: everything runs in the library's callbacks, in the start-up
// thread (Run) and in the client engine's clean-up tasks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/ChannelLibrary.h"

// What the network engine hands accepted connections to: the client engine.
class IConnectionReceiver {
public:
    // Starts the handshake on a new connection; false: the caller closes the connection.
    virtual bool StartInitConnection(const char* guidText, VT_HANDLE connection) = 0;
    // Closes the protocol client of a connection that the network engine has closed.
    virtual void CloseRdpClient(const char* guidText, VT_HANDLE connection) = 0;

protected:
    ~IConnectionReceiver() = default;
};

class CNetworkEngine {
public:
    static constexpr uint32_t kPrintPort = 25004;
    static constexpr uint32_t kListenEvents = VT_EVENT_CONNECTED | VT_EVENT_BROKENCONNECTION | VT_EVENT_INVALIDADRESS;
    static constexpr uint32_t kConnectionEvents = VT_EVENT_BROKENCONNECTION | VT_EVENT_INVALIDADRESS;

    // How the static callbacks reach the live objects: the global manager's accessors and the exit
    // event in the program; replaceable for tests.
    struct Environment {
        std::function<std::shared_ptr<CNetworkEngine>()> networkEngine;
        std::function<std::shared_ptr<IConnectionReceiver>()> clientEngine;
        std::function<bool()> exitSignaled;
    };
    static void SetEnvironment(Environment environment);

    // Loads the channel library (ChannelLibrary::DefaultPath); throws iqxlib::CIqxException when it
    // cannot be loaded.
    CNetworkEngine();
    // Uses a given function table (tests); throws like the default constructor when it is null.
    explicit CNetworkEngine(const VantlerApi* api);
    ~CNetworkEngine();
    CNetworkEngine(const CNetworkEngine&) = delete;
    CNetworkEngine& operator=(const CNetworkEngine&) = delete;

    // 1 when running, 0 otherwise.
    int Run();
    void Stop();

    static void On_VT_USER_CONNECT(void* context, const VT_SESSION_INFO* session);
    static void On_VT_USER_DISCONNECT(void* context, const VT_SESSION_INFO* session);
    static void OnVTChannelEvents(VT_HANDLE handle, uint32_t event, void* context);

    bool UserConnect(const VT_SESSION_INFO* session, const char* guidText);
    void UserDisconnect(const VT_SESSION_INFO* session, const char* guidText);
    // The work of OnVTChannelEvents on this engine.
    void ChannelEvent(VT_HANDLE handle, uint32_t event, void* context);
    // Removes an accepted connection from its session and closes it (after a failed handshake).
    void CloseChannelConnection(VT_HANDLE connection);

    // The session GUID as "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x" (first three fields
    // little-endian in the record).
    static std::string FormatGuid(const uint8_t guid[16]);
    static const char* EventName(uint32_t event);

    bool IsRunning() const { return m_running.load() != 0; }
    // The channel library's table; valid for the life of the process.
    const VantlerApi* Api() const { return m_api; }
    // Listening handles of the sessions served, and the connections accepted on one (tests, logs).
    std::set<uintptr_t> ListeningHandles();
    std::set<uintptr_t> Connections(VT_HANDLE listen);
    // Connections still open of sessions whose listening handle broke (tests, logs).
    std::set<uintptr_t> OrphanedConnections();

private:
    struct SessionEntry {
        VT_SESSION_INFO session;
        char guidText[64];
        std::set<uintptr_t> connections;
    };

    void Load(const VantlerApi* api);
    void OnConnected(VT_HANDLE listen);
    void OnBroken(VT_HANDLE handle, void* context);
    void Refuse(uintptr_t listen, VT_HANDLE connection);

    std::atomic<int> m_running{0};
    std::mutex m_sessionLock;
    std::map<uintptr_t, SessionEntry> m_sessions;
    // Sessions whose listening handle broke: their accepted connections wait here for the session's
    // end (or their own break), so that none is forgotten open.
    std::vector<SessionEntry> m_orphaned;
    // The process-wide table of the library; it stays valid after this engine is gone.
    const VantlerApi* m_api = nullptr;
};
