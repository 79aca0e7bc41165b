/*
 * Wraps one spooler print queue. Open takes the queue handle, reads its details and capabilities,
 * measures paper offsets and starts a watch whose callbacks keep status, attributes and per-job
 * fields up to date. The state is split among locks: m_handleLock covers the handle and the watch;
 * m_papersLock covers the papers, media, resolutions and offset state; m_notificationLock covers
 * status, attributes and job history. The change callback only compares and updates under the
 * notification lock, then posts paper re-reads and client reports as a separate task through the
 * links given at construction. Close releases the watch before it drops the handle.
 */
#include "PhysPrinter.h"

#include "IqxException.h"
#include "NetProtocol.h"
#include "PrintHelper.h"
#include "QxLogger.h"
#include "Utf.h"
#include "platform/ImageDecoder.h"
#include "platform/SpoolerTypes.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>

namespace {

// A printer-type bit. HasNoOffsets treats a queue that carries it like a file printer.
constexpr uint32_t kFaxType = 0x40000;   // CUPS_PRINTER_FAX
// The resolution assumed when the queue lists none, both for the page bound and for offset
// measurement.
constexpr int kDefaultDpi = 300;

// The Windows file printers keep their names in the list, so that a queue bearing one is treated alike.
bool IsWindowsFilePrinterName(const std::string& name) {
    return name == "Microsoft XPS Document Writer" || name == "Microsoft Print to PDF";
}

// Either the status bit or the work-offline attribute counts as offline. It is checked before and
// after each batch to detect a change of state.
bool Offline(uint32_t status, uint32_t attributes) {
    return (status & PRINTER_STATUS_OFFLINE) || (attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE);
}

// Converts hundredths of a millimetre to device pixels, at 2540 hundredths per inch, using a
// 64-bit product. Example: 21000 (210 mm) at 300 dpi gives 21000*300/2540 = 2480 after truncation.
int Pixels(int hundredths, int dpi) { return static_cast<int>(static_cast<int64_t>(hundredths) * dpi / 2540); }

}  // namespace

// Only stores identity, attributes and links; nothing talks to the spooler until Open.
CPhysPrinter::CPhysPrinter(uint32_t printerId, const std::string& printerName, uint32_t attributes, PhysPrinterLinks links)
    : m_printerId(printerId), m_printerName(printerName), m_attributes(attributes), m_links(std::move(links)) {}

CPhysPrinter::~CPhysPrinter() {
    IQxLogger::Printf(g_pQxLogger, 3, "CPhysPrinter::~CPhysPrinter: (59)[~] destructor start...");
    // Close releases the watch, which waits for a running callback, before the handle goes, so the
    // callback's captured pointer is not used after destruction.
    Close();
    IQxLogger::Printf(g_pQxLogger, 3, "CPhysPrinter::~CPhysPrinter: (63)[~] destructor end.");
}

std::string CPhysPrinter::ToString() {
    char buf[512];
    // The handle id is read through its atomic load and no lock is taken, which lets Open and
    // Close log while they hold m_handleLock.
    std::snprintf(buf, sizeof(buf), "ID:%d, PrinterName: \"%s\", Handle: 0x%x", static_cast<int>(m_printerId),
                  m_printerName.c_str(), m_handleId.load());
    return buf;
}

Spooler::Printer* CPhysPrinter::GetHandle() {
    IQxLogger::Printf(g_pQxLogger, 4, "CPhysPrinter::GetHandle: (81)[%s]: begin...", ToString().c_str());
    IQxLogger::Printf(g_pQxLogger, 4, "CPhysPrinter::GetHandle: (83)[%s]: Attempting to acquire a mutex to lock a printer handle...",
                      ToString().c_str());
    std::lock_guard lock(m_handleLock);
    IQxLogger::Printf(g_pQxLogger, 4, "CPhysPrinter::GetHandle: (86)[%s]: Returning a printer handle: 0x%016" PRIXPTR,
                      ToString().c_str(), reinterpret_cast<uintptr_t>(m_printer.get()));
    // The returned pointer stays owned by m_printer and becomes invalid once Close resets it.
    return m_printer.get();
}

