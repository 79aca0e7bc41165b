/*
 * Sends one document's raster pages to a physical printer through a spooler-backed canvas.
 * StartPrintDoc matches the page's or the server's paper, resolution, duplex, colour, copies and
 * collation against what the printer supports and applies them. It then checks what the driver
 * kept, refusing in strict mode, and opens the canvas document. PrintImage draws each page, once
 * or once per emulated copy, in bands through DrawPage, and when the count reaches the
 * end-of-document total, EndPrintDoc ends or aborts the job. PrintLayout holds the pure dpi, paper
 * and placement arithmetic. m_printFileLock guards the document state, m_jobLock the attached job,
 * and the printer's use lock each device call.
 */
#include "PrintFile.h"

#include "AutoLocker.h"
#include "PhysPrinter.h"
#include "PrintHelper.h"
#include "PrintJob.h"
#include "QxLogger.h"
#include "platform/SpoolerTypes.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <optional>

using iqxlib::__auto_locker;

namespace {

// The job title given to the spooler when the document starts.
constexpr char kJobName[] = "Merrowind Document";
// The most source rows passed to one StretchImage call; a taller page is split into height / 20000
// + 1 bands, so 45000 rows give 3 bands of 15000.
constexpr int kMaxBandRows = 20000;

// Only 2 reads as colour, matching the 1 or 2 that StartPrintDoc puts into the colour request.
const char* ColorText(int16_t color) { return color == 2 ? "COLOR" : "MONOCHROME"; }

// Any duplex value other than vertical or horizontal is printed one-sided.
const char* SidesFor(int16_t duplex) {
    return duplex == DMDUP_VERTICAL ? "two-sided-long-edge" : duplex == DMDUP_HORIZONTAL ? "two-sided-short-edge" : "one-sided";
}

void Append(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
// vsnprintf truncates, so each appended piece is at most 255 characters.
void Append(std::string& text, const char* format, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof(buf), format, ap);
    va_end(ap);
    text += buf;
}

}  // namespace

const char* GetPrintFileStatusName(uint32_t status) {
    switch (status) {
        case PrintFile_Success: return "PrintFile_Success";
        case PrintFile_Fail: return "PrintFile_Fail";
        case PrintFile_Canceled: return "PrintFile_Canceled";
        case PrintFile_PrinterNotFound: return "PrintFile_PrinterNotFound";
        case PrintFile_CapabilityNotSupported: return "PrintFile_CapabilityNotSupported";
        default: return "Unknown";
    }
}

// ---- layout arithmetic ----

namespace PrintLayout {

// Rounds halves away from zero: 2.5 gives 3, -2.5 gives -3, 2.49 gives 2.
int32_t RoundHalfUp(double v) {
    const double t = std::trunc(v);
    return static_cast<int32_t>(t) + (std::fabs(v - t) >= 0.5 ? (v < 0 ? -1 : 1) : 0);
}

// An inch is 0.0254 m, so dpi = ppm × 0.0254: 11811 ppm gives 299.9994, which rounds to 300.
int32_t DpiFromPelsPerMeter(int32_t ppm) { return RoundHalfUp(ppm * 254.0 / 10000.0); }

// Paper sizes come out in tenths of a millimetre as pixels × 254 / dpi. For 2480 × 3508 pixels at
// 300 dpi, width 2099.7 rounds to 2100 and length 2970.3 rounds to 2970, portrait. The dpi must
// fit the int16 printQuality.
bool SettingsFromImage(const BITMAPINFOHEADER& h, ImageSettings& out) {
    const int32_t dpi = DpiFromPelsPerMeter(h.biXPelsPerMeter);
    if (dpi <= 0 || dpi > 0x7FFF || h.biWidth <= 0 || h.biHeight <= 0) return false;
    out.printQuality = static_cast<int16_t>(dpi);
    out.paperLength = static_cast<uint32_t>(RoundHalfUp(h.biHeight * 254.0 / dpi));
    out.paperWidth = static_cast<uint32_t>(RoundHalfUp(h.biWidth * 254.0 / dpi));
    // Only a sheet narrower than it is long is portrait; a square page counts as landscape.
    out.orientation = out.paperWidth < out.paperLength ? DMORIENT_PORTRAIT : DMORIENT_LANDSCAPE;
    // After the swap paperWidth is never larger than paperLength; orientation alone keeps which
    // side was wider.
    if (out.paperWidth > out.paperLength) std::swap(out.paperWidth, out.paperLength);
    return true;
}

// The first positive value wins. SourceDpi(0, 300, 600, 1200) gives 300, and all three unset gives
// the device's 1200.
int SourceDpi(int first, int second, int imageDpi, int deviceDpi) {
    for (int v : {first, second, imageDpi})
        if (v > 0) return v;
    return deviceDpi;
}

// The scale is source dpi over device dpi, and the drawn size is bitmap pixels divided by it. A
// 2480-pixel-wide page at 300 dpi on a 600 dpi device has scale 0.5 and takes 4960 device pixels.
// A non-positive dpi leaves the scale at Placement's own value.
Placement Place(int bmpWidth, int bmpHeight, int srcDpiX, int srcDpiY, const PageCanvas::DeviceMetrics& m,
                bool marginsIncluded) {
    Placement p;
    if (m.logPixelsX > 0 && srcDpiX > 0) p.scaleX = static_cast<float>(srcDpiX) / static_cast<float>(m.logPixelsX);
    if (m.logPixelsY > 0 && srcDpiY > 0) p.scaleY = static_cast<float>(srcDpiY) / static_cast<float>(m.logPixelsY);
    p.width = RoundHalfUp(bmpWidth / p.scaleX);
    p.height = RoundHalfUp(bmpHeight / p.scaleY);
    if (!marginsIncluded) {
        // The unprintable border of the sheet, both sides, in device pixels whatever the image's dpi, so that a
        // page the sheet's size is drawn within the printable part. A page no larger than that border on either
        // axis (an icon) would be left no size at all, and a blank sheet reported printed: it keeps its own size.
        if (p.width > 2 * m.offsetX && p.height > 2 * m.offsetY) {
            p.width -= 2 * m.offsetX;
            p.height -= 2 * m.offsetY;
        }
    }
    return p;
}

}  // namespace PrintLayout

