/*
 * Runs the print client's hidden dialog on a message loop. DoModal hooks session-end signals and
 * an optional printer watch into the loop. OnInitDialog then starts two joinable threads: one
 * brings the engines up through the Hooks, the other waits for an exit request from the process
 * exit signal or the session's exit socket. Every way of ending (exit request, session end, close
 * message) leads to OnCancel. OnCancel stops both threads and the watch, lets the client engine
 * release the window, destroys the global manager and quits the loop. Hooks::Program binds each
 * step to the global manager and the spooler; the constructor accepts any other set of functions.
 */
#include "PrintDocumentDlg.h"

#include <cerrno>
#include <exception>
#include <utility>

#include "ClientEngine.h"
#include "ExitSignal.h"
#include "FileStorage.h"
#include "GlobalManager.h"
#include "NetworkEngine.h"
#include "IqxException.h"
#include "QxLogger.h"
#include "platform/ExitChannel.h"
#include "platform/LastError.h"
#include "platform/PrinterWatch.h"
#include "platform/Spooler.h"
#include "platform/SessionSignals.h"

using platform::DeviceChange;
using platform::Message;

namespace {

// One poll of the printer watch must not hold up the shut-down for long.
constexpr std::chrono::milliseconds kWatchProbeLimit{2000};

// The user's default printer; errno set when there is none (ENOENT) or CUPS cannot be asked.
std::optional<std::string> DefaultPrinterName()
{
    std::string name;
    // The spooler's three outcomes map onto distinct errno values, so a missing default (ENOENT)
    // stays apart from a spooler that could not be asked (EHOSTUNREACH); only Found yields a name.
    switch (Spooler::GetDefaultPrinter(name)) {
    case Spooler::DefaultResult::Found:
        return name;
    case Spooler::DefaultResult::NoDefault:
        errno = ENOENT;
        break;
    case Spooler::DefaultResult::Failed:
        errno = EHOSTUNREACH;
        break;
    }
    return std::nullopt;
}

// Whether the queue can be opened; errno set when not.
bool CanOpen(const std::string& name)
{
    // The opened printer is only tested for success and is not kept.
    if (Spooler::Printer::Open(name))
        return true;
    // LastError is read straight after the failed open; any code other than not-found is reported
    // as unreachable.
    errno = Spooler::LastError() == Spooler::kErrorNotFound ? ENOENT : EHOSTUNREACH;
    return false;
}

}  // namespace

// Each hook looks up CGlobalManager::Instance() anew on every call and treats a null manager or a
// null engine as failure (false or 0) or as nothing to do, so calling a hook while the engines are
// absent is harmless.
CPrintDocumentDlg::Hooks CPrintDocumentDlg::Hooks::Program()
{
    Hooks h;
    h.defaultPrinterName = [] { return DefaultPrinterName(); };
    h.openPrinter = [](const std::string& name) { return CanOpen(name); };
    h.createEngines = [] {
        CGlobalManager* gm = CGlobalManager::Instance();
        // Only this step builds the engines; every later hook finds them again through the
        // manager.
        return gm != nullptr && gm->Create();
    };
    h.runNetworkEngine = [] {
        CGlobalManager* gm = CGlobalManager::Instance();
        auto engine = gm != nullptr ? gm->GetNetworkEngine() : nullptr;
        // The int from the network engine's Run becomes the start-up thread's result; with no
        // engine it is 0.
        return engine ? engine->Run() : 0;
    };
    h.runClientEngine = [](platform::MessageLoop& window) {
        CGlobalManager* gm = CGlobalManager::Instance();
        auto engine = gm != nullptr ? gm->GetClientEngine() : nullptr;
        // The loop is passed as the window the client engine registers its device notifications
        // with.
        return engine != nullptr && engine->Run(window);
    };
    h.releaseWindow = [] {
        CGlobalManager* gm = CGlobalManager::Instance();
        if (auto engine = gm != nullptr ? gm->GetClientEngine() : nullptr)
            engine->ReleaseWindow();
    };
    h.wakePrinterList = [] {
        CGlobalManager* gm = CGlobalManager::Instance();
        if (auto engine = gm != nullptr ? gm->GetClientEngine() : nullptr)
            engine->SetPrinterListEvent();
    };
    h.setDefaultPrinterName = [] {
        CGlobalManager* gm = CGlobalManager::Instance();
        if (auto engine = gm != nullptr ? gm->GetClientEngine() : nullptr)
            engine->SetDefaultPrinterName();
    };
    // With these hooks this step is always present, so a manager without file storage makes it
    // false, and start-up stops before the client engine runs.
    h.runTempCleanup = [] {
        CGlobalManager* gm = CGlobalManager::Instance();
        auto storage = gm != nullptr ? gm->GetFileStorage() : nullptr;
        return storage && storage->RunTempCleanup();
    };
    return h;
}