bool CPhysPrinter::Open() {
    IQxLogger::Printf(g_pQxLogger, 3, "CPhysPrinter::Open: (98)[%s]: start printer opening...", ToString().c_str());
    std::lock_guard lock(m_handleLock);
    // A second Open succeeds without reading anything again; the capabilities and watch from the
    // first call stay.
    if (m_printer) {
        IQxLogger::Printf(g_pQxLogger, 1, "CPhysPrinter::Open: (224)[%s]: Printer is already open", ToString().c_str());
        return true;
    }
    m_printer = Spooler::Printer::Open(m_printerName);
    // m_handleId mirrors the handle's id for logging, and is zero when the open failed.
    m_handleId = m_printer ? m_printer->Id() : 0u;
    if (!m_printer) {
        IQxLogger::Printf(g_pQxLogger, 0, "CPhysPrinter::Open: (219)[%s]: Unable to open printer. GLE=%d",
                          ToString().c_str(), Spooler::LastError());
    } else {
        IQxLogger::Printf(g_pQxLogger, 3, "CPhysPrinter::Open: (108)[%s]: printer opened", ToString().c_str());
        // The device URI and printer type are stored before the offsets are measured, because
        // IsFilePrinter and HasNoOffsets read them.
        m_deviceUri = m_printer->DeviceUri();
        m_printerType = m_printer->PrinterType();
        if (!GetDetails()) {
            IQxLogger::Printf(g_pQxLogger, 0, "CPhysPrinter::Open: (114)[%s]: Unable to get printer details. Close printer and exit...",
                              ToString().c_str());
            Close();
            return false;
        }
        // Missing capabilities or offsets only log. The printer still opens, with an empty paper
        // list or with offset state 0, which GetPapersInfo tries to measure again.
        if (!GetPrinterCapability())
            IQxLogger::Printf(g_pQxLogger, 0, "CPhysPrinter::Open: (119)[%s]: Unable to get printer capabilities", ToString().c_str());
        if (!GetPhysicalOffset())
            IQxLogger::Printf(g_pQxLogger, 0, "CPhysPrinter::Open: (122)[%s]: Unable to get papers physical offset", ToString().c_str());
        std::optional<Spooler::PrinterInfo2> info6;
        // Level 6 gives the first status, the baseline that ProcessBatch compares batches against.
        // Unlike the capability reads, failing here makes Open fail.
        if (!PrintHelper::Printer::GetPrinterInfo(m_printer.get(), 6, info6)) {
            IQxLogger::Printf(g_pQxLogger, 0, "CPhysPrinter::Open: (127)[%s]: Error getting printer status. Close printer and exit...",
                              ToString().c_str());
            Close();
            return false;
        }
        {
            std::lock_guard n(m_notificationLock);
            m_status = info6->status;
        }
        const std::string printerFields = PrintHelper::PrinterNotifyFieldText(PRINTER_NOTIFY_FIELD_STATUS) + ", " +
                                          PrintHelper::PrinterNotifyFieldText(PRINTER_NOTIFY_FIELD_ATTRIBUTES);
        const std::string jobFields = PrintHelper::JobNotifyFieldText(JOB_NOTIFY_FIELD_STATUS) + ", " +
                                      PrintHelper::JobNotifyFieldText(JOB_NOTIFY_FIELD_STATUS_STRING) + ", " +
                                      PrintHelper::JobNotifyFieldText(JOB_NOTIFY_FIELD_PAGES_PRINTED);
        IQxLogger::Printf(g_pQxLogger, 3,
                          "CPhysPrinter::Open: (182)[%s]: Attempt to set printer change notification: Filter = %s, PrinterField = %s, JobField = %s...",
                          ToString().c_str(), PrintHelper::PrinterChangeText(PRINTER_CHANGE_FORM).c_str(),
                          printerFields.c_str(), jobFields.c_str());
        try {
            // The callback captures this as a raw pointer. Releasing the watch in Close waits for
            // a running callback, which is what makes the capture valid for the object's lifetime.
            m_notification = Spooler::NotificationPoller::Instance().WatchPrinter(
                m_printerName, [this](const Spooler::PrinterBatch& b) { OnPrinterChangeNotification(b); });
            IQxLogger::Printf(g_pQxLogger, 3, "CPhysPrinter::Open: (189)[%s]: printer change notification event created: Handle = 0x%x",
                              ToString().c_str(), m_printer->Id());
            IQxLogger::Printf(g_pQxLogger, 3, "CPhysPrinter::Open: (198)[%s]: threadpool 'wait' for printer change notification created",
                              ToString().c_str());
            // True is returned only once the watch exists. An exception from WatchPrinter falls
            // through to Close and false.
            return true;
        } catch (const std::exception& e) {
            IQxLogger::Printf(g_pQxLogger, 0, "CPhysPrinter::Open: (203)[%s]: Exception => Descr: \"%s\"", ToString().c_str(), e.what());
        }
    }
    // Reached when the spooler refused the handle or when the watch threw.
    Close();
    IQxLogger::Printf(g_pQxLogger, 0, "CPhysPrinter::Open: (230)[%s]: error printer open", ToString().c_str());
    return false;
}

void CPhysPrinter::Close() {
    IQxLogger::Printf(g_pQxLogger, 3, "CPhysPrinter::Close: (236)[%s]: Start waiting for threadpool 'wait' to close...",
                      ToString().c_str());
    std::unique_ptr<Spooler::Watch> watch;
    {
        std::lock_guard lock(m_handleLock);
        // The watch is taken out under m_handleLock but released after the lock is gone, because
        // the release waits for a running callback and that wait should not happen while the
        // handle lock is held.
        watch = std::move(m_notification);
    }
    const bool hadWatch = watch != nullptr;
    watch.reset();   // stops the callbacks and waits for a running one
    {
        std::lock_guard lock(m_papersLock);
        // State 0 means the offsets were not obtained, so after a reopen GetPhysicalOffset
        // measures them again.
        m_offsetState = 0;
    }
    std::lock_guard lock(m_handleLock);
    if (m_printer) {
        IQxLogger::Printf(g_pQxLogger, 3, "CPhysPrinter::Close: (245)[%s]: start printer closing...", ToString().c_str());
        // The id is kept before the reset only for the closing log line.
        const uint32_t id = m_printer->Id();
        m_printer.reset();
        m_handleId = 0;
        IQxLogger::Printf(g_pQxLogger, 3, "CPhysPrinter::Close: (250)[%s]: printer closed", ToString().c_str());
        if (hadWatch)
            IQxLogger::Printf(g_pQxLogger, 3, "CPhysPrinter::Close: (259)[%s]: Printer change notification (h = 0x%x) closed",
                              ToString().c_str(), id);
    }
}

// Keeps the device name, port and average pages per minute from level 2; every other field is only
// logged. GetPrinterCapability later reads the rate, so this must run first.
bool CPhysPrinter::GetDetails() {
    std::optional<Spooler::PrinterInfo2> info;
    if (!PrintHelper::Printer::GetPrinterInfo(GetHandle(), 2, info)) return false;
    // One ToString snapshot keeps p valid for every log call below.
    const std::string me = ToString();
    const char* p = me.c_str();
    if (!info->serverName.empty())
        IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::GetDetails: (476)[%s]: Server that controls the printer: %s", p, info->serverName.c_str());
    else
        IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::GetDetails: (478)[%s]: Printer is controlled locally.", p);
    m_deviceName = info->printerName;
    IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::GetDetails: (481)Name of printer: \"%s\"", m_deviceName.c_str());
    if (info->attributes & PRINTER_ATTRIBUTE_SHARED)
        IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::GetDetails: (484)[%s]: share point for the printer: \"%s\"", p, info->shareName.c_str());
    m_portName = info->portName;
    IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::GetDetails: (487)[%s]: port(s) used to transmit data to the printer: \"%s\"", p, m_portName.c_str());
    IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::GetDetails: (489)[%s]: name of the printer driver: \"%s\"", p, info->driverName.c_str());
    if (!info->comment.empty())
        IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::GetDetails: (492)[%s]: description of the printer: \"%s\"", p, info->comment.c_str());
    if (!info->location.empty())
        IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::GetDetails: (495)[%s]: physical location of the printer: \"%s\"", p, info->location.c_str());
    if (!info->printProcessor.empty())
        IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::GetDetails: (498)[%s]: name of the print processor used by the printer: \"%s\"", p,
                          info->printProcessor.c_str());
    IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::GetDetails: (500)[%s]: priority value that the spooler uses to route print jobs: %d", p,
                      static_cast<int>(info->priority));
    IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::GetDetails: (501)[%s]: earliest time at which the printer will print a job: %d", p,
                      static_cast<int>(info->startTime));
    IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::GetDetails: (502)[%s]: default priority value assigned to each print job: %d", p,
                      static_cast<int>(info->defaultPriority));
    IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::GetDetails: (503)[%s]: latest time at which the printer will print a job: %d", p,
                      static_cast<int>(info->untilTime));
    IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::GetDetails: (504)[%s]: printer status: %s", p,
                      PrintHelper::PrinterStatusText(info->status).c_str());
    IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::GetDetails: (505)[%s]: number of print jobs that have been queued for the printer: %d", p,
                      static_cast<int>(info->jobs));
    IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::GetDetails: (506)[%s]: average number of pages per minute that have been printed on the printer: %d",
                      p, static_cast<int>(info->averagePPM));
    m_pagesPerMinute = info->averagePPM;
    return true;
}

