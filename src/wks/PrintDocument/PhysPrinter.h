#pragma once
// One local print queue as the print client sees it: its spooler handle, details and capabilities read at
// opening, its paper forms with margins, and a change watch that keeps status and attributes current,
// reports the printer coming online or going offline, asks for a new printer list when the queue goes
// away and hands job notifications to the print manager.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PrinterPaper.h"
#include "platform/Spooler.h"

// One spooler job notification for the print manager.
struct JOB_NOTIFY_DATA {
    uint32_t JobId = 0;
    uint32_t PrinterId = 0;
    std::string PrinterName;
    uint16_t NotifyField = 0;   // JOB_NOTIFY_FIELD_STATUS, _STATUS_STRING or _PAGES_PRINTED
    uint32_t Status = 0;        // JOB_STATUS_* for the status field
    std::string StatusString;   // for the status-string field
    uint32_t PagesPrinted = 0;  // for the pages-printed field
    std::string JobUuid;        // the job's job-uuid where the spooler named it; empty when unknown
};

// How a printer reaches the engines around it. Each link is empty while its engine does not exist
// (start-up, shut-down); the call is then skipped. None is called with a lock of the printer held.
struct PhysPrinterLinks {
    std::function<void(uint32_t printerId, bool plugged)> sendPrinterToClients;   // client engine
    std::function<void()> setPrinterListEvent;                                     // client engine
    std::function<void(std::vector<JOB_NOTIFY_DATA>)> pushJobNotifications;       // print manager queue + event
};

// The printer's default margins, inches; -1.0 until measured (offset state 2).
struct DEFAULT_OFFSETS {
    float PhysicalX = -1.0f;
    float PhysicalY = -1.0f;
    float CalculatedX = -1.0f;
    float CalculatedY = -1.0f;
};

// One paper of the printer record: the code widened, the name cut to 31 characters plus NUL, the four
// margins in the wire's fixed-point form (PrintHelper::NetProtocol::ToFixedPoint).
struct PAPER_RECORD {
    uint32_t PaperSize = 0;
    uint32_t PaperLength = 0;
    uint32_t PaperWidth = 0;
    char16_t FormName[32] = {};
    uint32_t PhysicalOffsetX = 0;
    uint32_t PhysicalOffsetY = 0;
    uint32_t OffsetX = 0;
    uint32_t OffsetY = 0;
};

// Locks, in the only order they may be taken (a later one may be taken while holding an earlier one,
// never the other way round):
//   1. handle lock (recursive): the whole of Open, the closing part of Close, GetHandle;
//   2. notification lock (recursive): one notification batch, status and attributes;
//   3. printer-use lock, then papers lock: each alone, or both at once through one std::scoped_lock; a
//      holder of the printer-use lock (a document rendering) may take the papers lock, never the reverse.
// The log prefix (ToString) takes no lock, so any path may log. No lock of a printer is held while it
// calls its links, and the change watch's callback takes only the notification lock.
class CPhysPrinter : public std::enable_shared_from_this<CPhysPrinter> {
public:
    CPhysPrinter(uint32_t printerId, const std::string& printerName, uint32_t attributes, PhysPrinterLinks links = {});
    ~CPhysPrinter();
    CPhysPrinter(const CPhysPrinter&) = delete;
    CPhysPrinter& operator=(const CPhysPrinter&) = delete;

    bool Open();
    void Close();
    Spooler::Printer* GetHandle();
    std::string ToString();
    // The handle's Id for log prefixes of other objects; takes no lock.
    uint32_t GetHandleId() const { return m_handleId.load(std::memory_order_relaxed); }
    bool GetDetails();
    bool GetPrinterCapability();

    // Papers and margins.
    bool GetPapers();
    bool FindPaper(uint32_t width, uint32_t length, PRINTER_PAPER* paper, uint32_t* match);
    bool GetPhysicalOffset();
    bool GetPaperOffset(PRINTER_PAPER& paper, const Spooler::Media& media);
    // False when a changed form (or the default paper) could not be measured. Caller holds the papers lock.
    bool UpdatePhysicalOffset(const std::vector<uint16_t>& codes);
    bool GetPapersInfo(std::vector<PAPER_RECORD>& records, DEFAULT_OFFSETS& offsets);

