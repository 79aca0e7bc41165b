#pragma once
// Page canvas: what the print client draws pages on, in place of a printer device context.
//
// A queue's "driver" (`Device`) holds the queue's raster capabilities and answers the settings questions a
// printer driver answers: its current settings and what it keeps of a request (a setting it cannot honour
// comes back with the queue's own value, so the caller sees it "did not apply"). A started `Document` is a
// job on the queue: its metrics are those of a device context (printable area, offsets, dots per inch, all
// from the chosen medium's size and margins at the chosen resolution), pages are drawn between StartPage and
// EndPage with StretchImage, and every page leaves as PWG raster: the whole sheet, portrait, rendered in
// strips of rows so that no page is ever held whole at device resolution. Landscape documents are drawn in
// landscape device coordinates and turned into the portrait raster here; duplex back sides are transformed
// as the queue's pwg-raster-document-sheet-back asks.
//
// Images are scaled as the device context's stretching mode says: nearest pixel (black-on-white and
// colour-on-colour), or, in halftone mode, each destination pixel of a shrunk image is the average of the
// source pixels it covers, so thin lines thin out instead of vanishing. Black-and-white output is
// thresholded at mid grey. Callers never see libcups; tests give a Document a sink of their own.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/PageMemory.h"
#include "platform/Spooler.h"

namespace PageCanvas {

// The last error of the calling thread's canvas call (an IPP or HTTP status), the canvas's "GLE".
int LastError();
std::string LastErrorText();

enum class RasterType { Black1, Sgray8, Srgb8 };
const char* RasterTypeName(RasterType t);   // "black_1", "sgray_8", "srgb_8"

// What a queue offers a PWG raster job.
struct QueueCaps {
    std::vector<std::string> sides;                  // sides-supported
    std::vector<std::string> colorModes;             // print-color-mode-supported
    std::vector<std::string> rasterTypes;            // pwg-raster-document-type-supported
    std::vector<std::pair<int, int>> resolutions;    // pwg-raster-document-resolution-supported, dpi
    std::pair<int, int> defaultResolution{0, 0};     // first usable of printer-resolution-default / the list
    int copiesMax = 1;
    std::vector<std::string> documentHandling;       // multiple-document-handling-supported
    bool orientation = false;                        // orientation-requested-supported
    std::vector<std::string> printQualities;         // print-quality-supported: "draft", "normal", "high"
    std::string sheetBack = "normal";                // pwg-raster-document-sheet-back
    bool customSizes = false;
    int minWidth = 0, minLength = 0, maxWidth = 0, maxLength = 0;   // hundredths of mm
    std::vector<Spooler::Media> media;               // sizes with margins
};

// Driver settings of a document (the device-mode fields the print client uses; DM_* in `fields`).
struct Settings {
    uint32_t fields = 0;
    int16_t orientation = 1;      // 1 portrait, 2 landscape
    uint16_t paperSize = 0;       // paper code of the chosen form
    std::string media;            // PWG name of the chosen form
    int16_t paperLength = 0;      // custom size, tenths of mm
    int16_t paperWidth = 0;
    int16_t copies = 1;
    int16_t printQuality = 0;     // dpi, or a negative quality code (-1 draft ... -4 high)
    int16_t color = 2;            // 1 monochrome, 2 colour
    int16_t duplex = 1;           // 1 simplex, 2 long edge, 3 short edge
    int16_t yResolution = 0;      // dpi
    int16_t collate = 0;
};

// The settings a queue starts a document with.
Settings CurrentSettings(const QueueCaps& caps);
// What a queue keeps of `request` on top of `current`: the requested fields with the values the queue can
// honour; a value it cannot honour comes back as the queue's own (a kept field with another value).
Settings ApplySettings(const QueueCaps& caps, const Settings& current, const Settings& request);
// The raster resolution settings resolve to (an exact supported pair, else the queue's default).
std::pair<int, int> ResolutionFor(const QueueCaps& caps, const Settings& s);

// The values of a device context, in device pixels unless named otherwise.
struct DeviceMetrics {
    int horzSize = 0, vertSize = 0;      // printable area, mm
    int horzRes = 0, vertRes = 0;        // printable area
    int offsetX = 0, offsetY = 0;        // printable area's corner from the sheet's corner
    int physWidth = 0, physHeight = 0;   // whole sheet
    int logPixelsX = 0, logPixelsY = 0;  // dots per inch
    int scalingX = 0, scalingY = 0;      // always 0 (no scaling on the device)
};

// Metrics of a sheet (hundredths of mm, margins of its portrait form) at xdpi × ydpi; landscape gives the
// turned device: the long side across, the portrait bottom margin as the left one, the left as the top.
DeviceMetrics ComputeMetrics(const Spooler::Media& sheet, int xdpi, int ydpi, bool landscape);

// One page of PWG raster as it goes out.
struct PageHeader {
    std::string media;          // PWG name
    int widthPts = 0, lengthPts = 0;
    int width = 0, height = 0;  // pixels of the portrait sheet
    int xdpi = 0, ydpi = 0;
    RasterType type = RasterType::Srgb8;
    std::string sides = "one-sided";
    bool backSide = false;      // a duplex back side: the transforms below are applied to its rows
    int crossFeed = 1, feed = 1;   // -1: mirrored across, rows bottom first
    uint32_t totalPages = 0;    // 0 when unknown
    uint32_t BytesPerLine() const;
};

// The back-side transforms a sheet-back keyword asks for (PWG 5102.4), for the two duplex modes.
std::pair<int, int> BackSideTransform(const std::string& sheetBack, bool tumble);

// Where raster pages go. Rows are whole lines of the header's BytesPerLine.
class IRasterSink {
public:
    virtual ~IRasterSink() = default;
    virtual bool BeginPage(const PageHeader& h) = 0;
    virtual bool WriteRows(const uint8_t* rows, size_t count) = 0;
    virtual bool Finish() = 0;   // the document is complete
    virtual void Abort() = 0;    // the document is dropped (the job is cancelled)
};

// A sink that encodes pages as a PWG raster stream and hands the bytes to `write` (which returns false to
// stop the document); `finish` and `abort` end it.
std::unique_ptr<IRasterSink> NewPwgSink(std::function<bool(const uint8_t*, size_t)> write,
                                        std::function<bool()> finish = {}, std::function<void()> abort = {});

// A source image as it lies in memory: rows top first, `bpp` 1, 4, 8, 24 (BGR) or 32 (BGRX); images below
// 24 bits carry a palette of 4-byte entries (blue, green, red, unused).
struct ImageView {
    const uint8_t* bits = nullptr;
    int width = 0, height = 0;
    size_t stride = 0;
    int bpp = 0;
    const uint8_t* palette = nullptr;
    int paletteCount = 0;
};

// Page layout of a document.
struct PageSetup {
    Spooler::Media sheet;        // size and portrait margins
    int xdpi = 0, ydpi = 0;
    bool landscape = false;
    RasterType type = RasterType::Srgb8;
    std::string sides = "one-sided";
    std::string sheetBack = "normal";
    int stripRows = 256;         // rows rendered at a time
};

// Stretching modes of a device context (the values of SetStretchBltMode).
inline constexpr int BLACKONWHITE = 1;
inline constexpr int WHITEONBLACK = 2;
inline constexpr int COLORONCOLOR = 3;
inline constexpr int HALFTONE = 4;

// One document being drawn: a device context with its job.
class Document {
public:
    Document(std::unique_ptr<IRasterSink> sink, const PageSetup& setup, int jobId);
    ~Document();   // aborts an unfinished document
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    int JobId() const { return jobId_; }
    const DeviceMetrics& Metrics() const { return metrics_; }
    const PageSetup& Setup() const { return setup_; }