// Builds the paper list from the queue's media and logs it as three numbered listings: names, size
// codes and dimensions.
std::vector<PRINTER_PAPER> CPhysPrinter::FirstPaperList(const Spooler::Capabilities& caps) {
    const std::string me = ToString();
    std::vector<PRINTER_PAPER> papers = PaperForms::FromMedia(caps.media);
    // An empty list logs the three failures with reason 0 and returns without building listings.
    if (papers.empty()) {
        // Names, codes and sizes all come from the queue's media: none means none of the three.
        IQxLogger::Printf(g_pQxLogger, 1, "CPhysPrinter::GetPrinterCapability: (646)[%s]: Unable to get supported paper names. Capability: DC_PAPERNAMES. Reason = %d",
                          me.c_str(), 0);
        IQxLogger::Printf(g_pQxLogger, 1, "CPhysPrinter::GetPrinterCapability: (678)[%s]: Unable to get supported paper size. Capability: DC_PAPERS. Reason = %d",
                          me.c_str(), 0);
        IQxLogger::Printf(g_pQxLogger, 1, "CPhysPrinter::GetPrinterCapability: (708)[%s]: Unable to get supported paper size. Capability: DC_PAPERSIZE. Reason = %d",
                          me.c_str(), 0);
        return papers;
    }
    std::string names, codes, sizes;
    char line[512];
    for (size_t i = 0; i < papers.size(); ++i) {
        const PRINTER_PAPER& p = papers[i];
        std::snprintf(line, sizeof(line), "[%d] - %s\n", static_cast<int>(i + 1), p.FormName.c_str());
        names += line;
        std::string n, d;
        PrintHelper::PaperSizeText(p.PaperSize, n, d);
        std::snprintf(line, sizeof(line), "[%d] - %s\t\t\t\t\t\t%s\n", static_cast<int>(i + 1), n.c_str(), d.c_str());
        codes += line;
        std::snprintf(line, sizeof(line), "[%d] - Width = %d\tLength = %d\n", static_cast<int>(i + 1),
                      static_cast<int>(p.PaperWidth), static_cast<int>(p.PaperLength));
        sizes += line;
    }
    IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::GetPrinterCapability: (637)[%s]: List of supported paper names:\r\n%s", me.c_str(), names.c_str());
    IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::GetPrinterCapability: (669)[%s]: List of supported paper sise:\r\n%s", me.c_str(), codes.c_str());
    IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::GetPrinterCapability: (699)[%s]: List of supported paper sise (in tenths of a millimeter):\r\n%s",
                      me.c_str(), sizes.c_str());
    return papers;
}

