// The print client's hub between the local printers and the connected print servers.
//
// It keeps the printers offered to the servers (each an opened CPhysPrinter under a process-unique
// identifier), follows printer arrivals and removals on a thread of its own (a burst of change signals
// costs one enumeration), remembers the default printer's name, and keeps the protocol client of every
// connection whose handshake succeeded. It tells every connected client when a printer comes or goes
// and closes a client when its connection ends. One instance, made and released by the global manager.
//
// Locks, in the order in which they may nest: printer-map lock (shared for look-ups, exclusive for
// changes), then client lock, then the default-name lock (a protocol client reads the name while it
// builds a printer record); a printer's own lock is taken inside the printer-map lock. So no caller may
// hold a printer's own lock while it calls SendPrinterToClients or GetPhysPrinter. The handshake lock
// is never held together with another of the engine's locks.
//
// An update of the list tells the print manager (OnPrinterRemoved) and the clients (SendPrinter) while
// it holds the printer-map lock exclusively: neither may call back into the engine's printer look-ups.
// Printers leaving the map are closed only after the lock is let go, because closing one waits for its
// change callback, which may be waiting for that lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "ConnectionHandshake.h"
#include "NetProtocol.h"
#include "NetworkEngine.h"
#include "SingleThread.h"
#include "SmartHandle.h"
#include "Task.h"
#include "platform/DeviceNotification.h"
#include "platform/Event.h"

class CPhysPrinter;

namespace platform {
class MessageLoop;
}

// A printer as the enumeration reports it, in the spooler's level-2 terms.
struct ENUM_PRINTER {
    std::string PrinterName;
    std::string ServerName;   // empty for the queues of the local server
    uint32_t Attributes = 0;  // PRINTER_ATTRIBUTE_*
    uint32_t Status = 0;      // PRINTER_STATUS_*
};

// Where the printer list comes from. Enumerate fills the list in the spooler's order and answers false
// (with the last error set) when the spooler could not be asked. Any thread.
class PrinterEnumerator {
public:
    virtual ~PrinterEnumerator() = default;
    virtual bool Enumerate(std::vector<ENUM_PRINTER>& printers) = 0;

    // The queues of the configured CUPS server, bounded by the spooler layer's limits.
    static std::shared_ptr<PrinterEnumerator> Cups();
};

// The protocol client of one negotiated connection, as the engine uses it.
class IProtocolClient {
public:
    virtual ~IProtocolClient() = default;
    // Announces a printer that came online (plugged) or went away or offline (unplugged).
    virtual bool SendPrinter(bool plugged, const std::shared_ptr<CPhysPrinter>& printer) = 0;
};

// What the engine tells the print manager.
class IPrintManagerEvents {
public:
    virtual ~IPrintManagerEvents() = default;
    virtual void OnPrinterRemoved(uint32_t printerId, const std::string& printerName) = 0;
    virtual void OnDisconnect(const std::shared_ptr<IProtocolClient>& client) = 0;
};

class CClientEngine final : public IConnectionReceiver, public std::enable_shared_from_this<CClientEngine> {
public:
    // The handshake of one accepted connection, run as a task: it returns the connection's
    // NetCommandStatus, or nothing when it ended at its cancellation check. On success it stores the
    // connection's protocol client with AddClient.
    using HandshakeFunction = std::function<std::optional<uint32_t>(
        CClientEngine& engine, const std::string& guidText, VT_HANDLE connection,
        const iqxlib::CancellationToken& token)>;
    // The clean-up after a handshake, on the clean-up group: closes a failed connection.
    using CloseConnectionFunction = std::function<void(VT_HANDLE connection)>;

    // How the engine reaches what lies around it. Empty members take the program's defaults.
    struct Links {
        std::shared_ptr<PrinterEnumerator> enumerator;                        // default: CUPS
        // Makes (does not open) the printer of an enumerated entry.
        std::function<std::shared_ptr<CPhysPrinter>(uint32_t id, const ENUM_PRINTER& entry)> createPrinter;
        std::function<bool(CPhysPrinter& printer)> openPrinter;               // default: CPhysPrinter::Open
        std::function<std::shared_ptr<IPrintManagerEvents>()> printManager;  // default: the global manager's
        std::function<bool()> exitSignaled;                                   // default: IsExitEventSignaled
        std::function<bool(std::string& name)> defaultPrinterName;           // default: PrintHelper
        // Device notifications for the dialog's window; null (errno set) when they cannot be had.
        std::function<std::unique_ptr<platform::DeviceNotification>(platform::MessageLoop&)> registerNotification;
        HandshakeFunction handshake;                                          // default: Handshake::ProgramHandshake
        CloseConnectionFunction closeConnection;                              // default: network engine
    };