// ---- the print file ----

CPrintFile::CPrintFile(uint32_t docId, std::shared_ptr<EVENT_ENDDOC> endDoc, uint32_t copies,
                       std::shared_ptr<CPhysPrinter> printer, std::weak_ptr<IDocumentInitiator> initiator,
                       uint16_t orientation, uint32_t paperLength, uint32_t paperWidth, int16_t printQuality,
                       uint16_t duplex, uint16_t settingsMode, uint16_t collate, uint32_t isFilePrinter,
                       uint32_t marginsIncluded, int16_t yResolution)
    : m_paperLength(paperLength), m_paperWidth(paperWidth), m_orientation(orientation), m_printQuality(printQuality),
      m_yResolution(yResolution), m_copies(copies == 0 || copies > 0x7FFFFFFFu ? 1u : copies), m_duplex(duplex),
      m_strict(settingsMode == 2 ? 1 : 0), m_collate(collate),
      m_emulateCopies(isFilePrinter || CPhysPrinter::EmulatesCopies() ? 1 : 0),
      m_marginsIncluded(marginsIncluded), m_endDoc(std::move(endDoc)), m_documentId(docId),
      m_printer(std::move(printer)), m_initiator(std::move(initiator)) {
    // The initialiser list turns 0 copies, or more than 0x7FFFFFFF, into 1. It reads settingsMode
    // 2 as strict: an unmatched paper or setting then refuses the document instead of printing
    // with the nearest.
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintFile::CPrintFile: (69)[%s]: Constructor start...", ToString().c_str());
    // Collated copies repeat the whole sequence, which the store keeps only for documents it was told
    // print their copies here; any other copies made here repeat each page.
    if (!isFilePrinter && m_emulateCopies) m_collate = 0;
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintFile::CPrintFile: (83)[%s]: constructor end.", ToString().c_str());
}

CPrintFile::~CPrintFile() {
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintFile::~CPrintFile: [~] destructor start [%s]...", ToString().c_str());
    // Ends the document on destruction; unless every page was counted, that is an abort.
    EndPrintDoc();
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintFile::~CPrintFile: [~] destructor end [%s].", ToString().c_str());
}

std::string CPrintFile::ToString() {
    char buf[512];
    // With no printer the handle shows as 0 and the name as empty.
    const unsigned handle = m_printer ? m_printer->GetHandleId() : 0u;
    std::snprintf(buf, sizeof(buf), "obj: 0x%x, DocId: %d, Printer: h = 0x%x (%s), PrintedPage: %d",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), static_cast<int>(m_documentId), handle,
                  m_printer ? m_printer->GetPrinterName().c_str() : "", static_cast<int>(m_pagesPrinted));
    std::string s = buf;
    std::lock_guard lock(m_jobLock);
    // The job id is added only once a job is attached.
    if (m_job) {
        std::snprintf(buf, sizeof(buf), ", JobId = %d", static_cast<int>(m_job->GetJobId()));
        s += buf;
    }
    return s;
}

void CPrintFile::ApplyPageImageSettings(const BITMAPINFOHEADER& h, const std::vector<RGBQUAD>& colors) {
    // The palette counts as colour when any entry's red, green and blue differ.
    const bool colourPalette = std::any_of(colors.begin(), colors.end(), [](const RGBQUAD& c) {
        return c.rgbRed != c.rgbGreen || c.rgbGreen != c.rgbBlue;
    });
    // Mode 3 (a grey 1-bit page) later asks for a monochrome request and black-only raster. Mode 2
    // (a grey 8-bit page) asks for grey raster. Mode 1 asks for colour. Other bit counts keep the
    // previous mode.
    switch (h.biBitCount) {
        case 1: m_colorMode = colourPalette ? 1 : 3; break;
        case 8: m_colorMode = colourPalette ? 1 : 2; break;
        case 24: m_colorMode = 1; break;
        default: break;
    }
    std::shared_ptr<IDocumentInitiator> initiator = LockInitiator();
    // When the initiator is gone, or negotiated the start settings flag, the page does not
    // override the paper and resolution already set.
    if (!initiator || (initiator->GetNegotiatedFlags() & NET_FLAG_START_SETTINGS)) return;
    PrintLayout::ImageSettings s;
    if (!PrintLayout::SettingsFromImage(h, s)) {
        // No usable resolution in the page: the paper is sized at the device's own resolution instead.
        const auto res = m_printer ? m_printer->GetResolutions() : std::vector<std::pair<int, int>>{};
        BITMAPINFOHEADER atDevice = h;
        // The device's first x resolution is turned into pixels per metre. 600 dpi gives 23622.5,
        // truncated to 23622, which SettingsFromImage rounds back to 600 dpi.
        if (!res.empty()) atDevice.biXPelsPerMeter = static_cast<int32_t>(res.front().first * 10000.0 / 254.0 + 0.5);
        if (res.empty() || !PrintLayout::SettingsFromImage(atDevice, s)) return;
    }
    m_printQuality = s.printQuality;
    m_paperLength = s.paperLength;
    m_paperWidth = s.paperWidth;
    m_orientation = s.orientation;
}