bool CPhysPrinter::GetPrinterCapability() {
    Spooler::Printer* h = GetHandle();
    std::optional<Spooler::Capabilities> caps;
    if (h) caps = h->GetCapabilities();
    const std::string me = ToString();
    const char* p = me.c_str();
    if (!caps) {
        IQxLogger::Printf(g_pQxLogger, 0, "CPhysPrinter::GetPrinterCapability: (518)[%s]: Unable to get capability <DC_FIELDS> of printer driver", p);
        return false;
    }
    // The fields a document may set, from what the queue declares.
    uint32_t fields = DM_PAPERSIZE;
    if (caps->copiesMax > 1) fields |= DM_COPIES;
    if (caps->collate) fields |= DM_COLLATE;
    if (caps->duplex) fields |= DM_DUPLEX;
    if (caps->color) fields |= DM_COLOR;
    if (caps->orientation) fields |= DM_ORIENTATION;
    // Any listed resolution enables both print quality and Y resolution.
    if (!caps->resolutions.empty()) fields |= DM_PRINTQUALITY | DM_YRESOLUTION;
    if (caps->customSizes) fields |= DM_PAPERWIDTH | DM_PAPERLENGTH;
    m_supportedFields = fields;
    IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::GetPrinterCapability: (522)[%s]: Fields supported by the printer driver: %s", p,
                      PrintHelper::DevModeFieldsText(fields).c_str());
    if (caps->customSizes && caps->maxWidth > 0 && caps->maxLength > 0) {
        // The custom-size maximums are converted to tenths of a millimetre and capped at 0xFFFF.
        // The minimums below are not capped.
        m_maxPaperWidth = std::min<uint32_t>(PaperForms::ToTenths(caps->maxWidth), 0xFFFF);
        m_maxPaperLength = std::min<uint32_t>(PaperForms::ToTenths(caps->maxLength), 0xFFFF);
        IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::GetPrinterCapability: (531)[%s]: Maximum paper size: Width = %d, Length = %d", p,
                          static_cast<int>(m_maxPaperWidth), static_cast<int>(m_maxPaperLength));
    } else {
        IQxLogger::Printf(g_pQxLogger, 1, "CPhysPrinter::GetPrinterCapability: (535)[%s]: capability<DC_MAXEXTENT> is not supported by printer driver", p);
    }
    if (caps->customSizes && caps->minWidth > 0 && caps->minLength > 0) {
        m_minPaperWidth = PaperForms::ToTenths(caps->minWidth);
        m_minPaperLength = PaperForms::ToTenths(caps->minLength);
        IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::GetPrinterCapability: (544)[%s]: Minimum paper size: Width = %d, Length = %d", p,
                          static_cast<int>(m_minPaperWidth), static_cast<int>(m_minPaperLength));
    } else {
        IQxLogger::Printf(g_pQxLogger, 1, "CPhysPrinter::GetPrinterCapability: (548)[%s]: capability<DC_MINEXTENT> is not supported by printer driver", p);
    }
    // The three capability flags are stored as 0 or 1.
    m_colorCapable = caps->color ? 1 : 0;
    IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::GetPrinterCapability: (553)[%s]: Printer supports color printing: \"%s\"", p, m_colorCapable ? "yes" : "no");
    m_duplexCapable = caps->duplex ? 1 : 0;
    IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::GetPrinterCapability: (558)[%s]: Printer supports duplex printing: \"%s\"", p, m_duplexCapable ? "yes" : "no");
    m_collateCapable = caps->collate ? 1 : 0;
    IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::GetPrinterCapability: (563)[%s]: Printer supports collate printing: \"%s\"", p, m_collateCapable ? "yes" : "no");
    // CUPS tells nothing of printer memory.
    IQxLogger::Printf(g_pQxLogger, 1, "CPhysPrinter::GetPrinterCapability: (571)[%s]: Unable to get printer memory", p);
    // This rate comes from GetDetails' averagePPM. A value below 1 counts as unknown and all three
    // rate lines log as unavailable.
    const int ppm = static_cast<int>(m_pagesPerMinute);
    if (ppm >= 1) {
        IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::GetPrinterCapability: (576)[%s]: Printer's print rate: %d", p, ppm);
        IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::GetPrinterCapability: (603)[%s]: Printer rate unit: %s", p, "PRINTRATEUNIT_PPM - PRINTRATEUNIT_PPM");
        IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::GetPrinterCapability: (611)[%s]: Printer's print rate, in pages per minute: %d", p, ppm);
    } else {
        IQxLogger::Printf(g_pQxLogger, 1, "CPhysPrinter::GetPrinterCapability: (578)[%s]: Unable to get printer's print rate", p);
        IQxLogger::Printf(g_pQxLogger, 1, "CPhysPrinter::GetPrinterCapability: (606)[%s]: Unable to get printer rate unit", p);
        IQxLogger::Printf(g_pQxLogger, 1, "CPhysPrinter::GetPrinterCapability: (613)[%s]: Unable to get printer's print rate, in pages per minute", p);
    }
    {
        // Papers, media map, default medium and resolutions are replaced together, so a reader
        // under m_papersLock never mixes values from two reads.
        std::lock_guard lock(m_papersLock);
        m_papers = FirstPaperList(*caps);
        m_media.clear();
        // Each paper is paired with the medium of the same index, so this relies on FromMedia
        // giving one paper per medium in order. If two papers share a form name, the later medium
        // wins.
        for (size_t i = 0; i < m_papers.size(); ++i) m_media[m_papers[i].FormName] = caps->media[i];
        m_defaultMedia = caps->defaultMedia;
        m_resolutions = caps->resolutions;
    }
    if (caps->resolutions.empty()) {
        IQxLogger::Printf(g_pQxLogger, 1, "CPhysPrinter::GetPrinterCapability: (735)[%s]: Unable to get list of the resolutions. Capability: DC_ENUMRESOLUTIONS. Reason = %d",
                          p, 0);
    } else {
        std::string list;
        char line[64];
        for (size_t i = 0; i < caps->resolutions.size(); ++i) {
            std::snprintf(line, sizeof(line), "[%d] - X = %d\tY = %d\n", static_cast<int>(i + 1), caps->resolutions[i].first,
                          caps->resolutions[i].second);
            list += line;
        }
        IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::GetPrinterCapability: (726)[%s]: List of the resolutions:\r\n%s", p, list.c_str());
    }
    return true;
}

bool CPhysPrinter::IsFilePrinter() {
    // m_deviceUri is set by Open, so before Open only the name can mark a file printer.
    return IsWindowsFilePrinterName(m_printerName) || Spooler::IsFileDeviceUri(m_deviceUri);
}

bool CPhysPrinter::HasNoOffsets() {
    // File printers, a queue named exactly "Fax" and queues with the fax type bit get no paper
    // offsets.
    return IsFilePrinter() || m_printerName == "Fax" || (m_printerType & kFaxType);
}

uint32_t CPhysPrinter::GetAttributes() {
    // Status and attributes are read under m_notificationLock, since the change callback writes
    // them.
    std::lock_guard lock(m_notificationLock);
    return m_attributes;
}

uint32_t CPhysPrinter::GetStatus() {
    std::lock_guard lock(m_notificationLock);
    return m_status;
}

bool CPhysPrinter::IsOffline() {
    std::lock_guard lock(m_notificationLock);
    return Offline(m_status, m_attributes);
}

uint32_t CPhysPrinter::GetOffsetState() {
    std::lock_guard lock(m_papersLock);
    return m_offsetState;
}

std::vector<PRINTER_PAPER> CPhysPrinter::GetPaperList() {
    std::lock_guard lock(m_papersLock);
    // Returns copies, so callers may use them after the lock is gone while a re-read replaces the
    // originals.
    return m_papers;
}

std::vector<std::pair<int, int>> CPhysPrinter::GetResolutions() {
    std::lock_guard lock(m_papersLock);
    return m_resolutions;
}

// Bounds the pixel bytes of one page using the shortest and longest side over all papers and the
// custom maximum, at the highest listed dpi of either axis. Example: only A4 at 2100 by 2970
// tenths, with resolutions 300x300 and 600x600, bounds a 2100 by 2970 page at 600 dpi.
uint64_t CPhysPrinter::GetPageBound() {
    std::lock_guard lock(m_papersLock);
    uint32_t width = 0, length = 0;
    for (const PRINTER_PAPER& p : m_papers) {
        width = std::max(width, std::min(p.PaperWidth, p.PaperLength));
        length = std::max(length, std::max(p.PaperWidth, p.PaperLength));
    }
    width = std::max(width, std::min(m_maxPaperWidth, m_maxPaperLength));
    length = std::max(length, std::max(m_maxPaperWidth, m_maxPaperLength));
    // With no resolutions 300 dpi stands. With a list, the maximum starts from 0, so a list of
    // only non-positive values falls back to kMaxPageBytes.
    int xdpi = m_resolutions.empty() ? kDefaultDpi : 0, ydpi = xdpi;
    for (const auto& [x, y] : m_resolutions) {
        xdpi = std::max(xdpi, x);
        ydpi = std::max(ydpi, y);
    }
    // With nothing known about size or dpi, the largest page the decoder allows is assumed.
    if (width == 0 || length == 0 || xdpi <= 0 || ydpi <= 0)
        return ImageDecoder::kMaxPageBytes;
    // Either way up: the page may be turned onto the sheet.
    const uint32_t dpi = uint32_t(std::max(xdpi, ydpi));
    // The result never exceeds kMaxPageBytes.
    return std::min(ImageDecoder::PageBytes(width, length, dpi, dpi), ImageDecoder::kMaxPageBytes);
}

