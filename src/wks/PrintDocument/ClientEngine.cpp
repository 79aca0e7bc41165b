/*
 * Keeps the physical printers by id, the protocol clients by connection handle, and the pending
 * handshake tasks, each under its own lock. External services come through Links callbacks; unset
 * ones get defaults that reach other parts through CGlobalManager at call time. Run adds the
 * available printers, starts ChangeDeviceThread and registers device notifications. A set of
 * m_printerListEvent then makes that thread re-enumerate, diff the table in UpdatePrinterList and
 * tell every client about printers added or removed. Stop and the destructor tear things down in a
 * fixed order, dropping printers and clients outside their locks.
 */
#include "ClientEngine.h"

#include "PrintManager.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <exception>
#include <thread>
#include <vector>

#include "ExitSignal.h"
#include "GlobalManager.h"
#include "HandshakeTask.h"
#include "IqxException.h"
#include "PhysPrinter.h"
#include "PrintHelper.h"
#include "PrintManager.h"
#include "QxLogger.h"
#include "platform/LastError.h"
#include "platform/MessageLoop.h"
#include "platform/SpoolerTypes.h"

// Shared by every engine and starts at 1, so id 0 is handed out only after the counter wraps.
std::atomic<uint32_t> CClientEngine::s_nextId{1};