    // The stretching mode of later StretchImage calls (BLACKONWHITE at first); the previous mode, or 0 for a
    // value that is not a mode (which is then not taken).
    int SetStretchMode(int mode);
    int StretchMode() const { return stretchMode_; }

    // Returns > 0 on success, like the spooler's page calls.
    int StartPage();
    // Draws rows [srcY, srcY + srcRows) of `src` into the rectangle (x, y, w, h) of the printable area. The
    // source must stay valid until EndPage. Returns the rows taken, 0 on failure.
    int StretchImage(int x, int y, int w, int h, const ImageView& src, int srcY, int srcRows);
    int EndPage();   // renders and writes the page
    int EndDoc();    // completes the job
    bool AbortDoc(); // drops the job
    uint32_t PagesWritten() const { return pages_; }

private:
    struct Op {
        int x, y, w, h;
        ImageView src;
        int srcY, srcRows;
        bool average;                 // halftone shrinking: a destination pixel averages its source block
        std::vector<int> xs;          // source column of each destination column (first of its block)
        std::vector<int> xEnd;        // averaging: past the last source column of each destination column
        std::vector<size_t> rows;     // source row offset of each destination row (first of its block)
        std::vector<int> rowCount;    // averaging: source rows of each destination row's block
        std::vector<uint8_t> palette; // 256 RGB entries for images below 24 bits
    };
    void Prepare(Op& op) const;
    void RenderRows(int first, int count, uint8_t* out, const PageHeader& h) const;

    std::unique_ptr<IRasterSink> sink_;
    PageSetup setup_;
    DeviceMetrics metrics_;
    int jobId_;
    bool inPage_ = false;
    bool ended_ = false;
    uint32_t pages_ = 0;
    int stretchMode_ = BLACKONWHITE;
    std::vector<Op> ops_;
    PageMemory strip_;   // rows rendered at a time: out of the heap, like the pages it is made from
};

// One queue's raster driver.
class Device {
public:
    // Reads the queue's raster capabilities; null (LastError set) when cupsd or the queue fails.
    static std::unique_ptr<Device> Open(const std::string& queue);
    ~Device();

    const QueueCaps& Caps() const { return caps_; }
    const std::string& Queue() const { return queue_; }

    // Settings a queue cannot honour, checked against the queue as a job would ask for them (the
    // spooler's own check); empty when it takes them all.
    std::vector<std::string> Unsupported(const Settings& s);

    // Creates the job (job name, the settings as job-template attributes) and opens its document stream.
    // Null (LastError set) when the spooler refuses; no job is left behind then.
    std::unique_ptr<Document> StartDoc(const Settings& s, const std::string& jobName, const PageSetup& setup);

    struct Impl;   // backend state, shared with the documents it started

private:
    Device() = default;
    std::shared_ptr<Impl> impl_;
    std::string queue_;
    QueueCaps caps_;
};

// IPP job-template options for settings on a queue (what StartDoc sends), as name/value pairs.
std::vector<std::pair<std::string, std::string>> JobOptions(const QueueCaps& caps, const Settings& s);

}  // namespace PageCanvas