    // Throws iqxlib::CIqxException (module "ClientEngine.cpp", line 41) when the event cannot be made.
    CClientEngine();
    explicit CClientEngine(Links links);
    ~CClientEngine();
    CClientEngine(const CClientEngine&) = delete;
    CClientEngine& operator=(const CClientEngine&) = delete;

    static constexpr uint32_t kProtocolVersion = kNetProtocolVersion;
    static constexpr uint32_t kCapabilityFlags = kNetClientCapabilities;
    uint32_t ProtocolVersion() const noexcept { return m_protocolVersion; }
    uint32_t CapabilityFlags() const noexcept { return m_capabilityFlags; }

    // First listing of the printers, start of the change thread, device notifications for the window.
    // Called once, by the start-up thread, on an engine held by a shared reference.
    bool Run(platform::MessageLoop& window);
    // Unregisters the window's device notifications; the window's loop may end after this, even
    // while a late holder keeps the engine alive. The dialog calls it before it lets go of the engines.
    void ReleaseWindow();

    // Asks the change thread for a new enumeration (auto-reset: a burst costs one).
    void SetPrinterListEvent();
    bool SetDefaultPrinterName();
    std::string GetDefaultPrinterName();

    std::shared_ptr<CPhysPrinter> GetPhysPrinter(uint32_t id);
    std::shared_ptr<CPhysPrinter> GetPhysPrinterByName(const std::string& name);
    // Appends, in identifier order, every printer that is neither offline nor working offline.
    void GetAvailablePrinters(std::vector<std::shared_ptr<CPhysPrinter>>& printers);
    void SendPrinterToClients(uint32_t id, bool plugged);

    // IConnectionReceiver.
    bool StartInitConnection(const char* guidText, VT_HANDLE connection) override;
    void CloseRdpClient(const char* guidText, VT_HANDLE connection) override;
    void CloseInitConnection(const std::string& guidText, VT_HANDLE connection, bool cancel);

    // The handshake's hand-over: stores the protocol client of a negotiated connection (replacing one
    // stored for the same handle).
    void AddClient(VT_HANDLE connection, std::shared_ptr<IProtocolClient> client);
    std::shared_ptr<IProtocolClient> GetClient(VT_HANDLE connection);
    // Schedules work on the clean-up group.
    void RunCleanup(std::function<void()> work);

    // Internal steps, public for the tests.
    static uint32_t GetNextId();
    bool IsPrinterAvailable(const ENUM_PRINTER& printer);
    bool EnumPhysPrinters(std::vector<ENUM_PRINTER>& printers);
    bool UpdatePrinterList(std::vector<ENUM_PRINTER>& printers);
    int ChangeDeviceThread(iqxlib::Event& stopEvent, void* context);

    // Tests: the identifier counter.
    static void SetNextIdForTesting(uint32_t next);
    size_t PrinterCountForTesting();

    // One handshake in progress or finished: its task and the source of its cancellation token.
    struct NegotiationContext {
        iqxlib::Task<uint32_t> task;
        std::shared_ptr<iqxlib::CancellationSource> source;
    };
    // Cancels the task first when asked (and not cancelled yet), then waits for it without limit; the
    // task's status is handed out when it completed.
    static TaskWaitStatus WaitNegotiationTask(NegotiationContext& context, bool cancel, uint32_t* status);
    // Negotiation contexts stored (tests).
    size_t NegotiationCountForTesting();

private:
    void Stop();
    std::shared_ptr<CPhysPrinter> AddPrinter(const ENUM_PRINTER& entry, const char* method, unsigned addLine,
                                             const char* addText, unsigned failLine);
    void SendToClients(bool plugged, const std::shared_ptr<CPhysPrinter>& printer);   // caller: no client lock
    std::shared_ptr<IPrintManagerEvents> PrintManager();

    Links m_links;

    std::mutex m_handshakeLock;
    std::map<uintptr_t, NegotiationContext> m_handshakes;
    iqxlib::TaskGroup m_cleanupGroup{"cleanup"};
    const uint32_t m_protocolVersion = kProtocolVersion;
    const uint32_t m_capabilityFlags = kCapabilityFlags;
    std::mutex m_clientLock;
    std::map<uintptr_t, std::shared_ptr<IProtocolClient>> m_clients;
    CJoinableThread m_changeThread;
    iqxlib::Event m_printerListEvent;
    std::mutex m_notificationsLock;
    std::vector<std::unique_ptr<platform::DeviceNotification>> m_deviceNotifications;
    std::map<uint32_t, std::shared_ptr<CPhysPrinter>> m_printers;
    std::shared_mutex m_printersLock;
    std::mutex m_defaultNameLock;
    std::string m_defaultPrinterName;

    static std::atomic<uint32_t> s_nextId;
};