// Must succeed before PrintImage: every failure jumps to done with m_dc still empty, so later
// pages are refused. Negotiation and start run under the printer's use lock; on success the
// canvas, device, job id and metrics are kept.
PrintFileStatus CPrintFile::StartPrintDoc(const std::shared_ptr<PAGE_BITMAP>& page, uint32_t* jobId) {
    if (!page || !m_printer) {
        IQxLogger::Printf(g_pQxLogger, 0, "CPrintFile::StartPrintDoc: (373)[%s]: Invalid parameter", ToString().c_str());
        return PrintFile_Fail;
    }
    __auto_locker<std::recursive_mutex> fileLock(m_printFileLock);
    fileLock.Lock();
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintFile::StartPrintDoc: (378)[%s]: begin... DocumentId = %d", ToString().c_str(),
                      static_cast<int>(page->documentId));
    ApplyPageImageSettings(page->header, page->colors);

    const std::string me = ToString();
    const char* p = me.c_str();
    const int docId = static_cast<int>(m_documentId);
    PrintFileStatus res = PrintFile_Fail;
    std::unique_ptr<PageCanvas::Device> device;
    std::unique_ptr<PageCanvas::Document> dc;
    {
        std::lock_guard useLock(m_printer->PrinterUseLock());
        const uint32_t supported = m_printer->GetSupportedFields();
        PRINTER_PAPER paper;
        uint32_t match = 0;
        // FindPaper chooses the paper and reports in match how close it is; no paper at all fails
        // the document.
        if (!m_printer->FindPaper(m_paperWidth, m_paperLength, &paper, &match)) goto done;
        {
            const bool isEqual = match == static_cast<uint32_t>(PaperForms::Match::Equal);
            const bool custom = (supported & DM_PAPERLENGTH) && (supported & DM_PAPERWIDTH);
            // Without an exact paper and without custom width and length, strict mode refuses;
            // otherwise the nearest paper is used.
            if (!isEqual && !custom) {
                if (m_strict) {
                    IQxLogger::Printf(g_pQxLogger, 0,
                                      "CPrintFile::StartPrintDoc: (397)[%s]: PaperSize <Width = %d, Length = %d> not supported. Skip print DocumentId = %d...",
                                      p, static_cast<int>(m_paperWidth), static_cast<int>(m_paperLength), docId);
                    res = PrintFile_CapabilityNotSupported;
                    goto done;
                }
                IQxLogger::Printf(g_pQxLogger, 1,
                                  "CPrintFile::StartPrintDoc: (405)[%s]: PaperSize <Width = %d, Length = %d> not supported. The most suitable paper size is selected <Width = %d, Length = %d>. Continue print DocumentId = %d",
                                  p, static_cast<int>(m_paperWidth), static_cast<int>(m_paperLength),
                                  static_cast<int>(paper.PaperWidth), static_cast<int>(paper.PaperLength), docId);
            }
            // The driver's current settings.
            device = PageCanvas::Device::Open(m_printer->GetPrinterName());
            if (!device) {
                IQxLogger::Printf(g_pQxLogger, 0,
                                  "CPrintFile::StartPrintDoc: (436)[%s]: Attempting to get printer driver's current print settings: DocumentProperties() failed. Ret=%d, GLE=%d",
                                  p, -1, PageCanvas::LastError());
                goto done;
            }
            const PageCanvas::Settings current = PageCanvas::CurrentSettings(device->Caps());

            // The request.
            PageCanvas::Settings req = current;
            // The request starts from the current settings with no fields marked. Each supported
            // setting is written and marked; each missing one is collected in unsupported.
            req.fields = 0;
            uint32_t unsupported = 0;
            std::string text;
            if (supported & DM_DUPLEX) {
                req.duplex = static_cast<int16_t>(m_duplex);
                req.fields |= DM_DUPLEX;
                Append(text, "Duplex = %s, ", PrintHelper::DuplexText(m_duplex).c_str());
            } else if (m_duplex != DMDUP_SIMPLEX) {
                unsupported |= DM_DUPLEX;
            }
            // Either field being supported asks for both print quality and y resolution together.
            if (m_yResolution != 0 && (supported & (DM_PRINTQUALITY | DM_YRESOLUTION))) {
                req.printQuality = m_printQuality;
                req.yResolution = m_yResolution;
                req.fields |= DM_PRINTQUALITY | DM_YRESOLUTION;
                Append(text, "PrintQuality = %d, YResolution = %d, ", m_printQuality, m_yResolution);
            } else {
                if (!(supported & DM_YRESOLUTION)) unsupported |= DM_YRESOLUTION;
                if (supported & DM_PRINTQUALITY) {
                    req.printQuality = m_printQuality;
                    req.yResolution = 0;
                    req.fields |= DM_PRINTQUALITY;
                    Append(text, "PrintQuality = %d, ", m_printQuality);
                } else {
                    unsupported |= DM_PRINTQUALITY;
                }
            }
            if (supported & DM_ORIENTATION) {
                req.orientation = static_cast<int16_t>(m_orientation);
                req.fields |= DM_ORIENTATION;
                Append(text, "Orientation = %s, ", PrintHelper::OrientationText(m_orientation).c_str());
            } else {
                unsupported |= DM_ORIENTATION;
            }
            if (supported & DM_COLOR) {
                // Mode 3 asks for monochrome (1); every other mode asks for colour (2), a grey
                // page included.
                req.color = m_colorMode == 3 ? 1 : 2;
                req.fields |= DM_COLOR;
                Append(text, "Color = %s, ", ColorText(req.color));
                IQxLogger::Printf(g_pQxLogger, 3,
                                  "CPrintFile::StartPrintDoc: (499)[%s]: Support color printing: \"%s\" DEVMODE::dmColor = %d, Spoolhaven Color = %d",
                                  p, m_printer->IsColorCapable() ? "yes" : "no", req.color, static_cast<int>(m_colorMode));
            } else {
                unsupported |= DM_COLOR;
            }
            const auto applyPaper = [&] {
                if (supported & DM_PAPERSIZE) {
                    req.paperSize = paper.PaperSize;
                    req.media = paper.MediaName;
                    req.fields |= DM_PAPERSIZE;
                    Append(text, "PaperSize = %d (%s), ", paper.PaperSize, paper.FormName.c_str());
                } else {
                    unsupported |= DM_PAPERSIZE;
                }
            };
            // An exact or named paper is requested by size id and media name. Otherwise, on a
            // printer with custom sizes, the wanted width and length go in as int16 tenths of a
            // millimetre.
            if (isEqual || !custom) {
                applyPaper();
            } else {
                req.paperWidth = static_cast<int16_t>(m_paperWidth);
                req.paperLength = static_cast<int16_t>(m_paperLength);
                req.fields |= DM_PAPERWIDTH | DM_PAPERLENGTH;
                Append(text, "PaperWidth = %d, PaperLength = %d, ", req.paperWidth, req.paperLength);
            }
            // With emulated copies the device is asked for one copy, and PrintImage repeats each
            // page itself.
            if (m_emulateCopies) {
                req.copies = 1;
                req.fields |= DM_COPIES;
            } else {
                if (supported & DM_COPIES) {
                    // Device copies are capped at 0x7FFF, the int16 maximum. A printer without a
                    // copies field switches the document to emulated, uncollated copies.
                    req.copies = static_cast<int16_t>(std::min<uint32_t>(m_copies, 0x7FFF));
                    req.fields |= DM_COPIES;
                    Append(text, "Copies = %d, ", req.copies);
                } else {
                    m_emulateCopies = 1;
                    m_collate = 0;
                }
                // Collation is asked for only when the device makes the copies; a missing collate
                // field counts against strict mode.
                if (supported & DM_COLLATE) {
                    req.collate = static_cast<int16_t>(m_collate);
                    req.fields |= DM_COLLATE;
                    Append(text, "Collate = %d, ", m_collate);
                } else {
                    unsupported |= DM_COLLATE;
                }
            }
            // Strict mode refuses here, before any setting is sent to the driver.
            if (unsupported) {
                const std::string fields = PrintHelper::DevModeFieldsText(unsupported);
                if (m_strict) {
                    IQxLogger::Printf(g_pQxLogger, 0,
                                      "CPrintFile::StartPrintDoc: (588)[%s]: Printer capabilities not supported: %s. Skip print DocumentId = %d...",
                                      p, fields.c_str(), docId);
                    res = PrintFile_CapabilityNotSupported;
                    goto done;
                }
                IQxLogger::Printf(g_pQxLogger, 1,
                                  "CPrintFile::StartPrintDoc: (596)[%s]: Printer capabilities not supported: %s. Continue print DocumentId = %d...",
                                  p, fields.c_str(), docId);
            }
            IQxLogger::Printf(g_pQxLogger, 3,
                              "CPrintFile::StartPrintDoc: (602)[%s]: Attempting to modify printer initialization information: Fields = %s. %s",
                              p, PrintHelper::DevModeFieldsText(req.fields).c_str(), text.c_str());
            // The result holds what the driver accepted, which may differ from or leave out what
            // was asked.
            const PageCanvas::Settings got = PageCanvas::ApplySettings(device->Caps(), current, req);

            // What the driver kept.
            std::string changed;
            // A setting is compared only when it was both asked for and returned; a different
            // value is listed as changed. Paper is compared by media name.
            const auto kept = [&](uint32_t f) { return (req.fields & f) && (got.fields & f); };
            if (kept(DM_DUPLEX) && got.duplex != req.duplex)
                Append(changed, "Duplex = %s, ", PrintHelper::DuplexText(got.duplex).c_str());
            if (kept(DM_PRINTQUALITY) && got.printQuality != req.printQuality)
                Append(changed, "PrintQuality = %d, ", got.printQuality);
            if (kept(DM_YRESOLUTION) && got.yResolution != req.yResolution)
                Append(changed, "YResolution = %d, ", got.yResolution);
            if (kept(DM_ORIENTATION) && got.orientation != req.orientation)
                Append(changed, "Orientation = %s, ", PrintHelper::OrientationText(got.orientation).c_str());
            if (kept(DM_COLOR) && got.color != req.color) Append(changed, "Color = %s, ", ColorText(got.color));
            if (kept(DM_PAPERSIZE) && got.media != req.media) {
                std::string name, descr;
                PrintHelper::PaperSizeText(got.paperSize, name, descr);
                Append(changed, "PaperSize = %d (%s - %s) Width = %d, Length = %d", got.paperSize, name.c_str(),
                       descr.c_str(), static_cast<int>(paper.PaperWidth), static_cast<int>(paper.PaperLength));
            }
            if ((req.fields & DM_PAPERWIDTH) && (got.paperWidth != req.paperWidth || got.paperLength != req.paperLength))
                Append(changed, "PaperWidth = %d, PaperLength = %d, ", got.paperWidth, got.paperLength);
            // Copies asked for but not returned switch the document to emulated, uncollated
            // copies. That is logged as a warning and not listed as a change, so strict mode does
            // not refuse it.
            if (!m_emulateCopies && (req.fields & DM_COPIES)) {
                if (!(got.fields & DM_COPIES)) {
                    m_emulateCopies = 1;
                    m_collate = 0;
                    IQxLogger::Printf(g_pQxLogger, 1, "CPrintFile::StartPrintDoc: (679)[%s]: DM_COPIES print settings did not apply.", p);
                } else if (got.copies != req.copies) {
                    Append(changed, "Copies = %d, ", got.copies);
                }
            }
            IQxLogger::Printf(g_pQxLogger, 3, "CPrintFile::StartPrintDoc: (683)[%s]: Emulate multiple copies = %d, Collate = %d.", p,
                              static_cast<int>(m_emulateCopies), m_collate);
            if (kept(DM_COLLATE) && got.collate != req.collate) Append(changed, "Collate = %d, ", got.collate);
            // The spooler's own check of the options the job will carry.
            for (const std::string& u : device->Unsupported(got)) Append(changed, "%s, ", u.c_str());
            // Any listed change refuses the document in strict mode.
            if (!changed.empty()) {
                IQxLogger::Printf(g_pQxLogger, 1, "CPrintFile::StartPrintDoc: (693)[%s]: Some print settings did not apply. Current print settings: %s",
                                  p, changed.c_str());
                if (m_strict) {
                    IQxLogger::Printf(g_pQxLogger, 0, "CPrintFile::StartPrintDoc: (697)[%s]: Skip print DocumentId = %d...", p, docId);
                    res = PrintFile_CapabilityNotSupported;
                    goto done;
                }
                IQxLogger::Printf(g_pQxLogger, 3, "CPrintFile::StartPrintDoc: (703)[%s]: Continue print DocumentId = %d", p, docId);
            }

            // The device: sheet, resolution, raster type.
            PageCanvas::PageSetup setup;
            const auto& media = device->Caps().media;
            const auto it = std::find_if(media.begin(), media.end(),
                                         [&](const Spooler::Media& m) { return m.pwgName == got.media; });
            if ((got.fields & DM_PAPERWIDTH) && (req.fields & DM_PAPERWIDTH)) {
                // The custom name is built in millimetres from the tenths: 2100 × 2970 gives
                // "custom_210x297mm_210x297mm". The sheet size is ten times the tenths value.
                setup.sheet.pwgName = "custom_" + std::to_string(got.paperWidth / 10) + "x" +
                                      std::to_string(got.paperLength / 10) + "mm_" + std::to_string(got.paperWidth / 10) +
                                      "x" + std::to_string(got.paperLength / 10) + "mm";
                setup.sheet.width = got.paperWidth * 10;
                setup.sheet.length = got.paperLength * 10;
            } else if (it != media.end()) {
                setup.sheet = *it;
            } else {
                IQxLogger::Printf(g_pQxLogger, 0, "CPrintFile::StartPrintDoc: (710)[%s]: CreateDC() failed. GLE=%d", p, 0x040B);
                goto done;
            }
            // A file printer has no unprintable border, so the whole sheet can be drawn on.
            if (m_printer->IsFilePrinter()) setup.sheet.left = setup.sheet.right = setup.sheet.top = setup.sheet.bottom = 0;
            std::tie(setup.xdpi, setup.ydpi) = PageCanvas::ResolutionFor(device->Caps(), got);
            setup.landscape = got.orientation == DMORIENT_LANDSCAPE;
            const auto& types = device->Caps().rasterTypes;
            const auto has = [&](const char* t) { return std::find(types.begin(), types.end(), t) != types.end(); };
            // 1-bit black is used only for mode 3. sRGB is chosen for a colour request that is
            // neither grey mode, else 8-bit grey, else sRGB. A printer offering none keeps the
            // setup's own type.
            if (m_colorMode == 3 && has("black_1")) setup.type = PageCanvas::RasterType::Black1;
            else if (got.color == 2 && m_colorMode != 2 && m_colorMode != 3 && has("srgb_8")) setup.type = PageCanvas::RasterType::Srgb8;
            else if (has("sgray_8")) setup.type = PageCanvas::RasterType::Sgray8;
            else if (has("srgb_8")) setup.type = PageCanvas::RasterType::Srgb8;
            setup.sides = SidesFor(got.duplex);
            setup.sheetBack = device->Caps().sheetBack;
            // Black-only pages stretch black on white, colour requests colour on colour, and
            // anything else halftones.
            const int stretch = m_colorMode == 3 ? PageCanvas::BLACKONWHITE
                                : got.color == 2 ? PageCanvas::COLORONCOLOR : PageCanvas::HALFTONE;
            IQxLogger::Printf(g_pQxLogger, 3, "CPrintFile::StartPrintDoc: (732)[%s]: Set bitmap stretching mode: %d ", p, stretch);

            dc = device->StartDoc(got, kJobName, setup);
            if (!dc) {
                IQxLogger::Printf(g_pQxLogger, 0, "CPrintFile::StartPrintDoc: (851)[%s]: StartDoc() failed. GLE=%d, Ret=%d", p,
                                  PageCanvas::LastError(), -1);
                goto done;
            }
            dc->SetStretchMode(stretch);
            m_jobId = dc->JobId();
            // The caller's job id is written only when the document actually started.
            if (jobId) *jobId = static_cast<uint32_t>(m_jobId);
            IQxLogger::Printf(g_pQxLogger, 2, "CPrintFile::StartPrintDoc: (752)[%s]: Print job started. JobId = %d", p, m_jobId);
            m_metrics = dc->Metrics();
            const PageCanvas::DeviceMetrics& m = m_metrics;
            IQxLogger::Printf(g_pQxLogger, 3,
                              "CPrintFile::StartPrintDoc: (772)[%s]: HorzSize = %d(mm), VertSize = %d(mm), HorzRes = %d, VertRes = %d, OffsetX = %d, OffsetY = %d, PhysWidth = %d, PhysHeight = %d, LogPixelX = %d, LogPixelY = %d, ScalingFactorX = %d, ScalingFactorY = %d, AspectX = %d, AspectY = %d, AspectXY = %d, ClipCaps = %d, ",
                              p, m.horzSize, m.vertSize, m.horzRes, m.vertRes, m.offsetX, m.offsetY, m.physWidth, m.physHeight,
                              m.logPixelsX, m.logPixelsY, m.scalingX, m.scalingY, m.logPixelsY, m.logPixelsX,
                              static_cast<int>(std::lround(std::hypot(m.logPixelsX, m.logPixelsY))), 1);
            // Moved into the members only on success; on every failure path the locals close the
            // device and canvas when the scope ends.
            m_dc = std::move(dc);
            m_device = std::move(device);
            res = PrintFile_Success;
        }
    done:;
    }
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintFile::StartPrintDoc: (867)[%s]: end. Res = %s <%d>", ToString().c_str(),
                      GetPrintFileStatusName(res), static_cast<int>(res));
    return res;
}