bool CPhysPrinter::GetPaperOffset(PRINTER_PAPER& paper, const Spooler::Media& media) {
    // What a device context would report for the medium, at the printer's first resolution.
    const int dpiX = m_resolutions.empty() ? kDefaultDpi : m_resolutions.front().first;
    const int dpiY = m_resolutions.empty() ? kDefaultDpi : m_resolutions.front().second;
    // A zero or negative medium size or dpi fails. The failure is logged as a failed device
    // context with EINVAL, and paper is left unchanged.
    if (media.width <= 0 || media.length <= 0 || dpiX <= 0 || dpiY <= 0) {
        IQxLogger::Printf(g_pQxLogger, 0, "CPhysPrinter::GetPaperOffset: (1098)[%s]: CreateDC() failed. GLE=%d", ToString().c_str(), EINVAL);
        return false;
    }
    // The printable area is the medium minus its margins, in pixels; these values are only logged.
    // Example: width 21000 with left and right margins of 635 each at 300 dpi gives 2480 physical
    // and 19730*300/2540 = 2330 printable pixels.
    const int horzRes = Pixels(media.width - media.left - media.right, dpiX);
    const int vertRes = Pixels(media.length - media.top - media.bottom, dpiY);
    const int physWidth = Pixels(media.width, dpiX), physHeight = Pixels(media.length, dpiY);
    const int offX = Pixels(media.left, dpiX), offY = Pixels(media.top, dpiY);
    // Only SetOffsets writes into paper; the pixel values above serve the log line.
    PaperForms::SetOffsets(paper, media);
    std::string name, description;
    PrintHelper::PaperSizeText(paper.PaperSize, name, description);
    IQxLogger::Printf(g_pQxLogger, 2,
                      "CPhysPrinter::GetPaperOffset: (1128)[%s]: <PaperSize = %s <%d>, FormName: \"%s\">: HorzRes=%d, VertRes=%d, PhysicalWidth=%d, PhysicalHeight=%d, PhysicalOffsetX=%d (%0.2f inch, calc: %0.2f inch), PhysicalOffsetY=%d (%0.2f inch, calc: %0.2f inch)",
                      ToString().c_str(), name.c_str(), paper.PaperSize, paper.FormName.c_str(), horzRes, vertRes, physWidth,
                      physHeight, offX, paper.PhysicalOffsetX, paper.OffsetX, offY, paper.PhysicalOffsetY, paper.OffsetY);
    return true;
}

bool CPhysPrinter::GetPhysicalOffset() {
    {
        std::lock_guard lock(m_notificationLock);
        // An offline printer is never measured. This check comes before the state check, so false
        // is returned while offline even when offsets were obtained earlier, and GetPapersInfo
        // fails until the printer is back.
        if (Offline(m_status, m_attributes)) {
            IQxLogger::Printf(g_pQxLogger, 1, "CPhysPrinter::GetPhysicalOffset: (1141)[%s]: Skip getting physical offsets: printer offline",
                              ToString().c_str());
            return false;
        }
    }
    // Both locks are taken at once through scoped_lock's deadlock avoidance, and held for the
    // whole measurement.
    std::scoped_lock both(m_papersLock, m_printerUseLock);
    // State 1 means no offsets and state 2 means measured. Either one lasts until Close, or until
    // a failed GetPapers resets it to 0.
    if (m_offsetState != 0) {
        IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::GetPhysicalOffset: (1149)[%s]: Physical offsets has already been received",
                          ToString().c_str());
        return true;
    }
    // The default paper stands for the driver's current settings.
    uint16_t defaultCode = 0;
    std::string defaultForm;
    if (m_defaultMedia) {
        for (const PRINTER_PAPER& p : m_papers)
            if (p.MediaName == m_defaultMedia->pwgName) {
                defaultCode = p.PaperSize;
                defaultForm = p.FormName;
                break;
            }
    }
    if (HasNoOffsets()) {
        // File printers and faxes get state 1 and keep zero offsets; no medium is measured.
        m_offsetState = 1;
        IQxLogger::Printf(g_pQxLogger, 2,
                          "CPhysPrinter::GetPhysicalOffset: (1195)[%s]: PaperSize: %d, FormName: \"%s\". Printer has no offsets: PhysicalOffsetX=%d, PhysicalOffsetY=%d",
                          ToString().c_str(), defaultCode, defaultForm.c_str(), 0, 0);
        return true;
    }
    // The default paper's margins are the printer's default offsets; a queue that names no default
    // prints on its first paper. Without either nothing is measured and the state stays "not obtained".
    if (!MeasureDefaultOffsets()) {
        IQxLogger::Printf(g_pQxLogger, 0, "CPhysPrinter::GetPhysicalOffset: (1182)[%s]: CreateDC() failed. GLE=%d",
                          ToString().c_str(), EINVAL);
        return false;
    }
    // State 2 is set before the per-paper loop. A paper that fails only logs and keeps whatever
    // offsets it held, because GetPaperOffset changes nothing when it fails.
    m_offsetState = 2;
    for (PRINTER_PAPER& p : m_papers) {
        auto it = m_media.find(p.FormName);
        if (it == m_media.end() || !GetPaperOffset(p, it->second))
            IQxLogger::Printf(g_pQxLogger, 0, "CPhysPrinter::GetPhysicalOffset: (1233)[%s]: GetPaperOffset failed: PaperSize = %d",
                              ToString().c_str(), p.PaperSize);
    }
    return true;
}

// Takes the queue's default medium, or else the first paper's medium, and stores its four offsets
// into m_defaultOffsets, which GetPapersInfo hands out. Both callers hold m_papersLock.
bool CPhysPrinter::MeasureDefaultOffsets() {
    const Spooler::Media* def = m_defaultMedia ? &*m_defaultMedia : nullptr;
    if (!def && !m_papers.empty()) {
        auto it = m_media.find(m_papers.front().FormName);
        if (it != m_media.end()) def = &it->second;
    }
    // No medium or a non-positive size returns false and leaves m_defaultOffsets as it was.
    if (!def || def->width <= 0 || def->length <= 0) return false;
    PRINTER_PAPER d;
    PaperForms::SetOffsets(d, *def);
    m_defaultOffsets = {d.PhysicalOffsetX, d.PhysicalOffsetY, d.OffsetX, d.OffsetY};
    return true;
}

