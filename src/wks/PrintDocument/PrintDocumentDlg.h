// The hidden dialog of the print client: it owns the start-up thread (engines up) and the exit-watch
// thread, answers the messages that matter for printing (printer changes, default-printer changes,
// session end) and performs the one orderly shut-down. It has no window: its "window" is the message
// loop it runs, which is also what the client engine registers its device notifications with.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "SingleThread.h"
#include "platform/MessageLoop.h"

namespace platform {
class PrinterWatch;
class SessionSignals;
}  // namespace platform

class CPrintDocumentDlg {
public:
    // What the dialog asks of the engines and of the spooler. An empty function is a step that
    // this build does not have: it counts as failed (start-up) or does nothing (notifications).
    struct Hooks {
        std::function<std::optional<std::string>()> defaultPrinterName;  // errno set when empty
        std::function<bool(const std::string&)> openPrinter;
        std::function<bool()> createEngines;
        std::function<bool()> runTempCleanup;  // empty: no document store, nothing to sweep
        std::function<bool(platform::MessageLoop& window)> runClientEngine;
        // Lets go of what the client engine registered with the window, before the engines go.
        std::function<void()> releaseWindow;
        std::function<int()> runNetworkEngine;
        std::function<void()> wakePrinterList;       // when the client engine exists
        std::function<void()> setDefaultPrinterName;  // when the client engine exists
        bool watchPrinters = true;                    // CUPS queue and default-printer watch

        // The program's own steps, over the global manager and CUPS.
        static Hooks Program();
    };

    // runtimeDir (ending in '/') and sessionKey place the exit socket; an empty runtimeDir means the
    // session has no private folder, and then "/exit" cannot reach this instance.
    CPrintDocumentDlg(platform::MessageLoop& loop, std::string runtimeDir, std::string sessionKey,
                      Hooks hooks = Hooks::Program());
    ~CPrintDocumentDlg();
    CPrintDocumentDlg(const CPrintDocumentDlg&) = delete;
    CPrintDocumentDlg& operator=(const CPrintDocumentDlg&) = delete;

    // Creates the dialog's sources, runs OnInitDialog and the loop until the dialog ends.
    void DoModal();

    bool OnInitDialog();
    void OnCancel();
    bool OnQueryEndSession();
    intptr_t OnDeviceChange(const platform::DeviceChange& change);
    void OnSettingChange();
    intptr_t WindowProc(const platform::Message& message);

    int InitializePrintThread(iqxlib::Event& stopEvent, void* context);
    int WaitExitNotificationThread(iqxlib::Event& stopEvent, void* context);

    platform::MessageLoop& Window() noexcept { return m_loop; }
    std::string ExitSocketPath() const;

private:
    void EndDialog();

    platform::MessageLoop& m_loop;
    std::string m_runtimeDir;
    std::string m_sessionKey;
    Hooks m_hooks;
    CJoinableThread m_initThread;
    CJoinableThread m_exitWatchThread;
    std::atomic<uint32_t> m_sessionEnd{0};
    std::unique_ptr<platform::SessionSignals> m_signals;
    std::unique_ptr<platform::PrinterWatch> m_printerWatch;
};