// Draws the whole bitmap at the sheet's top left, scaled to the placement's size, through the
// canvas opened by StartPrintDoc.
bool CPrintFile::DrawPage(PAGE_BITMAP& page) {
    if (!page.bits || !m_dc) {
        IQxLogger::Printf(g_pQxLogger, 0, "CPrintFile::DrawPage: (186)Invalid parameters");
        return false;
    }
    BITMAPINFOHEADER& h = page.header;
    const int imageDpiX = PrintLayout::DpiFromPelsPerMeter(h.biXPelsPerMeter);
    const int imageDpiY = PrintLayout::DpiFromPelsPerMeter(h.biYPelsPerMeter);
    // The resolution the page was made at: what the server asked for, else the image's own, else the device's.
    const int srcX = PrintLayout::SourceDpi(m_printQuality, 0, imageDpiX, m_metrics.logPixelsX);
    const int srcY = PrintLayout::SourceDpi(m_yResolution, m_printQuality, imageDpiY, m_metrics.logPixelsY);
    const PrintLayout::Placement place =
        PrintLayout::Place(h.biWidth, h.biHeight, srcX, srcY, m_metrics, m_marginsIncluded != 0);
    if (m_firstPagePending) {
        IQxLogger::Printf(g_pQxLogger, 3,
                          "CPrintFile::DrawPage: (203)%s: bmpWidth = %d, bmpHeight = %d, ScaleX = %0.2f, ScaleY = %0.2f, AspectRatio = %0.2f",
                          ToString().c_str(), h.biWidth, h.biHeight, place.scaleX, place.scaleY,
                          place.height ? static_cast<double>(place.width) / place.height : 0.0);
    }
    const uint32_t stride = page.Stride();
    const int height = h.biHeight;
    bool ok = false;
    if (height > 0 && place.width > 0 && place.height > 0) {
        PageCanvas::ImageView view;
        view.bits = page.bits;
        view.width = h.biWidth;
        view.height = height;
        view.stride = stride;
        view.bpp = h.biBitCount;
        static_assert(sizeof(RGBQUAD) == 4);
        view.palette = page.colors.empty() ? nullptr : &page.colors.front().rgbBlue;
        view.paletteCount = static_cast<int>(std::min<size_t>(page.colors.size(), 256));
        // The header is restored after the loop, so the page keeps its positive height for the
        // next copy.
        h.biHeight = -height;   // drawn top row first
        // A page 45000 rows tall drawn 9000 device pixels high gives 3 bands of 15000 rows, each
        // 3000 pixels high. Each zero guard keeps the whole page as one band when the division
        // comes out at 0.
        const int bands = height / kMaxBandRows + 1;
        int rowsPerBand = height / bands;
        if (rowsPerBand == 0) rowsPerBand = height;
        int bandHeight = place.height / bands;
        if (bandHeight == 0) bandHeight = place.height;
        int rowsDone = 0, y = 0, rows = rowsPerBand;
        while (true) {
            // rowsDone tells StretchImage where the band starts; it returns the rows drawn, and 0
            // is a failure.
            const int r = m_dc->StretchImage(0, y, place.width, bandHeight, view, rowsDone, rows);
            if (r == 0) {
                IQxLogger::Printf(g_pQxLogger, 0, "CPrintFile::DrawPage: (323)StretchDIBits failed. ret=%d. GLE=%d", r, 0);
                break;
            }
            rowsDone += r;
            if (rowsDone >= height) {
                ok = true;
                break;
            }
            rows = std::min(rowsPerBand, height - rowsDone);
            const int prevY = y;
            y += bandHeight;
            // Only a band that would run past the placement's bottom is cut to the space left. For
            // 40001 rows on 8000 pixels, three bands of 13333 rows and 2666 pixels leave 2 rows,
            // drawn in the last 2 pixels at y 7998.
            if (prevY + 2 * bandHeight > place.height) bandHeight = place.height - y;
            if (bandHeight <= 0) bandHeight = 1;
        }
        h.biHeight = height;
    } else {
        IQxLogger::Printf(g_pQxLogger, 0, "CPrintFile::DrawPage: (323)StretchDIBits failed. ret=%d. GLE=%d", 0, 0);
    }
    // Cleared after the first call, so the scaling line is logged once per document.
    m_firstPagePending = 0;
    return ok;
}

