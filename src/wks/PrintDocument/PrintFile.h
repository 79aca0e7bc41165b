#pragma once
// One received document printed on one local printer: the paper and settings chosen from the document and
// its first page, the job started on the printer's page canvas, each decoded page drawn to scale (once per
// emulated copy), and the end or abort of the job. Results are PrintFileStatus values that the print
// manager turns into messages to the server.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PageBitmap.h"
#include "PrintFileInfo.h"
#include "platform/PageCanvas.h"

class CPhysPrinter;
class CPrintJob;

enum PrintFileStatus : uint32_t {
    PrintFile_Success = 0,
    PrintFile_Fail = 1,
    PrintFile_Canceled = 2,
    PrintFile_PrinterNotFound = 3,
    PrintFile_CapabilityNotSupported = 4,
};

const char* GetPrintFileStatusName(uint32_t status);

// The arithmetic of laying a page out, kept apart so that it can be checked on its own.
namespace PrintLayout {

// Half up: truncated toward zero, plus one when the dropped fraction is at least one half.
int32_t RoundHalfUp(double v);
// Dots per inch of a resolution in pixels per metre, rounded half up.
int32_t DpiFromPelsPerMeter(int32_t ppm);

// Page settings that the first page gives when the server sent none.
struct ImageSettings {
    int16_t printQuality = 0;
    uint32_t paperWidth = 0, paperLength = 0;   // tenths of a millimetre, width <= length
    uint16_t orientation = 0;
};
// False when the page's resolution gives no usable dpi (the settings are then left alone).
bool SettingsFromImage(const BITMAPINFOHEADER& h, ImageSettings& out);

// The resolution a page was made at along one axis: the first of the candidates above 0, else the
// device's own (scale 1).
int SourceDpi(int first, int second, int imageDpi, int deviceDpi);

struct Placement {
    float scaleX = 1, scaleY = 1;   // source dpi ÷ device dpi
    int width = 0, height = 0;      // destination size, device pixels
};
// Destination size of a bitmap; without margins included the size loses twice the physical offset, unless
// that would leave it no size.
Placement Place(int bmpWidth, int bmpHeight, int srcDpiX, int srcDpiY, const PageCanvas::DeviceMetrics& m,
                bool marginsIncluded);

}  // namespace PrintLayout

class CPrintFile {
public:
    CPrintFile(uint32_t docId, std::shared_ptr<EVENT_ENDDOC> endDoc, uint32_t copies, std::shared_ptr<CPhysPrinter> printer,
               std::weak_ptr<IDocumentInitiator> initiator, uint16_t orientation, uint32_t paperLength,
               uint32_t paperWidth, int16_t printQuality, uint16_t duplex, uint16_t settingsMode, uint16_t collate,
               uint32_t isFilePrinter, uint32_t marginsIncluded, int16_t yResolution);
    virtual ~CPrintFile();
    CPrintFile(const CPrintFile&) = delete;
    CPrintFile& operator=(const CPrintFile&) = delete;

    std::string ToString();

    // `colors` is the page's colour table: a page of 1 or 8 bits whose palette holds a colour that is not
    // grey is a colour page, so that a colour queue prints it in its palette's colours.
    void ApplyPageImageSettings(const BITMAPINFOHEADER& header, const std::vector<RGBQUAD>& colors = {});
    // What the print manager calls; virtual so that its tests can stand in for the printer.
    virtual PrintFileStatus StartPrintDoc(const std::shared_ptr<PAGE_BITMAP>& page, uint32_t* jobId);
    virtual PrintFileStatus PrintImage(const std::shared_ptr<PAGE_BITMAP>& page, uint32_t* allPrinted);
    // Ends the job's document when every page of it went out, else aborts it (nothing of it prints);
    // false when it did not print whole: aborted, or not taken by the spooler. True when not started.
    bool EndPrintDoc();
    virtual bool IsAllPagesPrinted();
    bool IsConnectionClosed();
    bool IsPrintJobActive();

    // The job watch's record of the spooler job, attached once the job has started.
    void AttachJob(std::shared_ptr<CPrintJob> job);
    std::shared_ptr<CPrintJob> GetJob();

    uint32_t GetDocumentId() const { return m_documentId; }
    const std::shared_ptr<CPhysPrinter>& GetPrinter() const { return m_printer; }
    const std::shared_ptr<EVENT_ENDDOC>& GetEndDoc() const { return m_endDoc; }
    std::weak_ptr<IDocumentInitiator> GetInitiator() const { return m_initiator; }
    int32_t GetJobId();
    virtual uint32_t GetPagesPrinted();
    bool IsEmulateCopies();
    uint16_t GetCollate();
    uint32_t GetCopies() const { return m_copies; }
    uint32_t GetPaperWidth() const { return m_paperWidth; }
    uint32_t GetPaperLength() const { return m_paperLength; }
    uint16_t GetOrientation() const { return m_orientation; }
    int16_t GetPrintQuality() const { return m_printQuality; }
    uint32_t GetColorMode() const { return m_colorMode; }
    PageCanvas::DeviceMetrics GetDeviceMetrics();

private:
    bool DrawPage(PAGE_BITMAP& page);
    std::shared_ptr<IDocumentInitiator> LockInitiator() { return m_initiator.lock(); }

    uint32_t m_paperLength;
    uint32_t m_paperWidth;
    uint16_t m_orientation;
    uint32_t m_colorMode = 0;
    int16_t m_printQuality;
    int16_t m_yResolution;
    uint32_t m_copies;
    uint16_t m_duplex;
    uint32_t m_strict;
    uint16_t m_collate;
    uint32_t m_emulateCopies;
    uint32_t m_firstPagePending = 1;
    uint32_t m_marginsIncluded;
    std::shared_ptr<EVENT_ENDDOC> m_endDoc;
    uint32_t m_pagesPrinted = 0;
    std::unique_ptr<PageCanvas::Document> m_dc;   // the device context
    uint32_t m_documentId;
    std::recursive_mutex m_printFileLock;
    std::shared_ptr<CPhysPrinter> m_printer;
    std::weak_ptr<IDocumentInitiator> m_initiator;
    std::recursive_mutex m_jobLock;
    std::shared_ptr<CPrintJob> m_job;
    int32_t m_jobId = -1;
    PageCanvas::DeviceMetrics m_metrics;
    std::unique_ptr<PageCanvas::Device> m_device;   // the printer driver of the started document
};
