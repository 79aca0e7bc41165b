/*
 * Turns a queue's capabilities and device-mode style settings into job options, and renders pages
 * drawn with StretchImage into raster rows for an IRasterSink. CurrentSettings gives the defaults,
 * ApplySettings takes each requested field only when the queue supports it, and JobOptions spells
 * the result as IPP attributes. A Document collects image operations between StartPage and
 * EndPage; EndPage fills in a page header, prepares each operation's coordinate tables and renders
 * the sheet strip by strip into the sink. Canvas errors are kept per thread.
 */
#include "platform/PageCanvas.h"

#include "platform/SpoolerTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace PageCanvas {

namespace {

bool Has(const std::vector<std::string>& list, const std::string& v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

// Long-edge and short-edge duplex codes map to IPP sides keywords; any other code, simplex
// included, is one-sided.
const char* SidesFor(int16_t duplex) {
    switch (duplex) {
        case DMDUP_VERTICAL: return "two-sided-long-edge";
        case DMDUP_HORIZONTAL: return "two-sided-short-edge";
        default: return "one-sided";
    }
}

// Negative device-mode quality codes as print-quality keywords.
const char* QualityFor(int16_t code) {
    switch (code) {
        case -1:
        case -2: return "draft";
        case -3: return "normal";
        case -4: return "high";
        default: return nullptr;
    }
}

// Rounds halves up: 2.5 gives 3 and -2.5 gives -2.
int Round(double v) { return static_cast<int>(std::floor(v + 0.5)); }

// Hundredths of a millimetre at dpi, in pixels.
int Pixels(int hundredths, int dpi) { return Round(hundredths * static_cast<double>(dpi) / 2540.0); }

}  // namespace

// Any type other than Black1 and Sgray8 is named srgb_8.
const char* RasterTypeName(RasterType t) {
    switch (t) {
        case RasterType::Black1: return "black_1";
        case RasterType::Sgray8: return "sgray_8";
        default: return "srgb_8";
    }
}

// ---- settings ----

Settings CurrentSettings(const QueueCaps& caps) {
    // Custom width and length are flagged only when the queue allows custom sizes; resolution
    // comes from the queue default and media from its first listed size.
    Settings s;
    s.fields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_PRINTQUALITY | DM_YRESOLUTION | DM_COLOR | DM_DUPLEX |
               DM_COLLATE;
    if (caps.customSizes) s.fields |= DM_PAPERWIDTH | DM_PAPERLENGTH;
    s.printQuality = static_cast<int16_t>(caps.defaultResolution.first);
    s.yResolution = static_cast<int16_t>(caps.defaultResolution.second);
    const bool colour = Has(caps.colorModes, "color") && Has(caps.rasterTypes, "srgb_8");
    // 2 is colour and 1 monochrome, the codes ApplySettings and JobOptions test; colour needs both
    // the colour mode and an sRGB raster type.
    s.color = colour ? 2 : 1;
    // Collated is the default only when the queue offers collated copies and not uncollated ones.
    s.collate = Has(caps.documentHandling, "separate-documents-collated-copies") &&
                        !Has(caps.documentHandling, "separate-documents-uncollated-copies")
                    ? 1
                    : 0;
    if (!caps.media.empty()) s.media = caps.media.front().pwgName;
    return s;
}

std::pair<int, int> ResolutionFor(const QueueCaps& caps, const Settings& s) {
    // A y resolution of 0 or less means the same as x; a pair the queue does not list, or a
    // quality code of 0 or below, falls back to the queue default.
    if (s.printQuality > 0) {
        const std::pair<int, int> want{s.printQuality, s.yResolution > 0 ? s.yResolution : s.printQuality};
        if (std::find(caps.resolutions.begin(), caps.resolutions.end(), want) != caps.resolutions.end()) return want;
    }
    return caps.defaultResolution;
}

Settings ApplySettings(const QueueCaps& caps, const Settings& current, const Settings& req) {
    // Each requested field is taken only when the queue supports it; otherwise the current value
    // stays.
    Settings out = current;
    const uint32_t f = req.fields;
    if (f & DM_DUPLEX) {
        if (req.duplex == DMDUP_SIMPLEX || Has(caps.sides, SidesFor(req.duplex))) out.duplex = req.duplex;
    }
    if (f & (DM_PRINTQUALITY | DM_YRESOLUTION)) {
        if (req.printQuality > 0) {
            Settings probe = req;
            // A y resolution the request does not flag is ignored, so 300 alone asks for 300 by
            // 300.
            if (!(f & DM_YRESOLUTION)) probe.yResolution = 0;
            const std::pair<int, int> want{probe.printQuality, probe.yResolution > 0 ? probe.yResolution : probe.printQuality};
            const std::pair<int, int> got = ResolutionFor(caps, probe);
            // Accepted only when ResolutionFor returns the wanted pair itself rather than the
            // queue's default.
            if (got == want) {
                out.printQuality = req.printQuality;
                if (f & DM_YRESOLUTION) out.yResolution = req.yResolution;
            }
        } else if (const char* q = QualityFor(req.printQuality); q && Has(caps.printQualities, q)) {
            out.printQuality = req.printQuality;   // a quality level at the queue's own resolution
        }
    }
    if ((f & DM_ORIENTATION) && (req.orientation == DMORIENT_PORTRAIT || req.orientation == DMORIENT_LANDSCAPE))
        out.orientation = req.orientation;   // turned by the canvas, so any queue honours it
    if (f & DM_COLOR) {
        const bool ok = req.color == 2 ? Has(caps.colorModes, "color") && Has(caps.rasterTypes, "srgb_8")
                                       : Has(caps.rasterTypes, "sgray_8") || Has(caps.rasterTypes, "black_1");
        if (ok && (req.color == 1 || req.color == 2)) out.color = req.color;
    }
    if (f & DM_PAPERSIZE) {
        const auto it = std::find_if(caps.media.begin(), caps.media.end(),
                                     [&](const Spooler::Media& m) { return m.pwgName == req.media; });
        if (it != caps.media.end()) {
            out.media = req.media;
            out.paperSize = req.paperSize;
        }
    }
    if ((f & DM_PAPERWIDTH) && (f & DM_PAPERLENGTH) && caps.customSizes) {
        // Multiplied by ten before comparing with the queue's limits, the same factor JobOptions
        // uses for media-col: a width of 2100 becomes 21000.
        const int w = req.paperWidth * 10, l = req.paperLength * 10;
        if (w >= caps.minWidth && w <= caps.maxWidth && l >= caps.minLength && l <= caps.maxLength) {
            out.fields |= DM_PAPERWIDTH | DM_PAPERLENGTH;
            out.paperWidth = req.paperWidth;
            out.paperLength = req.paperLength;
        }
    }
    // A queue reporting no copy limit (0 or less) still allows one copy; 5 copies on a limit of 3
    // gives 3.
    if (f & DM_COPIES) out.copies = static_cast<int16_t>(std::clamp<int>(req.copies, 1, std::max(1, caps.copiesMax)));
    if (f & DM_COLLATE) {
        const char* want = req.collate ? "separate-documents-collated-copies" : "separate-documents-uncollated-copies";
        if (Has(caps.documentHandling, want)) out.collate = req.collate;
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> JobOptions(const QueueCaps& caps, const Settings& s) {
    std::vector<std::pair<std::string, std::string>> o;
    if ((s.fields & DM_PAPERWIDTH) && (s.fields & DM_PAPERLENGTH) && s.paperWidth > 0 && s.paperLength > 0) {
        // A custom size takes the place of the named media, which is then not sent.
        o.emplace_back("media-col", "{media-size={x-dimension=" + std::to_string(s.paperWidth * 10) +
                                        " y-dimension=" + std::to_string(s.paperLength * 10) + "}}");
    } else if (!s.media.empty()) {
        o.emplace_back("media", s.media);
    }
    if (!caps.sides.empty()) o.emplace_back("sides", SidesFor(s.duplex));
    if (!caps.colorModes.empty()) o.emplace_back("print-color-mode", s.color == 1 ? "monochrome" : "color");
    // The quality keyword becomes the IPP print-quality enum: draft 3, normal 4, high 5.
    if (const char* q = QualityFor(s.printQuality)) o.emplace_back("print-quality", q == std::string("draft") ? "3" : q == std::string("normal") ? "4" : "5");
    if (s.copies > 1) {
        o.emplace_back("copies", std::to_string(s.copies));
        // Collation is sent only with more than one copy and only when the queue lists document
        // handling.
        if (!caps.documentHandling.empty())
            o.emplace_back("multiple-document-handling", s.collate ? "separate-documents-collated-copies"
                                                                   : "separate-documents-uncollated-copies");
    }
    return o;
}

// ---- metrics and raster layout ----

DeviceMetrics ComputeMetrics(const Spooler::Media& sheet, int xdpi, int ydpi, bool landscape) {
    DeviceMetrics m;
    // Example: A4, 21000 by 29700 hundredths of a millimetre, at 300 dpi is 21000 × 300 ÷ 2540 =
    // 2480.3 → 2480 by 3508 pixels.
    const int width = Pixels(sheet.width, xdpi), height = Pixels(sheet.length, ydpi);
    const int left = Pixels(sheet.left, xdpi), right = Pixels(sheet.right, xdpi);
    const int top = Pixels(sheet.top, ydpi), bottom = Pixels(sheet.bottom, ydpi);
    if (!landscape) {
        m.physWidth = width;
        m.physHeight = height;
        m.offsetX = left;
        m.offsetY = top;
        m.horzRes = width - left - right;
        m.vertRes = height - top - bottom;
        m.logPixelsX = xdpi;
        m.logPixelsY = ydpi;
    } else {
        // Landscape content lies turned a quarter left on the sheet: its top edge along the sheet's left.
        m.physWidth = height;
        m.physHeight = width;
        // In the turned content its left margin is the sheet's bottom margin and its top margin
        // the sheet's left one.
        m.offsetX = bottom;
        m.offsetY = left;
        m.horzRes = height - top - bottom;
        m.vertRes = width - left - right;
        m.logPixelsX = ydpi;
        m.logPixelsY = xdpi;
    }
    // Margins wider than the sheet give 0 rather than a negative printable size.
    m.horzRes = std::max(0, m.horzRes);
    m.vertRes = std::max(0, m.vertRes);
    // Printable size in millimetres: 2480 pixels at 300 dpi give 210.
    if (m.logPixelsX > 0) m.horzSize = Round(m.horzRes * 25.4 / m.logPixelsX);
    if (m.logPixelsY > 0) m.vertSize = Round(m.vertRes * 25.4 / m.logPixelsY);
    return m;
}

uint32_t PageHeader::BytesPerLine() const {
    switch (type) {
        // One bit a pixel rounded up to whole bytes, so 2481 pixels take 311 bytes; grey takes one
        // byte a pixel and sRGB three.
        case RasterType::Black1: return static_cast<uint32_t>((width + 7) / 8);
        case RasterType::Sgray8: return static_cast<uint32_t>(width);
        default: return static_cast<uint32_t>(width) * 3;
    }
}

// Returns (crossFeed, feed) for a back side; -1 mirrors that axis in RenderRows. "flipped" mirrors
// rows for long-edge and columns for short-edge; "rotated" mirrors both for long-edge and neither
// for short-edge; "manual-tumble" the reverse; anything else leaves the back as it is.
std::pair<int, int> BackSideTransform(const std::string& sheetBack, bool tumble) {
    if (sheetBack == "flipped") return tumble ? std::pair{-1, 1} : std::pair{1, -1};
    if (sheetBack == "rotated") return tumble ? std::pair{1, 1} : std::pair{-1, -1};
    if (sheetBack == "manual-tumble") return tumble ? std::pair{-1, -1} : std::pair{1, 1};
    return {1, 1};
}

// ---- the document ----

namespace {

// Per thread, so each printing thread reads only the errors it set itself.
thread_local int t_error = 0;
thread_local std::string t_errorText;

struct Rgb {
    uint8_t r, g, b;
};

// The weights 77, 150 and 29 add up to 256, so white stays 255 and black 0 after the shift.
inline uint8_t Grey(Rgb c) { return static_cast<uint8_t>((c.r * 77 + c.g * 150 + c.b * 29) >> 8); }

template <int Bpp>
inline Rgb Fetch(const uint8_t* row, int x, const uint8_t* pal) {
    // 24- and 32-bit sources store blue, green, red; the fourth byte of a 32-bit pixel is ignored.
    if constexpr (Bpp == 24) return {row[x * 3 + 2], row[x * 3 + 1], row[x * 3]};
    if constexpr (Bpp == 32) return {row[x * 4 + 2], row[x * 4 + 1], row[x * 4]};
    int i = 0;
    // For palette indexes, 1-bit takes the most significant bit first and 4-bit the high nibble
    // for even x.
    if constexpr (Bpp == 1) i = (row[x >> 3] >> (7 - (x & 7))) & 1;
    if constexpr (Bpp == 4) i = (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF;
    if constexpr (Bpp == 8) i = row[x];
    return {pal[i * 3], pal[i * 3 + 1], pal[i * 3 + 2]};
}

template <RasterType T>
inline void Store(uint8_t* out, int c, Rgb v) {
    if constexpr (T == RasterType::Srgb8) {
        out[c * 3] = v.r;
        out[c * 3 + 1] = v.g;
        out[c * 3 + 2] = v.b;
    } else if constexpr (T == RasterType::Sgray8) {
        out[c] = Grey(v);
    } else {
        // Each pixel sets or clears its own bit, so a later operation overwrites an earlier one;
        // grey below 128 turns black.
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (c & 7));   // 1 is black
        if (Grey(v) < 128) out[c >> 3] |= bit;
        else out[c >> 3] &= static_cast<uint8_t>(~bit);
    }
}

// One run of sheet pixels [from, to) of a line: across (a row of the source) or down (a column of it).
struct Run {
    uint8_t* line;
    int from, to;
    bool mirrored;   // columns written right to left
    int width;       // pixels of the line
};

template <int Bpp, RasterType T>
void Across(const Run& r, const uint8_t* row, const int* xs, const uint8_t* pal) {
    // xs is indexed from the run's first pixel; a mirrored run writes the same source pixels
    // counted from the line's right end.
    for (int px = r.from; px < r.to; ++px)
        Store<T>(r.line, r.mirrored ? r.width - 1 - px : px, Fetch<Bpp>(row, xs[px - r.from], pal));
}

template <int Bpp, RasterType T>
void Down(const Run& r, const uint8_t* bits, const size_t* rows, int sx, const uint8_t* pal) {
    for (int px = r.from; px < r.to; ++px)
        Store<T>(r.line, r.mirrored ? r.width - 1 - px : px, Fetch<Bpp>(bits + rows[px - r.from], sx, pal));
}

template <RasterType T>
void Dispatch(int bpp, bool down, const Run& r, const uint8_t* bits, const uint8_t* row, const int* xs,
              const size_t* rows, int sx, const uint8_t* pal) {
    // Bit depths other than these five draw nothing; StretchImage already refuses them.
    switch (bpp) {
#define PC_CASE(B) \
        case B: down ? Down<B, T>(r, bits, rows, sx, pal) : Across<B, T>(r, row, xs, pal); break;
        PC_CASE(1) PC_CASE(4) PC_CASE(8) PC_CASE(24) PC_CASE(32)
#undef PC_CASE
        default: break;
    }
}

// Halftone shrinking: the mean of a block of source pixels, `rows` rows from `first` and columns [x0, x1).
template <int Bpp>
inline Rgb Mean(const uint8_t* first, size_t stride, int rows, int x0, int x1, const uint8_t* pal) {
    uint64_t r = 0, g = 0, b = 0;
    for (int j = 0; j < rows; ++j, first += stride)
        for (int x = x0; x < x1; ++x) {
            const Rgb c = Fetch<Bpp>(first, x, pal);
            r += c.r;
            g += c.g;
            b += c.b;
        }
    // The pixel count is never 0, since Prepare gives every block at least one column and one row.
    const float inv = 1.0f / static_cast<float>(static_cast<uint64_t>(rows) * static_cast<uint64_t>(x1 - x0));
    return {static_cast<uint8_t>(static_cast<float>(r) * inv + 0.5f), static_cast<uint8_t>(static_cast<float>(g) * inv + 0.5f),
            static_cast<uint8_t>(static_cast<float>(b) * inv + 0.5f)};
}

// A block per destination pixel: across, the blocks of one row of blocks (`rows` source rows from `row`,
// columns from xs to xEnd); down, the blocks of one column of blocks (columns [sx, sxEnd), rows from each
// row offset for its count).
struct Blocks {
    const uint8_t* bits;
    size_t stride;
    const uint8_t* row;
    int rows;
    const int* xs;
    const int* xEnd;
    const size_t* rowOffsets;
    const int* rowCounts;
    int sx, sxEnd;
};

template <int Bpp, RasterType T>
void MeanAcross(const Run& r, const Blocks& b, const uint8_t* pal) {
    for (int px = r.from; px < r.to; ++px) {
        const int i = px - r.from;
        Store<T>(r.line, r.mirrored ? r.width - 1 - px : px, Mean<Bpp>(b.row, b.stride, b.rows, b.xs[i], b.xEnd[i], pal));
    }
}

template <int Bpp, RasterType T>
void MeanDown(const Run& r, const Blocks& b, const uint8_t* pal) {
    for (int px = r.from; px < r.to; ++px) {
        const int i = px - r.from;
        Store<T>(r.line, r.mirrored ? r.width - 1 - px : px,
                 Mean<Bpp>(b.bits + b.rowOffsets[i], b.stride, b.rowCounts[i], b.sx, b.sxEnd, pal));
    }
}

template <RasterType T>
void DispatchMean(int bpp, bool down, const Run& r, const Blocks& b, const uint8_t* pal) {
    switch (bpp) {
#define PC_CASE(B) \
        case B: down ? MeanDown<B, T>(r, b, pal) : MeanAcross<B, T>(r, b, pal); break;
        PC_CASE(1) PC_CASE(4) PC_CASE(8) PC_CASE(24) PC_CASE(32)
#undef PC_CASE
        default: break;
    }
}

// The palette of a source as 256 RGB entries (grey levels where the image carries none).
std::vector<uint8_t> PaletteOf(const ImageView& s) {
    std::vector<uint8_t> pal(256 * 3);
    for (int i = 0; i < 256; ++i) pal[i * 3] = pal[i * 3 + 1] = pal[i * 3 + 2] = static_cast<uint8_t>(i);
    // A 1-bit image without palette prints 0 as black and 1 as white; other paletteless images use
    // the index as a grey level.
    if (s.bpp == 1 && !s.palette) {
        pal[0] = pal[1] = pal[2] = 0;
        pal[3] = pal[4] = pal[5] = 255;
    }
    if (s.palette)
        for (int i = 0; i < std::min(s.paletteCount, 256); ++i) {
            // At most 256 entries of four bytes each are read.
            const uint8_t* e = s.palette + 4 * i;   // blue, green, red, unused
            pal[i * 3] = e[2];
            pal[i * 3 + 1] = e[1];
            pal[i * 3 + 2] = e[0];
        }
    return pal;
}

}  // namespace

int LastError() { return t_error; }
std::string LastErrorText() { return t_errorText; }

void SetCanvasError(int code, std::string text) {
    t_error = code;
    t_errorText = std::move(text);
}

Document::Document(std::unique_ptr<IRasterSink> sink, const PageSetup& setup, int jobId)
    : sink_(std::move(sink)), setup_(setup), jobId_(jobId) {
    metrics_ = ComputeMetrics(setup_.sheet, setup_.xdpi, setup_.ydpi, setup_.landscape);
    // At least one row a strip, so the strip loop in EndPage always advances.
    setup_.stripRows = std::max(1, setup_.stripRows);
}

Document::~Document() {
    // A Document destroyed before EndDoc aborts the job through its sink.
    if (!ended_) AbortDoc();
}

int Document::SetStretchMode(int mode) {
    // Returns the previous mode, or 0 for a mode out of range, which leaves the current one in
    // place.
    if (mode < BLACKONWHITE || mode > HALFTONE) return 0;
    return std::exchange(stretchMode_, mode);
}

int Document::StartPage() {
    // One page open at a time and none after the document ended; operations left from earlier are
    // dropped.
    if (ended_ || inPage_ || !sink_) return 0;
    inPage_ = true;
    ops_.clear();
    return 1;
}

int Document::StretchImage(int x, int y, int w, int h, const ImageView& src, int srcY, int srcRows) {
    // The source must hold srcRows rows from srcY, each at least ceil(width × bpp ÷ 8) bytes: 10
    // pixels at 4 bits need a stride of 5.
    if (!inPage_ || !src.bits || w <= 0 || h <= 0 || srcRows <= 0 || srcY < 0 || srcY + srcRows > src.height ||
        src.width <= 0 || src.stride < static_cast<size_t>((static_cast<int64_t>(src.width) * src.bpp + 7) / 8))
        return 0;
    if (src.bpp != 1 && src.bpp != 4 && src.bpp != 8 && src.bpp != 24 && src.bpp != 32) return 0;
    // Only a shrunk image is averaged; drawn at its size or larger, halftone is nearest pixel too.
    const bool average = stretchMode_ == HALFTONE && (w < src.width || h < srcRows);
    ops_.push_back(Op{x, y, w, h, src, srcY, srcRows, average});
    // Nothing is drawn yet: the pixels are read when EndPage renders the page. Success returns the
    // source rows taken, refusal 0.
    return srcRows;
}

void Document::Prepare(Op& op) const {
    // Destination pixel d starts at source pixel d × source ÷ destination; when averaging, its block runs to
    // where the next one starts (at least one pixel), so every source pixel falls in exactly one block.
    const auto start = [](int d, int src, int dst) { return static_cast<int>(static_cast<int64_t>(d) * src / dst); };
    // Example: 10 source columns onto 4 give xs 0, 2, 5, 7 and, averaging, xEnd 2, 5, 7, 10;
    // enlarging 2 onto 5 gives 0, 0, 0, 1, 1.
    op.xs.resize(static_cast<size_t>(op.w));
    for (int d = 0; d < op.w; ++d) op.xs[d] = start(d, op.src.width, op.w);
    op.rows.resize(static_cast<size_t>(op.h));
    for (int d = 0; d < op.h; ++d)
        op.rows[d] = static_cast<size_t>(op.srcY + start(d, op.srcRows, op.h)) * op.src.stride;
    if (op.average) {
        op.xEnd.resize(static_cast<size_t>(op.w));
        for (int d = 0; d < op.w; ++d) op.xEnd[d] = std::max(op.xs[d] + 1, start(d + 1, op.src.width, op.w));
        op.rowCount.resize(static_cast<size_t>(op.h));
        for (int d = 0; d < op.h; ++d)
            op.rowCount[d] = std::max(1, start(d + 1, op.srcRows, op.h) - start(d, op.srcRows, op.h));
    }
    // Only depths up to 8 bits use a palette; 24- and 32-bit sources leave it empty and pal null.
    if (op.src.bpp <= 8) op.palette = PaletteOf(op.src);
}

void Document::RenderRows(int first, int count, uint8_t* out, const PageHeader& h) const {
    const size_t bpl = h.BytesPerLine();
    // Black1 stores 1 for black, so its white is 0x00; grey and sRGB white is 0xFF.
    const uint8_t white = h.type == RasterType::Black1 ? 0x00 : 0xFF;
    std::memset(out, white, bpl * static_cast<size_t>(count));
    const int W = h.width, H = h.height;
    const int offX = metrics_.offsetX, offY = metrics_.offsetY;
    for (const Op& op : ops_) {
        const uint8_t* pal = op.palette.empty() ? nullptr : op.palette.data();
        for (int i = 0; i < count; ++i) {
            const int r = first + i;
            // A negative feed fills the strip from the sheet's bottom upwards for a back side.
            const int py = h.feed < 0 ? H - 1 - r : r;   // row of the upright sheet
            Run run{out + bpl * static_cast<size_t>(i), 0, 0, h.crossFeed < 0, W};
            const uint8_t* row = nullptr;
            const int* xs = nullptr;
            const size_t* rows = nullptr;
            int sx = 0;
            bool down = false;
            Blocks blocks{op.src.bits, op.src.stride, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, 0};
            if (!setup_.landscape) {
                // Portrait: the sheet row is one destination row of the operation, shifted by the
                // printable origin; the run covers its columns clipped to the sheet.
                const int dy = py - offY - op.y;
                if (dy < 0 || dy >= op.h) continue;
                row = op.src.bits + op.rows[dy];
                run.from = std::max(0, offX + op.x);
                run.to = std::min(W, offX + op.x + op.w);
                // Skips the table entries of columns that lie left of the sheet edge.
                const size_t first = static_cast<size_t>(run.from - offX - op.x);
                xs = op.xs.data() + first;
                if (op.average) {
                    blocks.row = row;
                    blocks.rows = op.rowCount[dy];
                    blocks.xs = xs;
                    blocks.xEnd = op.xEnd.data() + first;
                }
            } else {
                // Device (lx, ly) of sheet pixel (px, py): lx = H - 1 - py, ly = px.
                const int dx = H - 1 - py - offX - op.x;
                if (dx < 0 || dx >= op.w) continue;
                sx = op.xs[dx];
                run.from = std::max(0, offY + op.y);
                // Clipped to W, the sheet width, which in landscape is the turned page's height.
                run.to = std::min(W, offY + op.y + op.h);
                const size_t first = static_cast<size_t>(run.from - offY - op.y);
                rows = op.rows.data() + first;
                down = true;
                if (op.average) {
                    blocks.rowOffsets = rows;
                    blocks.rowCounts = op.rowCount.data() + first;
                    blocks.sx = sx;
                    blocks.sxEnd = op.xEnd[dx];
                }
            }
            // Nothing of this operation lies on this line.
            if (run.from >= run.to) continue;
            if (op.average) {
                switch (h.type) {
                    case RasterType::Srgb8: DispatchMean<RasterType::Srgb8>(op.src.bpp, down, run, blocks, pal); break;
                    case RasterType::Sgray8: DispatchMean<RasterType::Sgray8>(op.src.bpp, down, run, blocks, pal); break;
                    case RasterType::Black1: DispatchMean<RasterType::Black1>(op.src.bpp, down, run, blocks, pal); break;
                }
                continue;
            }
            switch (h.type) {
                case RasterType::Srgb8: Dispatch<RasterType::Srgb8>(op.src.bpp, down, run, op.src.bits, row, xs, rows, sx, pal); break;
                case RasterType::Sgray8: Dispatch<RasterType::Sgray8>(op.src.bpp, down, run, op.src.bits, row, xs, rows, sx, pal); break;
                case RasterType::Black1: Dispatch<RasterType::Black1>(op.src.bpp, down, run, op.src.bits, row, xs, rows, sx, pal); break;
            }
        }
    }
}

int Document::EndPage() {
    if (!inPage_) return 0;
    inPage_ = false;
    PageHeader h;
    h.media = setup_.sheet.pwgName;
    // Points from hundredths of a millimetre: 21000 gives 595.
    h.widthPts = Round(setup_.sheet.width * 72.0 / 2540.0);
    h.lengthPts = Round(setup_.sheet.length * 72.0 / 2540.0);
    h.width = Pixels(setup_.sheet.width, setup_.xdpi);
    h.height = Pixels(setup_.sheet.length, setup_.ydpi);
    h.xdpi = setup_.xdpi;
    h.ydpi = setup_.ydpi;
    h.type = setup_.type;
    h.sides = setup_.sides;
    ++pages_;
    // On a two-sided job every second page, 2, 4 and so on, is a back side.
    if (setup_.sides != "one-sided" && pages_ % 2 == 0) {
        h.backSide = true;
        // Short-edge duplex counts as tumble.
        std::tie(h.crossFeed, h.feed) = BackSideTransform(setup_.sheetBack, setup_.sides == "two-sided-short-edge");
    }
    for (Op& op : ops_) Prepare(op);
    bool ok = h.width > 0 && h.height > 0 && sink_->BeginPage(h);
    // Capped at the page height, so a short page reserves no more rows than it has.
    const int strip = std::min(setup_.stripRows, std::max(1, h.height));
    ok = ok && strip_.Reserve(static_cast<size_t>(h.BytesPerLine()) * static_cast<size_t>(strip));
    // Stops at the first refused write or failed reservation; the page still counts and its
    // operations are dropped.
    for (int r = 0; ok && r < h.height; r += strip) {
        const int n = std::min(strip, h.height - r);
        RenderRows(r, n, strip_.data(), h);
        ok = sink_->WriteRows(strip_.data(), static_cast<size_t>(n));
    }
    ops_.clear();
    // 1 on success, -1 when the sink or the strip buffer failed.
    return ok ? 1 : -1;
}

int Document::EndDoc() {
    // Only the first of EndDoc and AbortDoc reaches the sink.
    if (ended_ || !sink_) return -1;
    ended_ = true;
    return sink_->Finish() ? 1 : -1;
}

bool Document::AbortDoc() {
    if (ended_ || !sink_) return false;
    ended_ = true;
    sink_->Abort();
    return true;
}

}  // namespace PageCanvas