// Needs a document from StartPrintDoc. A cancelled job stops the page before anything is drawn.
// allPrinted is set only when this page completed the document.
PrintFileStatus CPrintFile::PrintImage(const std::shared_ptr<PAGE_BITMAP>& page, uint32_t* allPrinted) {
    if (allPrinted) *allPrinted = 0;
    std::lock_guard fileLock(m_printFileLock);
    if (!m_dc || !page) return PrintFile_Fail;
    {
        std::lock_guard jobLock(m_jobLock);
        if (m_job && m_job->IsCanceled()) {
            IQxLogger::Printf(g_pQxLogger, 1, "CPrintFile::PrintImage: (936)[%s]: The print job<CPrintJob: 0x%p> was canceled by the user",
                              ToString().c_str(), static_cast<void*>(m_job.get()));
            return PrintFile_Canceled;
        }
    }
    uint32_t count = 1;
    // Uncollated emulation draws the page once per copy here. Device copies, or collated
    // emulation, draw it once.
    if (m_emulateCopies && m_collate == 0) {
        count = m_copies;
        IQxLogger::Printf(g_pQxLogger, 2, "CPrintFile::PrintImage: (944)[%s]: Emulate multiple copies: NumCopies = %d ",
                          ToString().c_str(), static_cast<int>(count));
    }
    if (count == 0) return PrintFile_Fail;
    PrintFileStatus res = PrintFile_Success;
    bool started = false;
    for (uint32_t copy = 1; copy <= count; ++copy) {
        std::lock_guard useLock(m_printer->PrinterUseLock());
        const int sp = m_dc->StartPage();
        if (sp <= 0) {
            IQxLogger::Printf(g_pQxLogger, 0, "CPrintFile::PrintImage: (973)[%s]: StartPage() failed. Ret=%d, GLE=%d, NumberOfCopy: %d",
                              ToString().c_str(), sp, PageCanvas::LastError(), static_cast<int>(copy));
            res = PrintFile_Fail;
            break;
        }
        started = true;
        // A page that could not be drawn is a failed page: it is not counted as printed.
        const bool drawn = DrawPage(*page);
        const int ep = m_dc->EndPage();
        if (ep <= 0) {
            IQxLogger::Printf(g_pQxLogger, 0, "CPrintFile::PrintImage: (964)[%s]: EndPage() failed. Ret=%d, GLE=%d, NumberOfCopy: %d",
                              ToString().c_str(), ep, PageCanvas::LastError(), static_cast<int>(copy));
            res = PrintFile_Fail;
            break;
        }
        if (!drawn) {
            res = PrintFile_Fail;
            break;
        }
        // Counts each copy drawn, which IsAllPagesPrinted compares against the total times the
        // copies.
        ++m_pagesPrinted;
    }
    if (started)
        IQxLogger::Printf(g_pQxLogger, 3, "CPrintFile::PrintImage: [%s]: Page %d done. Res = %s", ToString().c_str(),
                          static_cast<int>(page->pageNumber), GetPrintFileStatusName(res));
    // The end check also follows a failed call that opened a page. allPrinted is still reported
    // when ending the document fails, with the result turned to Fail.
    if ((res == PrintFile_Success || started) && IsAllPagesPrinted()) {
        // The document is complete only once cupsd took it.
        if (!EndPrintDoc()) res = PrintFile_Fail;
        if (allPrinted) *allPrinted = 1;
    }
    return res;
}