bool CPhysPrinter::UpdatePhysicalOffset(const std::vector<uint16_t>& codes) {
    // Empty codes change nothing, not even the default offsets.
    if (codes.empty()) return true;
    // A changed form that cannot be measured leaves the offsets unknown: the caller starts over.
    bool measured = true;
    // Each paper whose code matches is remeasured, so a code shared by several papers remeasures
    // all of them.
    for (uint16_t code : codes)
        for (PRINTER_PAPER& p : m_papers) {
            if (p.PaperSize != code) continue;
            auto it = m_media.find(p.FormName);
            if (it == m_media.end() || !GetPaperOffset(p, it->second)) {
                IQxLogger::Printf(g_pQxLogger, 0, "CPhysPrinter::UpdatePhysicalOffset: (1309)[%s]: GetPaperOffset failed: PaperSize = %d",
                                  ToString().c_str(), p.PaperSize);
                measured = false;
            }
        }
    // The refreshed default may be another paper.
    if (m_offsetState == 2 && !MeasureDefaultOffsets()) measured = false;
    return measured;
}

// Reads the queue's media again and merges them into m_papers instead of replacing the list, then
// remeasures only the codes that Merge returns.
bool CPhysPrinter::GetPapers() {
    Spooler::Printer* h = GetHandle();
    std::optional<Spooler::Capabilities> caps;
    if (h) caps = h->GetCapabilities();
    // No capabilities or no media fails and leaves the held papers untouched. LastError is
    // reported only when the capability read itself failed.
    if (!caps || caps->media.empty()) {
        IQxLogger::Printf(g_pQxLogger, 0, "CPhysPrinter::GetPapers: (947)[%s]: Unable to get supported paper names. Capability: DC_PAPERNAMES. Reason = %d",
                          ToString().c_str(), caps ? 0 : Spooler::LastError());
        return false;
    }
    const std::vector<PRINTER_PAPER> fresh = PaperForms::FromMedia(caps->media);
    std::lock_guard lock(m_papersLock);
    const std::string me = ToString();
    auto log = [&](PaperForms::Change c, const PRINTER_PAPER* before, const PRINTER_PAPER& now) {
        switch (c) {
            case PaperForms::Change::Added:
                IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::GetPapers: (1017)[%s]: New paper form added: [size: %d, Name: %s, Width: %d, Length: %d]",
                                  me.c_str(), now.PaperSize, now.FormName.c_str(), static_cast<int>(now.PaperWidth),
                                  static_cast<int>(now.PaperLength));
                break;
            case PaperForms::Change::Changed:
                IQxLogger::Printf(g_pQxLogger, 2,
                                  "CPhysPrinter::GetPapers: (1029)[%s]: paper form changed: Prev[size: %d, Name: %s, Width: %d, Length: %d], New[size: %d, Name: %s, Width: %d, Length: %d]",
                                  me.c_str(), before->PaperSize, before->FormName.c_str(), static_cast<int>(before->PaperWidth),
                                  static_cast<int>(before->PaperLength), now.PaperSize, now.FormName.c_str(),
                                  static_cast<int>(now.PaperWidth), static_cast<int>(now.PaperLength));
                break;
            case PaperForms::Change::Removed:
                IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::GetPapers: (1045)[%s]: paper form removed: [size: %d, Name: %s, Width: %d, Length: %d]",
                                  me.c_str(), now.PaperSize, now.FormName.c_str(), static_cast<int>(now.PaperWidth),
                                  static_cast<int>(now.PaperLength));
                break;
        }
    };
    const std::vector<uint16_t> changed = PaperForms::Merge(m_papers, fresh, log);
    m_media.clear();
    // The media map is rebuilt from the fresh list by index, with the same pairing as in
    // GetPrinterCapability.
    for (size_t i = 0; i < fresh.size(); ++i) m_media[fresh[i].FormName] = caps->media[i];
    m_defaultMedia = caps->defaultMedia;
    m_resolutions = caps->resolutions;
    // A failed remeasure drops the offset state to 0, so the next GetPhysicalOffset measures
    // everything again.
    if (!UpdatePhysicalOffset(changed)) {
        m_offsetState = 0;
        return false;
    }
    return true;
}

bool CPhysPrinter::FindPaper(uint32_t width, uint32_t length, PRINTER_PAPER* paper, uint32_t* match) {
    // Null outputs fail at once, before any spooler call.
    if (!paper || !match) return false;
    // A reading that fails now (cupsd slow to answer, a connection it dropped) leaves the papers read before:
    // they are what the queue offered, and failing the document for want of a fresh copy would lose it.
    const bool read = GetPapers();
    std::lock_guard lock(m_papersLock);
    if (!read) {
        // A failed re-read fails the search only when no papers were ever read.
        if (m_papers.empty()) return false;
        IQxLogger::Printf(g_pQxLogger, 1, "CPhysPrinter::FindPaper: (757)[%s]: Papers not read again: using the %d known ones",
                          ToString().c_str(), static_cast<int>(m_papers.size()));
    }
    IQxLogger::Printf(g_pQxLogger, 3, "CPhysPrinter::FindPaper: (759)[%s]: Trying to find paper size: <Width = %d, Length = %d>",
                      ToString().c_str(), static_cast<int>(width), static_cast<int>(length));
    PRINTER_PAPER found;
    uint32_t kind = 0;
    // The match kind is 2 for an equal paper, 1 for a larger one and 0 for a smaller one, as the
    // log line below spells out; the outputs are written only when a paper is found.
    if (!PaperForms::Find(m_papers, width, length, found, kind)) {
        IQxLogger::Printf(g_pQxLogger, 0, "CPhysPrinter::FindPaper: (909)[%s]: Paper Size not found", ToString().c_str());
        return false;
    }
    *paper = found;
    *match = kind;
    IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::FindPaper: (904)[%s]: Found <%s> paper \"%s\": Size = %d, Width = %d, Length = %d",
                      ToString().c_str(), kind == 2 ? "equal" : kind == 1 ? "larger" : "smaller", found.FormName.c_str(),
                      found.PaperSize, static_cast<int>(found.PaperWidth), static_cast<int>(found.PaperLength));
    return true;
}