// Only a reference to the loop is kept, so the loop must outlive the dialog, as it does in
// InitInstance, where the loop is declared first.
CPrintDocumentDlg::CPrintDocumentDlg(platform::MessageLoop& loop, std::string runtimeDir, std::string sessionKey,
                                     Hooks hooks)
    : m_loop(loop), m_runtimeDir(std::move(runtimeDir)), m_sessionKey(std::move(sessionKey)),
      m_hooks(std::move(hooks))
{
}

CPrintDocumentDlg::~CPrintDocumentDlg()
{
    // Normally OnCancel has done this already; a dialog torn down otherwise must not leave threads.
    m_exitWatchThread.Stop();
    // The exit-watch thread is stopped before the start-up thread, the same order as in OnCancel.
    m_initThread.Stop();
    if (m_printerWatch)
        m_printerWatch->Stop();
    // The signals callback captures this, and the loop outlives the dialog, so the source must
    // leave the loop before the dialog is freed.
    if (m_signals)
        m_loop.RemoveSource(m_signals->Fd());
}

std::string CPrintDocumentDlg::ExitSocketPath() const
{
    // An empty path makes the exit-watch thread give up listening at once.
    return m_runtimeDir.empty() ? std::string() : platform::ExitChannel::PathFor(m_runtimeDir, m_sessionKey);
}

void CPrintDocumentDlg::DoModal()
{
    // The handler is in place before OnInitDialog starts the thread that posts close messages to
    // the loop.
    m_loop.SetHandler([this](const Message& m) { return WindowProc(m); });
    try {
        m_signals = std::make_unique<platform::SessionSignals>();
        m_loop.AddSource(m_signals->Fd(), platform::MessageLoop::kReadable, [this](uint32_t) {
            // A zero read is ignored; any other value is taken as the session ending.
            if (m_signals->Read() != 0)
                OnQueryEndSession();
        });
    } catch (const std::exception& e) {
        // Without it the session end is not seen; "/exit" still works.
        IQxLogger::Printf(g_pQxLogger, 0, "CPrintDocumentDlg::DoModal: (%d)Exception: Error(%u) Desc(\"%s\")",
                          __LINE__, static_cast<unsigned>(iqxlib::GetLastError()), e.what());
        // Reset so that the destructor does not try to remove a source whose registration may have
        // thrown.
        m_signals.reset();
    }
    if (m_hooks.watchPrinters) {
        // The printer watch polls every five seconds, each poll bounded by kWatchProbeLimit, and
        // runs only when the hooks ask for it.
        m_printerWatch = std::make_unique<platform::PrinterWatch>(
            m_loop, std::chrono::seconds(5), [] { return platform::PrinterWatch::AskCups(kWatchProbeLimit); });
        m_printerWatch->Start();
    }
    OnInitDialog();
    // Run returns once EndDialog quits the loop; OnCancel, which calls it, runs on this loop's
    // thread.
    m_loop.Run();
}