// Returns true when there is no document. A complete document is ended. A cancelled or incomplete
// one is aborted, and the result is false only for an incomplete one or a failed end or abort.
bool CPrintFile::EndPrintDoc() {
    std::lock_guard fileLock(m_printFileLock);
    if (!m_dc) return true;
    const std::string me = ToString();
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintFile::EndPrintDoc: (880)[%s]: begin...", me.c_str());
    // Only a document whose every page went out is ended: one that failed, lost its connection or was
    // deleted is aborted, so that nothing of it prints.
    const bool whole = IsAllPagesPrinted();
    std::lock_guard useLock(m_printer->PrinterUseLock());
    bool ok = true;
    // Without a job id nothing is ended or aborted; the document is only dropped, and the result
    // is true.
    if (m_jobId > 0) {
        bool deleting = false;
        {
            // A paused job stays paused: its document is complete once ended, and the spooler releases a
            // complete job whole when whoever paused it resumes it.
            std::lock_guard jobLock(m_jobLock);
            if (m_job) deleting = m_job->IsCanceled();
        }
        bool ended = false;
        if (deleting || !whole) {
            if (m_dc->AbortDoc()) {
                ended = true;
                // An aborted document reports success only when it had every page, that is, when
                // it was cancelled after printing.
                ok = whole;
            } else {
                IQxLogger::Printf(g_pQxLogger, 0, "CPrintFile::EndPrintDoc: (898)[%s]: AbortDoc(hdc = 0x%p) failed. GLE=%d", me.c_str(),
                                  static_cast<void*>(m_dc.get()), PageCanvas::LastError());
            }
        }
        // An abort that failed on a complete document falls through to a normal end.
        if (!ended && whole) {
            const int r = m_dc->EndDoc();
            if (r <= 0) {
                ok = false;
                IQxLogger::Printf(g_pQxLogger, 0, "CPrintFile::EndPrintDoc: (907)[%s]: EndDoc(hdc = 0x%p) failed. Ret=%d, GLE=%d",
                                  me.c_str(), static_cast<void*>(m_dc.get()), r, PageCanvas::LastError());
            }
        } else if (!ended) {
            ok = false;
        }
    }
    m_dc.reset();   // an unfinished document is dropped with it
    m_device.reset();
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintFile::EndPrintDoc: (916)[%s]: End.", me.c_str());
    return ok;
}