bool CPhysPrinter::GetPapersInfo(std::vector<PAPER_RECORD>& records, DEFAULT_OFFSETS& offsets) {
    // Measures first when needed, so this fails while the printer is offline or while the offsets
    // cannot be obtained.
    if (!GetPhysicalOffset()) return false;
    std::lock_guard lock(m_papersLock);
    offsets = m_defaultOffsets;
    records.clear();
    for (const PRINTER_PAPER& p : m_papers) {
        PAPER_RECORD r;
        r.PaperSize = p.PaperSize;
        r.PaperLength = p.PaperLength;
        r.PaperWidth = p.PaperWidth;
        // Writing at most size-1 UTF-16 units leaves room for the terminator, which is placed at
        // the count returned.
        r.FormName[Utf::Utf8ToUtf16Into(p.FormName, r.FormName, std::size(r.FormName) - 1)] = 0;
        // The four offsets go onto the wire in the protocol's fixed-point form.
        r.PhysicalOffsetX = PrintHelper::NetProtocol::ToFixedPoint(p.PhysicalOffsetX);
        r.PhysicalOffsetY = PrintHelper::NetProtocol::ToFixedPoint(p.PhysicalOffsetY);
        r.OffsetX = PrintHelper::NetProtocol::ToFixedPoint(p.OffsetX);
        r.OffsetY = PrintHelper::NetProtocol::ToFixedPoint(p.OffsetY);
        records.push_back(r);
    }
    return true;
}

void CPhysPrinter::OnPrinterChangeNotification(const Spooler::PrinterBatch& batch) {
    IQxLogger::Printf(g_pQxLogger, 4, "CPhysPrinter::OnPrinterChangeNotification: (271)[%s, WaitResult: %d] begin...", ToString().c_str(), 0);
    try {
        FollowUp next;
        {
            std::lock_guard lock(m_notificationLock);
            // Only the comparison and the state update run under m_notificationLock.
            ProcessBatch(batch, next);
        }
        // The paper re-read asks the spooler and the reports take the client engine's locks: neither
        // runs in the callback, which releasing the watch waits for. No lock of this printer is held.
        if (next.refreshPapers || next.report != 0 || next.printerListEvent) {
            // The posted task holds only a weak pointer, so a printer destroyed in the meantime
            // skips its follow-up.
            std::weak_ptr<CPhysPrinter> weak = weak_from_this();
            if (weak.expired()) {
                RunFollowUp(next);   // not held by a shared owner: nobody can release it meanwhile
            } else {
                Spooler::NotificationPoller::Instance().Post([weak, next] {
                    if (auto self = weak.lock()) self->RunFollowUp(next);
                });
            }
        }
    } catch (...) {
        // Logging the exception is itself guarded, so nothing escapes the callback.
        try {
            iqxlib::LogCaughtException("CPhysPrinter::OnPrinterChangeNotification", 440, 441);
        } catch (...) {
        }
    }
    IQxLogger::Printf(g_pQxLogger, 4, "CPhysPrinter::OnPrinterChangeNotification: (447)[%s]: End.", ToString().c_str());
}

void CPhysPrinter::RunFollowUp(const FollowUp& next) {
    try {
        if (next.refreshPapers && !GetPapers())
            IQxLogger::Printf(g_pQxLogger, 0, "CPhysPrinter::OnPrinterChangeNotification: (411)[%s]: Unable to get papers physical offset",
                              ToString().c_str());
        // A report of +1 means online and -1 means offline; the link receives true for online.
        // Each link is called only when it is set.
        if (next.report != 0 && m_links.sendPrinterToClients) m_links.sendPrinterToClients(m_printerId, next.report > 0);
        if (next.printerListEvent && m_links.setPrinterListEvent) m_links.setPrinterListEvent();
    } catch (...) {
        try {
            iqxlib::LogCaughtException("CPhysPrinter::OnPrinterChangeNotification", 440, 441);
        } catch (...) {
        }
    }
}