namespace {

// Keeps only the low bits of the address that fit an unsigned, for the %x log fields.
unsigned PointerBits(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// Longest wait at the engine's end for clients whose read threads are finishing.
constexpr uint64_t kClientEndWaitMs = 10000;

}  // namespace

// Empty Links, so every callback gets its default below.
CClientEngine::CClientEngine() : CClientEngine(Links{}) {}

// Only unset links are filled, so a caller can replace any subset of them.
CClientEngine::CClientEngine(Links links) : m_links(std::move(links))
{
    if (!m_printerListEvent.Create(false, false))
        throw iqxlib::CIqxException(static_cast<uint32_t>(iqxlib::GetLastError()), "ClientEngine.cpp", 41);

    if (!m_links.enumerator)
        m_links.enumerator = PrinterEnumerator::Cups();
    if (!m_links.createPrinter) {
        // The printer reaches this engine (and later the print manager) through the global manager, so a
        // printer that outlives the engine finds it missing instead of calling into a dead object.
        m_links.createPrinter = [](uint32_t id, const ENUM_PRINTER& entry) {
            PhysPrinterLinks links;
            // Each callback looks the engine or manager up at call time and does nothing when the
            // global manager or that member is gone.
            links.sendPrinterToClients = [](uint32_t printerId, bool plugged) {
                CGlobalManager* gm = CGlobalManager::Instance();
                if (auto engine = gm ? gm->GetClientEngine() : nullptr)
                    engine->SendPrinterToClients(printerId, plugged);
            };
            links.setPrinterListEvent = [] {
                CGlobalManager* gm = CGlobalManager::Instance();
                if (auto engine = gm ? gm->GetClientEngine() : nullptr)
                    engine->SetPrinterListEvent();
            };
            links.pushJobNotifications = [](std::vector<JOB_NOTIFY_DATA> records) {
                CGlobalManager* gm = CGlobalManager::Instance();
                if (auto manager = gm ? gm->GetPrintManager() : nullptr)
                    manager->PushJobNotifications(std::move(records));
            };
            return std::make_shared<CPhysPrinter>(id, entry.PrinterName, entry.Attributes, std::move(links));
        };
    }
    if (!m_links.printManager) {
        // Yields nullptr when there is no global manager, which PrintManager() passes on.
        m_links.printManager = []() -> std::shared_ptr<IPrintManagerEvents> {
            CGlobalManager* gm = CGlobalManager::Instance();
            return gm ? gm->GetPrintManager() : nullptr;
        };
    }
    if (!m_links.openPrinter)
        m_links.openPrinter = [](CPhysPrinter& printer) { return printer.Open(); };
    if (!m_links.exitSignaled)
        m_links.exitSignaled = [] { return IsExitEventSignaled(); };
    if (!m_links.defaultPrinterName)
        m_links.defaultPrinterName = [](std::string& name) { return PrintHelper::Printer::GetDefaultPrinterName(name); };
    if (!m_links.registerNotification)
        m_links.registerNotification = [](platform::MessageLoop& loop) { return platform::DeviceNotification::Register(loop); };
    if (!m_links.handshake)
        m_links.handshake = Handshake::ProgramHandshake();
    if (!m_links.closeConnection) {
        m_links.closeConnection = [](VT_HANDLE connection) {
            CGlobalManager* gm = CGlobalManager::Instance();
            if (auto network = gm ? gm->GetNetworkEngine() : nullptr)
                network->CloseChannelConnection(connection);
        };
    }
}

// Order matters: Stop ends the change thread and drops the printers, then pending clean-ups,
// handshakes and clients are finished while the maps they touch still exist.
CClientEngine::~CClientEngine()
{
    IQxLogger::Printf(g_pQxLogger, 3, "CClientEngine::~CClientEngine: (46)[~] destructor start...");
    Stop();

    IQxLogger::Printf(g_pQxLogger, 3, "CClientEngine::~CClientEngine: (50)Wait for task group \"cleanup\" to complete...");
    // Clean-ups queued by CloseRdpClient capture this and m_clients, so they must finish first.
    m_cleanupGroup.Wait();

    {
        std::lock_guard lock(m_handshakeLock);
        if (!m_handshakes.empty())
            IQxLogger::Printf(g_pQxLogger, 3,
                              "CClientEngine::~CClientEngine: (58)Start waiting for the completion of the negotiation "
                              "tasks: %d...",
                              static_cast<int>(m_handshakes.size()));
        // Each negotiation task is waited for and then erased, all under m_handshakeLock; the
        // final status is not used.
        for (auto it = m_handshakes.begin(); it != m_handshakes.end(); it = m_handshakes.erase(it)) {
            IQxLogger::Printf(g_pQxLogger, 3, "CClientEngine::~CClientEngine: (65)Wait for negotiation task: hConn = 0x%016" PRIXPTR "",
                              it->first);
            uint32_t status = 0;
            WaitNegotiationTask(it->second, true, &status);
        }
    }
    // A handshake that ended meanwhile may have scheduled its clean-up; it must run while the maps live.
    m_cleanupGroup.Wait();

    std::map<uintptr_t, std::shared_ptr<IProtocolClient>> clients;
    {
        std::lock_guard lock(m_clientLock);
        if (!m_clients.empty())
            IQxLogger::Printf(g_pQxLogger, 3, "CClientEngine::~CClientEngine: (77)Start waiting for all clients to close: %d...",
                              static_cast<int>(m_clients.size()));
        clients.swap(m_clients);
    }
    // Each client stops its threads; not under the lock, which they may want. A client whose read
    // thread still runs (its connection closing) goes on that thread: wait for it, within a bound.
    std::vector<std::weak_ptr<IProtocolClient>> going;
    // Only weak references are kept, so dropping the map below lets each client go once its own
    // threads release it.
    for (const auto& [connection, client] : clients)
        going.push_back(client);
    clients.clear();
    // Polls every 10 ms for up to 10000 ms; clients still alive after that are not waited for
    // further.
    const uint64_t until = iqxlib::TickCount64() + kClientEndWaitMs;
    auto gone = [&] {
        return std::all_of(going.begin(), going.end(), [](const auto& c) { return c.expired(); });
    };
    while (!gone() && iqxlib::TickCount64() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // Printers are swapped out under the lock and released outside it, as in Stop.
    std::map<uint32_t, std::shared_ptr<CPhysPrinter>> printers;
    {
        std::unique_lock lock(m_printersLock);
        printers.swap(m_printers);
    }
    printers.clear();
    IQxLogger::Printf(g_pQxLogger, 3, "CClientEngine::~CClientEngine: (92)[~] destructor end.");
}

void CClientEngine::Stop()
{
    IQxLogger::Printf(g_pQxLogger, 3, "CClientEngine::Stop: (797)begin...");
    // Device notifications go first, so no new printer-list signals arrive while the thread stops.
    ReleaseWindow();

    IQxLogger::Printf(g_pQxLogger, 3, "CClientEngine::Stop: (809)Start waiting for 'ChangeDevice' thread to stop...");
    // Stopping the change thread before taking the printers means UpdatePrinterList cannot refill
    // the table afterwards.
    m_changeThread.Stop();

    // The printers are closed after the lock is let go: closing one waits for its change callback, and
    // that callback may be waiting for this lock (SendPrinterToClients).
    std::map<uint32_t, std::shared_ptr<CPhysPrinter>> printers;
    {
        std::unique_lock lock(m_printersLock);
        IQxLogger::Printf(g_pQxLogger, 3, "CClientEngine::Stop: (814)Remove all physical printers from the list...");
        printers.swap(m_printers);
    }
    // Releases the printers outside m_printersLock (see above). A second Stop finds the table
    // empty.
    printers.clear();
    IQxLogger::Printf(g_pQxLogger, 3, "CClientEngine::Stop: (818)End.");
}

uint32_t CClientEngine::GetNextId()
{
    const uint32_t id = s_nextId.fetch_add(1);
    // fetch_add returns the old value, so this logs when 0xFFFFFFFF is handed out; the next call
    // returns 0.
    if (id == 0xFFFFFFFFu)
        IQxLogger::Printf(g_pQxLogger, 1, "CClientEngine::GetNextId: (99)Unique identifier counter overflow occurred");
    return id;
}

void CClientEngine::SetNextIdForTesting(uint32_t next) { s_nextId.store(next); }

size_t CClientEngine::PrinterCountForTesting()
{
    std::shared_lock lock(m_printersLock);
    return m_printers.size();
}

bool CClientEngine::IsPrinterAvailable(const ENUM_PRINTER& printer)
{
    const char* name = printer.PrinterName.c_str();
    IQxLogger::Printf(g_pQxLogger, 3, "CClientEngine::IsPrinterAvailable: (920)begin... Printer: \"%s\"", name);
    // Only the pending-deletion and not-available status bits exclude a printer here. Offline
    // printers still count and are filtered later by GetAvailablePrinters.
    const bool available = (printer.Status & (PRINTER_STATUS_PENDING_DELETION | PRINTER_STATUS_NOT_AVAILABLE)) == 0;
    if (!available)
        IQxLogger::Printf(g_pQxLogger, 2,
                          "CClientEngine::IsPrinterAvailable: (930)Printer \"%s\" not available. PrinterStatus: %s, "
                          "Attributes: %s",
                          name, PrintHelper::PrinterStatusText(printer.Status).c_str(),
                          PrintHelper::PrinterAttributesText(printer.Attributes).c_str());
    IQxLogger::Printf(g_pQxLogger, 3, "CClientEngine::IsPrinterAvailable: (935)Printer \"%s\" is [%s]", name,
                      available ? "available" : "not available");
    return available;
}

bool CClientEngine::EnumPhysPrinters(std::vector<ENUM_PRINTER>& printers)
{
    IQxLogger::Printf(g_pQxLogger, 3, "CClientEngine::EnumPhysPrinters: (502)begin...");
    // Cleared first, so the result never mixes with the previous round.
    printers.clear();
    bool result = m_links.enumerator->Enumerate(printers);
    if (!result) {
        IQxLogger::Printf(g_pQxLogger, 0, "CClientEngine::EnumPhysPrinters: (550)Enumerates available printers failed. GLE=%d",
                          iqxlib::GetLastError());
    } else if (!printers.empty()) {
        IQxLogger::Printf(g_pQxLogger, 3, "CClientEngine::EnumPhysPrinters: (525)Received the number of printers: %d",
                          static_cast<int>(printers.size()));
        for (const ENUM_PRINTER& p : printers)
            IQxLogger::Printf(g_pQxLogger, 3,
                              "CClientEngine::EnumPhysPrinters: (535)PrinterName: %s, ServerName: %s, Attributes: %s, "
                              "Status: %s",
                              p.PrinterName.c_str(), p.ServerName.c_str(),
                              PrintHelper::PrinterAttributesText(p.Attributes).c_str(),
                              PrintHelper::PrinterStatusText(p.Status).c_str());
    }
    IQxLogger::Printf(g_pQxLogger, 3, "CClientEngine::EnumPhysPrinters: (553)end. Res = %d", result ? 1 : 0);
    return result;
}

// Precondition: the caller holds m_printersLock exclusively, as Run and UpdatePrinterList do.
// method and the line numbers only shape the log text.
std::shared_ptr<CPhysPrinter> CClientEngine::AddPrinter(const ENUM_PRINTER& entry, const char* method, unsigned addLine,
                                                        const char* addText, unsigned failLine)
{
    // An id is used up even when the printer fails to open.
    const uint32_t id = GetNextId();
    IQxLogger::Printf(g_pQxLogger, 2, "CClientEngine::%s: (%u)%s: ID: %d, Name: \"%s\"", method, addLine, addText,
                      static_cast<int>(id), entry.PrinterName.c_str());
    std::shared_ptr<CPhysPrinter> printer = m_links.createPrinter(id, entry);
    if (printer && m_links.openPrinter(*printer)) {
        m_printers[id] = printer;
        return printer;
    }
    // On failure the only reference is dropped when this returns, so the printer object is
    // destroyed unless its constructor handed itself elsewhere.
    IQxLogger::Printf(g_pQxLogger, 0, "CClientEngine::%s: (%u)Open physical printer failed. obj: 0x%x. Delete object...",
                      method, failLine, PointerBits(printer.get()));
    return nullptr;
}

bool CClientEngine::Run(platform::MessageLoop& window)
{
    try {
        // A failure here is only logged; the default name keeps its previous value.
        SetDefaultPrinterName();
        std::vector<ENUM_PRINTER> printers;
        // A failed enumeration is not fatal: the engine runs with an empty table, to be filled by
        // later change rounds.
        if (!EnumPhysPrinters(printers)) {
            IQxLogger::Printf(g_pQxLogger, 0, "CClientEngine::Run: (717)EnumPhysPrinters() failed. Continue...");
        } else {
            std::unique_lock lock(m_printersLock);
            for (const ENUM_PRINTER& entry : printers) {
                if (!IsPrinterAvailable(entry))
                    continue;
                // Checked for each available printer, so a shutdown during a long list returns
                // early without starting the change thread.
                if (m_links.exitSignaled()) {
                    IQxLogger::Printf(g_pQxLogger, 1,
                                      "CClientEngine::Run: (692)Application terminates: skip Vantler initialization. End");
                    return false;
                }
                AddPrinter(entry, "Run", 697, "Add printer info", 706);
            }
        }
        // The thread is built here and swapped into m_changeThread, so m_changeThread.Stop acts on
        // it.
        CJoinableThread thread(this, &CClientEngine::ChangeDeviceThread);
        m_changeThread.Swap(thread);
    } catch (const iqxlib::CIqxException& e) {
        IQxLogger::Printf(g_pQxLogger, 0, "CClientEngine::Run: (725)Exception => Error (%d), Module: \"%s\" (%d). %s",
                          static_cast<int>(e.Error()), e.Module().c_str(), static_cast<int>(e.Line()), e.Text().c_str());
        return false;
    } catch (const std::exception& e) {
        IQxLogger::Printf(g_pQxLogger, 0, "CClientEngine::Run: (733)Exception => Descr: \"%s\"", e.what());
        return false;
    }

    // Registered after the thread starts; when registration fails, Run returns false with the
    // thread already running.
    std::unique_ptr<platform::DeviceNotification> notification = m_links.registerNotification(window);
    if (!notification) {
        IQxLogger::Printf(g_pQxLogger, 0,
                          "CClientEngine::Run: (789)Error registering device (printers) change notifications for "
                          "windows: 0x%x. ClassGuid: [ALL]. GLE=%d",
                          PointerBits(&window), iqxlib::GetLastError());
        return false;
    }
    // Each successful Run appends one registration; ReleaseWindow drops all of them.
    std::lock_guard lock(m_notificationsLock);
    m_deviceNotifications.push_back(std::move(notification));
    return true;
}

void CClientEngine::ReleaseWindow()
{
    std::vector<std::unique_ptr<platform::DeviceNotification>> notifications;
    {
        std::lock_guard lock(m_notificationsLock);
        notifications.swap(m_deviceNotifications);
    }
    // The registrations are destroyed after m_notificationsLock is released.
    notifications.clear();
}

void CClientEngine::SetPrinterListEvent() { m_printerListEvent.Set(); }

int CClientEngine::ChangeDeviceThread(iqxlib::Event& stopEvent, void*)
{
    IQxLogger::Printf(g_pQxLogger, 3, "CClientEngine::ChangeDeviceThread: (434)begin...");
    int result = 1;
    std::vector<ENUM_PRINTER> printers;
    for (;;) {
        // stopEvent is index 0 and the list event index 1; any other result ends the thread with
        // 0.
        const uint32_t wait = iqxlib::WaitAny({stopEvent, m_printerListEvent}, iqxlib::INFINITE);
        if (wait == iqxlib::WAIT_OBJECT_0) {
            IQxLogger::Printf(g_pQxLogger, 3, "CClientEngine::ChangeDeviceThread: (479)Stop event signaled... Stopped");
            break;
        }
        if (wait != iqxlib::WAIT_OBJECT_0 + 1) {
            IQxLogger::Printf(g_pQxLogger, 0,
                              "CClientEngine::ChangeDeviceThread: (484)WaitForMultipleObjects() failed. GLE=%d, dwWait = %d",
                              iqxlib::GetLastError(), static_cast<int>(wait));
            result = 0;
            break;
        }
        bool stopped = false;
        // Re-enumerates while a zero-timeout wait finds the list event set again, so a burst of
        // change signals ends in one update built from the last enumeration.
        do {
            if (stopEvent.IsSet()) {
                IQxLogger::Printf(g_pQxLogger, 3, "CClientEngine::ChangeDeviceThread: (449)Stop event signaled... Stopped");
                stopped = true;
                break;
            }
            if (!EnumPhysPrinters(printers))
                IQxLogger::Printf(g_pQxLogger, 0, "CClientEngine::ChangeDeviceThread: (455)EnumPhysPrinters() failed. Continue...");
        } while (m_printerListEvent.Wait(0) == iqxlib::WAIT_OBJECT_0);
        if (stopped)
            break;
        // A failed update ends the thread for good; later signals are then not handled.
        if (!UpdatePrinterList(printers)) {
            IQxLogger::Printf(g_pQxLogger, 0, "CClientEngine::ChangeDeviceThread: (465)UpdatePrinterList() failed");
            result = 0;
            break;
        }
    }
    IQxLogger::Printf(g_pQxLogger, 3, "CClientEngine::ChangeDeviceThread: (491)end. Res = %d", result);
    return result;
}

bool CClientEngine::UpdatePrinterList(std::vector<ENUM_PRINTER>& printers)
{
    IQxLogger::Printf(g_pQxLogger, 3, "CClientEngine::UpdatePrinterList: (562)begin...");
    // Removed printers are closed after the lock is let go (see Stop).
    std::vector<std::shared_ptr<CPhysPrinter>> added, removed;
    // Declared after added and removed, so at return the lock is released before those vectors
    // drop the last references.
    std::unique_lock lock(m_printersLock);
    const std::shared_ptr<IPrintManagerEvents> printManager = PrintManager();
    for (auto it = m_printers.begin(); it != m_printers.end();) {
        const std::shared_ptr<CPhysPrinter>& printer = it->second;
        const std::string& name = printer->GetPrinterName();
        auto entry = std::find_if(printers.begin(), printers.end(),
                                  [&](const ENUM_PRINTER& e) { return e.PrinterName == name; });
        // A matched entry is erased from printers, so after this loop only names not yet in the
        // table remain. Example: table {1 "A", 2 "B"} and list [B pending deletion, C]. A is not
        // found and B is unavailable, so both are removed; C is then added under the next id.
        if (entry != printers.end()) {
            const bool available = IsPrinterAvailable(*entry);
            printers.erase(entry);
            if (available) {
                ++it;
                continue;
            }
            IQxLogger::Printf(g_pQxLogger, 2,
                              "CClientEngine::UpdatePrinterList: (578)Printer \"%s\" <Id = %d> is pending deletion. It "
                              "will be removed from the list...",
                              name.c_str(), static_cast<int>(it->first));
        }
        removed.push_back(printer);
        // The print manager hears of each removal at once, while the lock is still held.
        if (printManager)
            printManager->OnPrinterRemoved(it->first, name);
        IQxLogger::Printf(g_pQxLogger, 3,
                          "CClientEngine::UpdatePrinterList: (601)Remove physical printer [ID: %d, Name: \"%s\"] from "
                          "the list...",
                          static_cast<int>(it->first), name.c_str());
        it = m_printers.erase(it);
    }

    try {
        // Only available new entries are added; ones that fail to open are skipped.
        for (const ENUM_PRINTER& entry : printers) {
            if (!IsPrinterAvailable(entry))
                continue;
            if (auto printer = AddPrinter(entry, "UpdatePrinterList", 618, "New printer arrival", 628))
                added.push_back(std::move(printer));
        }
    } catch (const iqxlib::CIqxException& e) {
        IQxLogger::Printf(g_pQxLogger, 0,
                          "CClientEngine::UpdatePrinterList: (634)Exception => Error (%d), Module: \"%s\" (%d). %s",
                          static_cast<int>(e.Error()), e.Module().c_str(), static_cast<int>(e.Line()), e.Text().c_str());
        // An exception ends the round with false before any client is told, which stops the change
        // thread.
        return false;
    } catch (const std::exception& e) {
        IQxLogger::Printf(g_pQxLogger, 0, "CClientEngine::UpdatePrinterList: (642)Exception => Descr: \"%s\"", e.what());
        return false;
    }

    // Additions are announced before removals, with m_printersLock still held, so the lock order
    // is m_printersLock then m_clientLock.
    for (const auto& printer : added)
        SendToClients(true, printer);
    for (const auto& printer : removed)
        SendToClients(false, printer);
    IQxLogger::Printf(g_pQxLogger, 3, "CClientEngine::UpdatePrinterList: (665)end.");
    return true;
}

void CClientEngine::SendToClients(bool plugged, const std::shared_ptr<CPhysPrinter>& printer)
{
    // Every client is sent the printer while m_clientLock is held.
    std::lock_guard lock(m_clientLock);
    for (const auto& [connection, client] : m_clients)
        client->SendPrinter(plugged, printer);
}

bool CClientEngine::SetDefaultPrinterName()
{
    // Asked outside the lock: readers of the name do not wait for the spooler.
    std::string name;
    const bool ok = m_links.defaultPrinterName(name);
    if (!ok) {
        IQxLogger::Printf(g_pQxLogger, 0, "CClientEngine::SetDefaultPrinterName: (906)Error getting default printer name");
        return false;
    }
    std::lock_guard lock(m_defaultNameLock);
    m_defaultPrinterName = std::move(name);
    return true;
}

// Returns a copy, so the caller never holds a reference to a string a later update replaces.
std::string CClientEngine::GetDefaultPrinterName()
{
    std::lock_guard lock(m_defaultNameLock);
    return m_defaultPrinterName;
}

std::shared_ptr<CPhysPrinter> CClientEngine::GetPhysPrinter(uint32_t id)
{
    IQxLogger::Printf(g_pQxLogger, 3,
                      "CClientEngine::GetPhysPrinter: (826)Attempting to find physical printer (ID: %d) in the list...",
                      static_cast<int>(id));
    // A shared lock, so lookups run alongside each other but wait for UpdatePrinterList.
    std::shared_lock lock(m_printersLock);
    auto it = m_printers.find(id);
    if (it == m_printers.end()) {
        IQxLogger::Printf(g_pQxLogger, 1, "CClientEngine::GetPhysPrinter: (840)Physical printer (ID: %d) not found in the list.",
                          static_cast<int>(id));
        return nullptr;
    }
    IQxLogger::Printf(g_pQxLogger, 3, "CClientEngine::GetPhysPrinter: (834)Physical printer (ID: %d) found in the list. Name: %s",
                      static_cast<int>(id), it->second->GetPrinterName().c_str());
    return it->second;
}

std::shared_ptr<CPhysPrinter> CClientEngine::GetPhysPrinterByName(const std::string& name)
{
    // An empty name is rejected before any lock is taken.
    if (name.empty()) {
        IQxLogger::Printf(g_pQxLogger, 0, "CClientEngine::GetPhysPrinterByName: (870)Invalid parameter: printer name is empty.");
        return nullptr;
    }
    IQxLogger::Printf(g_pQxLogger, 3,
                      "CClientEngine::GetPhysPrinterByName: (852)Attempting to find physical printer \"%s\" in the list...",
                      name.c_str());
    std::shared_lock lock(m_printersLock);
    // Linear scan; the first printer with that name wins.
    for (const auto& [id, printer] : m_printers) {
        if (printer->GetPrinterName() == name) {
            IQxLogger::Printf(g_pQxLogger, 3,
                              "CClientEngine::GetPhysPrinterByName: (860)Physical printer \"%s\" found in the list. ID: %d",
                              name.c_str(), static_cast<int>(id));
            return printer;
        }
    }
    IQxLogger::Printf(g_pQxLogger, 1, "CClientEngine::GetPhysPrinterByName: (866)Physical printer \"%s\" not found in the list.",
                      name.c_str());
    return nullptr;
}

void CClientEngine::GetAvailablePrinters(std::vector<std::shared_ptr<CPhysPrinter>>& printers)
{
    // Appends to printers without clearing it. Keeps only printers not marked offline in either
    // their attributes or their status.
    std::shared_lock lock(m_printersLock);
    for (const auto& [id, printer] : m_printers) {
        const uint32_t attributes = printer->GetAttributes();
        const uint32_t status = printer->GetStatus();
        if ((attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE) == 0 && (status & PRINTER_STATUS_OFFLINE) == 0)
            printers.push_back(printer);
    }
}

void CClientEngine::SendPrinterToClients(uint32_t id, bool plugged)
{
    // GetPhysPrinter releases its shared lock before clients are told. An id already removed from
    // the table sends nothing.
    if (auto printer = GetPhysPrinter(id))
        SendToClients(plugged, printer);
}

void CClientEngine::CloseRdpClient(const char* guidText, VT_HANDLE connection)
{
    // The text is copied into a string, so the queued task does not depend on the caller's buffer;
    // a null pointer becomes an empty id.
    const std::string guid = guidText ? guidText : "";
    IQxLogger::Printf(g_pQxLogger, 3, "CClientEngine::CloseRdpClient: (358)[Session: %s, Conn: 0x%016" PRIXPTR "] Start closing at the cleanup group... ",
                      guid.c_str(), reinterpret_cast<uintptr_t>(connection));
    // The work runs on the cleanup group, which the destructor waits for, so the captured this
    // stays valid.
    RunCleanup([this, guid, connection] {
        CloseInitConnection(guid, connection, true);
        std::shared_ptr<IProtocolClient> client;
        {
            std::lock_guard lock(m_clientLock);
            auto it = m_clients.find(reinterpret_cast<uintptr_t>(connection));
            if (it != m_clients.end()) {
                // The client is moved out under the lock, and the print manager is told after the
                // lock is released.
                client = std::move(it->second);
                m_clients.erase(it);
            }
        }
        if (client)
            if (auto printManager = PrintManager())
                printManager->OnDisconnect(client);
    });
    IQxLogger::Printf(g_pQxLogger, 3, "CClientEngine::CloseRdpClient: (389)[Session: %s, Conn: 0x%016" PRIXPTR "] end. ", guid.c_str(),
                      reinterpret_cast<uintptr_t>(connection));
}

void CClientEngine::AddClient(VT_HANDLE connection, std::shared_ptr<IProtocolClient> client)
{
    std::lock_guard lock(m_clientLock);
    // A second client for the same connection replaces the first.
    m_clients[reinterpret_cast<uintptr_t>(connection)] = std::move(client);
}

std::shared_ptr<IProtocolClient> CClientEngine::GetClient(VT_HANDLE connection)
{
    std::lock_guard lock(m_clientLock);
    auto it = m_clients.find(reinterpret_cast<uintptr_t>(connection));
    // Returns a shared reference, so the client lives on after a later removal from the map.
    return it == m_clients.end() ? nullptr : it->second;
}

void CClientEngine::RunCleanup(std::function<void()> work) { m_cleanupGroup.Run(std::move(work)); }

std::shared_ptr<IPrintManagerEvents> CClientEngine::PrintManager()
{
    // nullptr when no link is set or the link finds no print manager.
    return m_links.printManager ? m_links.printManager() : nullptr;
}