bool CPrintFile::IsAllPagesPrinted() {
    // Without the end-of-document record the total can never be known, so the document never
    // counts as complete.
    if (!m_endDoc) {
        IQxLogger::Printf(g_pQxLogger, 0, "CPrintFile::IsAllPagesPrinted: (999)[%s]: Instance <EventEndDoc> does not exist",
                          ToString().c_str());
        return false;
    }
    std::optional<uint32_t> total;
    {
        std::lock_guard endLock(m_endDoc->mutex);
        total = m_endDoc->TotalPages;
    }
    // Until the server gives the total page count, no number of printed pages counts as complete.
    if (!total) return false;
    // The record's mutex is let go first: PrintImage asks this while it holds the print-file lock.
    std::lock_guard fileLock(m_printFileLock);
    // Must match exactly: 3 pages with 2 emulated copies need 6; with device copies, 3.
    return m_pagesPrinted == *total * (m_emulateCopies ? m_copies : 1u);
}

bool CPrintFile::IsConnectionClosed() {
    std::shared_ptr<IDocumentInitiator> initiator = LockInitiator();
    // An expired initiator counts as closed, like a disconnected one.
    if (initiator && initiator->IsConnected()) return false;
    IQxLogger::Printf(g_pQxLogger, 3, "CPrintFile::IsConnectionClosed: (1025)[%s]: the print file owner network connection is closed",
                      ToString().c_str());
    return true;
}