bool CPrintDocumentDlg::OnInitDialog()
{
    try {
        // Each thread is built in a local and swapped in, so a throw leaves the member untouched.
        // The start-up thread goes first: if only the watch fails to start, start-up still runs
        // but "/exit" is not watched.
        CJoinableThread init(this, &CPrintDocumentDlg::InitializePrintThread);
        m_initThread.Swap(init);
        CJoinableThread watch(this, &CPrintDocumentDlg::WaitExitNotificationThread);
        m_exitWatchThread.Swap(watch);
    } catch (const iqxlib::CIqxException& e) {
        IQxLogger::Printf(g_pQxLogger, 0,
                          "CPrintDocumentDlg::OnInitDialog: (134)Exception: Error(%u), Module(\"%s\"), Line(%u), "
                          "Desc(\"%s\")",
                          e.Error(), e.Module().c_str(), e.Line(), e.Text().c_str());
        return false;
    } catch (const std::exception& e) {
        IQxLogger::Printf(g_pQxLogger, 0, "CPrintDocumentDlg::OnInitDialog: (127)Exception: Error(%u) Desc(\"%s\")",
                          static_cast<unsigned>(iqxlib::GetLastError()), e.what());
        return false;
    }
    return true;
}

int CPrintDocumentDlg::InitializePrintThread(iqxlib::Event&, void*)
{
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintDocumentDlg::InitializePrintThread: (242)begin...");
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintDocumentDlg::InitializePrintThread: (292)Attempting to get default printer...");

    // The default-printer lookup only feeds the log: its failure does not stop the engines from
    // starting.
    std::optional<std::string> name;
    if (m_hooks.defaultPrinterName)
        name = m_hooks.defaultPrinterName();
    else
        iqxlib::SetLastError(iqxlib::ERROR_NOT_SUPPORTED);
    if (name) {
        IQxLogger::Printf(g_pQxLogger, 3, "CPrintDocumentDlg::InitializePrintThread: (296)Default printer: %s",
                          name->c_str());
        if (m_hooks.openPrinter)
            m_hooks.openPrinter(*name);  // only whether it opens; nothing else is done with it
    } else {
        IQxLogger::Printf(g_pQxLogger, 0,
                          "CPrintDocumentDlg::InitializePrintThread: (323)Failed to get default printer. GLE = %d",
                          iqxlib::GetLastError());
    }

    int result = 0;
    // A build without the document store has no sweep of its temporary files: that step is skipped.
    if (m_hooks.createEngines && m_hooks.createEngines() && (!m_hooks.runTempCleanup || m_hooks.runTempCleanup()) &&
        m_hooks.runClientEngine && m_hooks.runClientEngine(m_loop) && m_hooks.runNetworkEngine)
        result = m_hooks.runNetworkEngine();

    IQxLogger::Printf(g_pQxLogger, 3, "CPrintDocumentDlg::InitializePrintThread: (381)end. Result = %d", result);
    return result;
}

int CPrintDocumentDlg::WaitExitNotificationThread(iqxlib::Event& stopEvent, void*)
{
    ExitSignal& exitSignal = ExitSignal::Process();
    platform::ExitChannel channel;
    const std::string path = ExitSocketPath();
    // Any of these failures ends the thread with 0: "/exit" then cannot reach this instance, while
    // session end and close messages still work.
    if (!exitSignal.Valid() || path.empty() || !channel.Listen(path)) {
        IQxLogger::Printf(g_pQxLogger, 0,
                          "CPrintDocumentDlg::WaitExitNotificationThread: (521)Failed to create exit event: \"%s\"",
                          path.empty() ? "(no private runtime folder)" : path.c_str());
        return 0;
    }
    for (;;) {
        // The exit event comes first, so it wins when it is set together with the stop event.
        const uint32_t wait = iqxlib::WaitAny(
            {iqxlib::WaitItem(exitSignal.Event()), iqxlib::WaitItem(channel.ListenFd()), iqxlib::WaitItem(stopEvent)},
            iqxlib::INFINITE);
        if (wait == iqxlib::WAIT_OBJECT_0) {
            IQxLogger::Printf(g_pQxLogger, 3, "CPrintDocumentDlg::WaitExitNotificationThread: (528)Exit event signaled");
            // OnQueryEndSession sets m_sessionEnd and already runs OnCancel on the loop's thread,
            // so posting a close here would run the shut-down a second time.
            if (m_sessionEnd.load() != 0)
                return 1;
            // Posted, never sent: the dialog may at this moment be in OnCancel waiting for this thread.
            m_loop.Post(Message{platform::kMsgRemoveTrayIcon, {}});
            m_loop.Post(Message{platform::kMsgClose, {}});
            return 1;
        }
        if (wait == iqxlib::WAIT_OBJECT_0 + 1) {
            // An accepted request sets the exit signal, which wakes the first wait item on the
            // next round; a rejected one only loops again.
            if (channel.AcceptRequest())
                exitSignal.Set();
            continue;
        }
        // The stop event is set when OnCancel or the destructor stops this thread.
        if (wait == iqxlib::WAIT_OBJECT_0 + 2) {
            IQxLogger::Printf(g_pQxLogger, 2, "CPrintDocumentDlg::WaitExitNotificationThread: (536)Stop on exit event...");
            return 1;
        }
        IQxLogger::Printf(g_pQxLogger, 0,
                          "CPrintDocumentDlg::WaitExitNotificationThread: (540)Failed to wait for exit event "
                          "notification. dwWait = %d",
                          static_cast<int>(wait));
        return 0;
    }
}