    uint32_t GetPrinterId() const { return m_printerId; }
    const std::string& GetPrinterName() const { return m_printerName; }
    uint32_t GetAttributes();
    uint32_t GetStatus();
    bool IsOffline();
    uint32_t GetSupportedFields() const { return m_supportedFields; }
    bool IsColorCapable() const { return m_colorCapable != 0; }
    bool IsDuplexCapable() const { return m_duplexCapable != 0; }
    bool IsCollateCapable() const { return m_collateCapable != 0; }
    uint32_t GetMaxPaperWidth() const { return m_maxPaperWidth; }
    uint32_t GetMaxPaperLength() const { return m_maxPaperLength; }
    uint32_t GetMinPaperWidth() const { return m_minPaperWidth; }
    uint32_t GetMinPaperLength() const { return m_minPaperLength; }
    std::vector<std::pair<int, int>> GetResolutions();
    // Pixel bytes of the largest page the printer can print: its largest paper (or custom extent) at its
    // highest listed resolution, 32 bits a pixel; at most ImageDecoder::kMaxPageBytes, which it is also
    // while the printer lists no papers.
    uint64_t GetPageBound();
    uint32_t GetOffsetState();
    std::vector<PRINTER_PAPER> GetPaperList();
    // A printer that writes files (cups-pdf, file: devices, or one of the Windows file printers by name).
    bool IsFilePrinter();
    // The print client makes a document's copies itself, never the queue: the job carries PWG raster,
    // of which CUPS sends no copies on (an IPP Everywhere queue passes the raster to the printer without
    // them), so asking the queue would print one copy on some queues and copies of copies on others.
    static bool EmulatesCopies() { return true; }
    // Held while driver settings change or a document renders on this printer.
    std::mutex& PrinterUseLock() { return m_printerUseLock; }

    // The change watch's callback: one batch of the spooler's notifications.
    void OnPrinterChangeNotification(const Spooler::PrinterBatch& batch);

private:
    struct JobFields {
        std::string uuid;
        uint32_t status = 0;
        std::string statusString;
        uint32_t pagesPrinted = 0;
    };

    // What a batch asks for beyond this printer's own state; done off the poller thread.
    struct FollowUp {
        bool refreshPapers = false;     // back online: re-read the papers
        int report = 0;                 // 1 plugged, -1 unplugged, to the client engine
        bool printerListEvent = false;  // being deleted: the client engine enumerates again
    };

    std::vector<PRINTER_PAPER> FirstPaperList(const Spooler::Capabilities& caps);
    bool HasNoOffsets();
    bool MeasureDefaultOffsets();   // under the papers lock; false when there is no paper to measure
    void ProcessBatch(const Spooler::PrinterBatch& batch, FollowUp& next);
    void RunFollowUp(const FollowUp& next);

    std::mutex m_printerUseLock;
    const uint32_t m_printerId;
    const std::string m_printerName;
    std::string m_deviceName;
    std::string m_portName;
    std::unique_ptr<Spooler::Printer> m_printer;   // the printer handle
    std::atomic<uint32_t> m_handleId{0};           // its Id for the log prefix; written under the handle lock
    std::unique_ptr<Spooler::Watch> m_notification;   // the change watch; releasing it waits for its callback
    std::recursive_mutex m_handleLock;
    std::recursive_mutex m_notificationLock;
    uint32_t m_attributes;
    uint32_t m_status = 0;
    uint32_t m_supportedFields = 0;
    uint32_t m_maxPaperWidth = 0, m_maxPaperLength = 0;
    uint32_t m_minPaperWidth = 0, m_minPaperLength = 0;
    std::vector<PRINTER_PAPER> m_papers;
    std::mutex m_papersLock;
    DEFAULT_OFFSETS m_defaultOffsets;
    uint32_t m_colorCapable = 0;
    uint32_t m_duplexCapable = 0;
    uint32_t m_collateCapable = 0;
    uint32_t m_offsetState = 0;

    // Platform state: the media behind the forms (margins, PWG names), the default medium, resolutions,
    // the device URI and queue type, and the last values reported per job (the spooler reports changes only).
    std::map<std::string, Spooler::Media> m_media;   // by FormName; under the papers lock
    std::optional<Spooler::Media> m_defaultMedia;    // under the papers lock
    std::vector<std::pair<int, int>> m_resolutions;
    std::string m_deviceUri;
    uint32_t m_printerType = 0;
    uint32_t m_pagesPerMinute = 0;
    std::map<uint32_t, JobFields> m_jobs;            // under the notification lock
    PhysPrinterLinks m_links;
};