bool CPrintFile::IsPrintJobActive() {
    std::lock_guard jobLock(m_jobLock);
    // Active means a job is attached and none of the error, deleting or deleted bits are set.
    return m_job && (m_job->GetStatus() & (JOB_STATUS_ERROR | JOB_STATUS_DELETING | JOB_STATUS_DELETED)) == 0;
}

void CPrintFile::AttachJob(std::shared_ptr<CPrintJob> job) {
    std::lock_guard jobLock(m_jobLock);
    m_job = std::move(job);
}

std::shared_ptr<CPrintJob> CPrintFile::GetJob() {
    std::lock_guard jobLock(m_jobLock);
    return m_job;
}

// Each getter takes the print-file lock, so it reads a value StartPrintDoc or PrintImage is not
// halfway through changing.
int32_t CPrintFile::GetJobId() {
    std::lock_guard fileLock(m_printFileLock);
    return m_jobId;
}

uint32_t CPrintFile::GetPagesPrinted() {
    std::lock_guard fileLock(m_printFileLock);
    return m_pagesPrinted;
}

bool CPrintFile::IsEmulateCopies() {
    std::lock_guard fileLock(m_printFileLock);
    return m_emulateCopies != 0;
}

uint16_t CPrintFile::GetCollate() {
    std::lock_guard fileLock(m_printFileLock);
    return m_collate;
}

PageCanvas::DeviceMetrics CPrintFile::GetDeviceMetrics() {
    std::lock_guard fileLock(m_printFileLock);
    return m_metrics;
}