// Runs under m_notificationLock and turns a batch into items for changed fields only, except that
// batch.refresh forces the two printer fields.
void CPhysPrinter::ProcessBatch(const Spooler::PrinterBatch& batch, FollowUp& next) {
    const std::string me = ToString();
    const char* p = me.c_str();
    if (batch.refresh)
        IQxLogger::Printf(g_pQxLogger, 1, "CPhysPrinter::OnPrinterChangeNotification: (286)[%s]: Flags contain PRINTER_NOTIFY_INFO_DISCARDED. Call next notification...", p);

    struct Item {
        uint16_t type, field;
        uint32_t jobId = 0, value = 0;
        std::string text;
        std::string uuid;
    };
    std::vector<Item> items;
    uint32_t change = 0;
    // The spooler reports changes: compare with what this printer holds and what it last saw per job.
    if (batch.printer) {
        uint32_t status = Spooler::StatusFromIpp(*batch.printer);
        // A deleted printer keeps its last attributes and adds its last status bits to the
        // reported ones.
        uint32_t attributes = batch.printer->deleted ? m_attributes : Spooler::AttributesFromIpp(*batch.printer);
        if (batch.printer->deleted) status |= m_status;
        // When the batch is marked refresh, status and attributes are reported even when they are
        // unchanged.
        if (status != m_status || batch.refresh) items.push_back({PRINTER_NOTIFY_TYPE, PRINTER_NOTIFY_FIELD_STATUS, 0, status, {}});
        if (attributes != m_attributes || batch.refresh)
            items.push_back({PRINTER_NOTIFY_TYPE, PRINTER_NOTIFY_FIELD_ATTRIBUTES, 0, attributes, {}});
        change |= batch.printer->deleted ? PRINTER_CHANGE_DELETE_PRINTER : PRINTER_CHANGE_SET_PRINTER;
    }
    for (const Spooler::JobEvent& e : batch.jobs) {
        // try_emplace creates empty fields for a job number seen for the first time, and isNew
        // marks it.
        auto [it, isNew] = m_jobs.try_emplace(e.jobId);
        JobFields& last = it->second;
        // Another job under a number seen before (cupsd counts again): nothing of the earlier one holds.
        if (!e.uuid.empty() && e.uuid != last.uuid) {
            // A different uuid over a known one counts as a new job, and the old fields are
            // cleared. Example: job 12 known with uuid A gets an event with uuid B, so its status
            // is reported even if it equals A's. An empty event uuid never resets anything.
            isNew = isNew || !last.uuid.empty();
            if (!last.uuid.empty())
                last = JobFields{};
            last.uuid = e.uuid;
        }
        const uint32_t status = e.Status();
        // Only the event's own word names the job: a number seen before may be another job's now.
        const std::string& uuid = e.uuid;
        // Status is reported for a new job or when it changes. The status string is reported only
        // when it is non-empty and different, new job or not. Pages printed is reported only when
        // the event carries a count.
        if (isNew || status != last.status) items.push_back({JOB_NOTIFY_TYPE, JOB_NOTIFY_FIELD_STATUS, e.jobId, status, {}, uuid});
        if (!e.stateMessage.empty() && e.stateMessage != last.statusString)
            items.push_back({JOB_NOTIFY_TYPE, JOB_NOTIFY_FIELD_STATUS_STRING, e.jobId, 0, e.stateMessage, uuid});
        if (e.impressionsCompleted && (isNew || static_cast<uint32_t>(*e.impressionsCompleted) != last.pagesPrinted))
            items.push_back({JOB_NOTIFY_TYPE, JOB_NOTIFY_FIELD_PAGES_PRINTED, e.jobId,
                             static_cast<uint32_t>(std::max(0, *e.impressionsCompleted)), {}, uuid});
        // The stored fields are updated after the comparisons. An empty message keeps the previous
        // string, and a missing count keeps the previous page count.
        last.status = status;
        if (!e.stateMessage.empty()) last.statusString = e.stateMessage;
        if (e.impressionsCompleted) last.pagesPrinted = static_cast<uint32_t>(std::max(0, *e.impressionsCompleted));
        change |= PRINTER_CHANGE_SET_JOB;
    }
    // Forget finished jobs once many are kept.
    if (m_jobs.size() > 256)
        for (auto it = m_jobs.begin(); it != m_jobs.end();)
            it = (it->second.status & (JOB_STATUS_DELETED | JOB_STATUS_COMPLETE)) ? m_jobs.erase(it) : std::next(it);

    IQxLogger::Printf(g_pQxLogger, 3, "CPhysPrinter::OnPrinterChangeNotification: (300)[%s]: Change notification filter: %s. Number of NotifyInfoData: %d",
                      p, PrintHelper::PrinterChangeText(change).c_str(), static_cast<int>(items.size()));
    // With nothing changed, no records go out and no online or offline change is checked.
    if (items.empty()) return;

    // The old values are kept before the items overwrite them, so the offline test can compare
    // before and after.
    const uint32_t oldAttributes = m_attributes, oldStatus = m_status;
    std::vector<JOB_NOTIFY_DATA> records;
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        const int idx = static_cast<int>(i);
        if (item.type == JOB_NOTIFY_TYPE) {
            IQxLogger::Printf(g_pQxLogger, 4, "CPhysPrinter::OnPrinterChangeNotification: (319)[%s]: InfoData[%d] - Job notification. JobId = %d, Field: %s",
                              p, idx, static_cast<int>(item.jobId), PrintHelper::JobNotifyFieldText(item.field).c_str());
            JOB_NOTIFY_DATA r;
            r.JobId = item.jobId;
            r.PrinterId = m_printerId;
            r.PrinterName = m_printerName;
            r.NotifyField = item.field;
            r.JobUuid = item.uuid;
            if (item.field == JOB_NOTIFY_FIELD_STATUS) {
                r.Status = item.value;
                IQxLogger::Printf(g_pQxLogger, 3, "CPhysPrinter::OnPrinterChangeNotification: (331)[%s]: InfoData[%d] - Job notification. JobId = %d, Status: %s",
                                  p, idx, static_cast<int>(item.jobId), PrintHelper::JobStatusText(item.value).c_str());
            } else if (item.field == JOB_NOTIFY_FIELD_STATUS_STRING) {
                r.StatusString = item.text;
                IQxLogger::Printf(g_pQxLogger, 3, "CPhysPrinter::OnPrinterChangeNotification: (340)[%s]: InfoData[%d] - Job notification. JobId = %d, StatusString: %s",
                                  p, idx, static_cast<int>(item.jobId), item.text.c_str());
            } else {
                r.PagesPrinted = item.value;
                IQxLogger::Printf(g_pQxLogger, 3, "CPhysPrinter::OnPrinterChangeNotification: (348)[%s]: InfoData[%d] - Job notification. JobId = %d, PagesPrinted: %d",
                                  p, idx, static_cast<int>(item.jobId), static_cast<int>(item.value));
            }
            records.push_back(std::move(r));
        } else {
            IQxLogger::Printf(g_pQxLogger, 4, "CPhysPrinter::OnPrinterChangeNotification: (361)[%s]: InfoData[%d] - Printer notification. Field: %s",
                              p, idx, PrintHelper::PrinterNotifyFieldText(item.field).c_str());
            if (item.field == PRINTER_NOTIFY_FIELD_ATTRIBUTES) {
                m_attributes = item.value;
                IQxLogger::Printf(g_pQxLogger, 3, "CPhysPrinter::OnPrinterChangeNotification: (379)[%s]: Printer attributes: %s", p,
                                  PrintHelper::PrinterAttributesText(item.value).c_str());
            } else {
                m_status = item.value;
                IQxLogger::Printf(g_pQxLogger, 3, "CPhysPrinter::OnPrinterChangeNotification: (370)[%s]: Printer status: %s", p,
                                  PrintHelper::PrinterStatusText(item.value).c_str());
            }
        }
    }
    // All job records of the batch go to the link in one call.
    if (!records.empty() && m_links.pushJobNotifications) m_links.pushJobNotifications(std::move(records));

    const bool wasOffline = Offline(oldStatus, oldAttributes), isOffline = Offline(m_status, m_attributes);
    // Coming online asks for a paper re-read and an online report; going offline only reports.
    // Example: status goes from the offline bit to 0 with no work-offline attribute, giving
    // refreshPapers true and report 1.
    if (wasOffline && !isOffline) {
        IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::OnPrinterChangeNotification: (408)[%s]: Printer is online", p);
        next.refreshPapers = true;
        next.report = 1;
    } else if (!wasOffline && isOffline) {
        IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::OnPrinterChangeNotification: (420)[%s]: Printer is offline", p);
        next.report = -1;
    }
    // The printer-list event is asked for on each batch that has items while the pending-deletion
    // bit stays set.
    if (m_status & PRINTER_STATUS_PENDING_DELETION) {
        IQxLogger::Printf(g_pQxLogger, 2, "CPhysPrinter::OnPrinterChangeNotification: (429)[%s]: The printer is being deleted", p);
        next.printerListEvent = true;
    }
}