// Runs on the loop's thread. The exit-watch thread is stopped first so that it can post nothing
// more. The engines are released and destroyed only after both threads are joined, so no thread
// still uses them. The loop is quit last.
void CPrintDocumentDlg::OnCancel()
{
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintDocumentDlg::OnCancel: (227)begin...");
    m_exitWatchThread.Stop();
    m_initThread.Stop();  // waits for an unfinished start-up; each of its steps is bounded
    if (m_printerWatch)
        m_printerWatch->Stop();
    // A channel or printer callback may hold the client engine past the end of the loop: its device
    // notifications go now, while the loop they are registered with still exists.
    if (m_hooks.releaseWindow)
        m_hooks.releaseWindow();
    if (CGlobalManager* gm = CGlobalManager::Instance())
        gm->Destroy();
    EndDialog();
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintDocumentDlg::OnCancel: (237)end.");
}

void CPrintDocumentDlg::EndDialog()
{
    m_loop.Quit();
}

bool CPrintDocumentDlg::OnQueryEndSession()
{
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintDocumentDlg::OnQueryEndSession: User logoff...");
    // Stored before the exit signal is set, so the exit-watch thread, once woken, already sees it
    // and returns without posting.
    m_sessionEnd.store(1);
    // A start-up step still to come then skips itself, and the exit-watch thread sends nothing.
    ExitSignal::Process().Set();
    OnCancel();
    IQxLogger::Printf(g_pQxLogger, 2, "CPrintDocumentDlg::OnQueryEndSession: App stopped successfully");
    return true;
}

intptr_t CPrintDocumentDlg::OnDeviceChange(const DeviceChange& change)
{
    // Every event other than Arrival is logged as a removal.
    const char* type =
        change.event == DeviceChange::Event::Arrival ? "DBT_DEVICEARRIVAL" : "DBT_DEVICEREMOVECOMPLETE";
    IQxLogger::Printf(g_pQxLogger, 4, "CPrintDocumentDlg::OnDeviceChange: (400)EventType: %s, Name: %s GuidClassInterface: %s",
                      type, change.name.c_str(), change.deviceClass.c_str());
    if (m_hooks.wakePrinterList)
        m_hooks.wakePrinterList();
    // Always reports the change as handled.
    return 1;
}

// A setting change may be a new default printer, so the printer list is woken and the default name
// is taken again.
void CPrintDocumentDlg::OnSettingChange()
{
    if (m_hooks.wakePrinterList)
        m_hooks.wakePrinterList();
    if (m_hooks.setDefaultPrinterName)
        m_hooks.setDefaultPrinterName();
}

intptr_t CPrintDocumentDlg::WindowProc(const Message& message)
{
    switch (message.id) {
    case platform::kMsgRemoveTrayIcon:
        return 1;  // no notification-area icon exists on this platform
    case platform::kMsgReserved:
        return 0;
    case platform::kMsgDeviceChange:
        return OnDeviceChange(message.device);
    case platform::kMsgSettingChange:
        OnSettingChange();
        return 0;
    // Posted by the exit-watch thread on an exit request; it ends the dialog like a session end
    // does.
    case platform::kMsgClose:
        OnCancel();
        return 0;
    default:
        return 0;
    }
}
