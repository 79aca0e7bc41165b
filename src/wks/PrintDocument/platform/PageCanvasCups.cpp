// The CUPS backend of the page canvas: queue capabilities over IPP, the job created with the document's
// settings as job-template attributes, and the pages streamed as PWG raster on the job's own connection.
#include "platform/PageCanvas.h"

#include <cups/cups.h>
#include <cups/raster.h>

#include <algorithm>
#include <cstring>

namespace PageCanvas {

void SetCanvasError(int code, std::string text);

namespace {

// Copies the CUPS library's last status and message into the canvas error; a null message becomes
// an empty text, so no std::string is ever built from a null pointer.
void ErrorFromCups() { SetCanvasError(cupsLastError(), cupsLastErrorString() ? cupsLastErrorString() : ""); }

// Collects every string value of the named attribute, whatever its value tag; values with no
// string form are skipped, and a missing attribute gives an empty list.
std::vector<std::string> Strings(ipp_t* ipp, const char* name) {
    std::vector<std::string> out;
    ipp_attribute_t* a = ippFindAttribute(ipp, name, IPP_TAG_ZERO);
    for (int i = 0; a && i < ippGetCount(a); ++i)
        if (const char* v = ippGetString(a, i, nullptr)) out.emplace_back(v);
    return out;
}

// Resolutions given per centimetre are turned into dots per inch and rounded, e.g. 118 dpcm gives
// 118 × 2.54 + 0.5 = 300.22, so 300 dpi; per-inch values pass unchanged.
std::pair<int, int> Dpi(ipp_attribute_t* a, int i) {
    ipp_res_t units;
    int y = 0;
    int x = ippGetResolution(a, i, &y, &units);
    if (units == IPP_RES_PER_CM) {
        x = static_cast<int>(x * 2.54 + 0.5);
        y = static_cast<int>(y * 2.54 + 0.5);
    }
    return {x, y};
}

// Both resolution lists are requested so that printer-resolution-supported can stand in when the
// queue has no pwg-raster-document-resolution-supported.
const char* kAttrs[] = {"sides-supported", "print-color-mode-supported", "pwg-raster-document-type-supported",
                        "pwg-raster-document-resolution-supported", "printer-resolution-supported",
                        "printer-resolution-default", "copies-supported", "multiple-document-handling-supported",
                        "orientation-requested-supported", "print-quality-supported",
                        "pwg-raster-document-sheet-back"};

// Maps the IPP print-quality enum values 3, 4 and 5 to their keywords; any other value gives null
// and is dropped by the caller.
const char* QualityName(int v) { return v == 3 ? "draft" : v == 4 ? "normal" : v == 5 ? "high" : nullptr; }

}  // namespace

// Held through a shared_ptr, so the job sinks' lambdas keep the control connection, dest and dest
// info alive after the Device itself is gone; they are freed with the last holder.
struct Device::Impl {
    Spooler::Connection control;   // settings checks, job creation and cancel
    cups_dest_t* dest = nullptr;
    cups_dinfo_t* info = nullptr;
    ~Impl() {
        if (info) cupsFreeDestInfo(info);
        if (dest) cupsFreeDests(1, dest);
    }
};

namespace {

// Pages encoded as PWG raster and handed to a writer.
class PwgSink final : public IRasterSink {
public:
    // Opens a PWG raster writer whose output goes through the static Write to write_; if that open
    // fails, raster_ stays null and every later call returns false.
    PwgSink(std::function<bool(const uint8_t*, size_t)> write, std::function<bool()> finish, std::function<void()> abort)
        : write_(std::move(write)), finish_(std::move(finish)), abort_(std::move(abort)) {
        raster_ = cupsRasterOpenIO(&PwgSink::Write, this, CUPS_RASTER_WRITE_PWG);
    }
    ~PwgSink() override {
        if (raster_) cupsRasterClose(raster_);
    }

    // A PWG name the library knows gives its own size; any other name gets a temporary medium
    // built from the header's points, e.g. 612 pts × 2540 / 72 = 21590 hundredths of mm; it
    // borrows p.media's text and lives only for this call.
    bool BeginPage(const PageHeader& p) override {
        if (!raster_) return false;
        pwg_media_t* pm = pwgMediaForPWG(p.media.c_str());
        pwg_media_t custom{};
        if (!pm) {
            custom.width = p.widthPts * 2540 / 72;
            custom.length = p.lengthPts * 2540 / 72;
            custom.pwg = p.media.c_str();
            pm = &custom;
        }
        cups_page_header2_t h;
        if (!cupsRasterInitPWGHeader(&h, pm, RasterTypeName(p.type), p.xdpi, p.ydpi, p.sides.c_str(), nullptr)) {
            ErrorFromCups();
            return false;
        }
        // The canvas sizes the sheet from the medium itself, so rows always match the header.
        h.cupsWidth = static_cast<unsigned>(p.width);
        h.cupsHeight = static_cast<unsigned>(p.height);
        h.cupsBytesPerLine = p.BytesPerLine();
        // Zero when the page count is not known in advance.
        h.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = p.totalPages;
        // A transform of -1 is written as its unsigned bit pattern, which is how the signed PWG
        // transform fields are carried in the header's integers.
        h.cupsInteger[CUPS_RASTER_PWG_CrossFeedTransform] = static_cast<unsigned>(p.crossFeed);
        h.cupsInteger[CUPS_RASTER_PWG_FeedTransform] = static_cast<unsigned>(p.feed);
        // Kept so WriteRows can turn a count of rows into a byte count.
        bpl_ = p.BytesPerLine();
        if (!cupsRasterWriteHeader2(raster_, &h)) return Failed();
        return true;
    }

    bool WriteRows(const uint8_t* rows, size_t count) override {
        if (!raster_) return false;
        // Bytes are whole rows, so n = bytes per line × count; a short write counts as a failure.
        // The cast only suits the library's non-const parameter.
        const size_t n = bpl_ * count;
        if (cupsRasterWritePixels(raster_, const_cast<unsigned char*>(rows), static_cast<unsigned>(n)) != n)
            return Failed();
        return true;
    }

    // Clearing raster_ makes a second Finish return false; with no finish callback the result is
    // true.
    bool Finish() override {
        if (!raster_) return false;
        cupsRasterClose(raster_);
        raster_ = nullptr;
        return !finish_ || finish_();
    }

    // Calls abort_ on every call, even when the raster was already closed by Finish or an earlier
    // Abort.
    void Abort() override {
        if (raster_) cupsRasterClose(raster_);
        raster_ = nullptr;
        if (abort_) abort_();
    }

private:
    // Bridges the raster library's output callback to write_: a refusal from the writer becomes
    // -1, which the library takes as a write error.
    static ssize_t Write(void* ctx, unsigned char* buf, size_t len) {
        auto* self = static_cast<PwgSink*>(ctx);
        return self->write_(buf, len) ? static_cast<ssize_t>(len) : -1;
    }

    bool Failed() {
        ErrorFromCups();
        return false;
    }

    std::function<bool(const uint8_t*, size_t)> write_;
    std::function<bool()> finish_;
    std::function<void()> abort_;
    cups_raster_t* raster_ = nullptr;
    size_t bpl_ = 0;
};

// The document's pages on the job's own connection; cupsd takes the document once it is complete. Each
// write starts the connection's bound afresh: a stall of cupsd shorter than the bound is waited out, one
// longer fails the write. A release of the job asked for meanwhile is made once the document is complete.
std::unique_ptr<IRasterSink> JobSink(std::shared_ptr<Device::Impl> dev, std::unique_ptr<Spooler::Connection> stream,
                                     int jobId) {
    // Made shared because all three lambdas below use the same stream connection.
    std::shared_ptr<Spooler::Connection> conn(std::move(stream));
    // The queue name gives the resource path /printers/<name> for the answer and identifies the
    // job to the spooler layer; it is empty when dest has no name.
    const std::string queue = dev->dest && dev->dest->name ? dev->dest->name : "";
    const uint32_t id = static_cast<uint32_t>(jobId);
    // Cancels over the control connection, not the stream one; when the control connection cannot
    // be had, nothing is cancelled.
    auto cancel = [dev, jobId] {
        if (http_t* h = dev->control.Get()) cupsCancelDestJob(h, dev->dest, jobId);
    };
    return NewPwgSink(
        // cupsWriteRequestData answers with an HTTP status, not a byte count; and it buffers, its flush's
        // failure (the bound passed) shows only in the connection's error.
        [conn](const uint8_t* buf, size_t len) {
            // Renewed before each write so the connection's time bound starts afresh for this
            // write.
            http_t* http = conn->Renew();
            return http && cupsWriteRequestData(http, reinterpret_cast<const char*>(buf), len) == HTTP_STATUS_CONTINUE &&
                   httpError(http) == 0;
        },
        [dev, conn, cancel, queue, id] {
            http_t* http = conn->Renew();
            // The answer is read here rather than through cupsFinishDestDocument, whose status is the thread's
            // last one when no answer came. An answer lost or unreadable says nothing of the document: cupsd
            // may have it whole and print it, so the job itself tells.
            ipp_t* answer = http ? cupsGetResponse(http, ("/printers/" + queue).c_str()) : nullptr;
            // Any status below the client-error range, i.e. a success, counts as the document
            // being taken.
            bool taken = false;
            if (answer) {
                taken = ippGetStatusCode(answer) < IPP_STATUS_ERROR_BAD_REQUEST;
                // Records the status of the answer just read as the canvas error.
                ErrorFromCups();
                ippDelete(answer);
            } else {
                // With no answer, the control connection asks whether the job holds the document.
                taken = Spooler::JobDocumentTaken(dev->control, queue, id);
                SetCanvasError(taken ? IPP_STATUS_OK : IPP_STATUS_ERROR_INTERNAL,
                               taken ? "" : "No answer from the spooler to the document, and the job does not have it");
            }
            // A document not taken ends the stream as failed and cancels the job, so the
            // document's completion reports failure.
            if (!taken) {
                Spooler::JobStreamEnded(dev->control, queue, id, false);
                cancel();
                return false;
            }
            // A failure here is only recorded: the document was taken, so completion still reports
            // success.
            if (!Spooler::JobStreamEnded(dev->control, queue, id, true))
                SetCanvasError(Spooler::LastError(), Spooler::LastErrorText());
            return true;
        },
        [conn, cancel, queue, dev, id] {
            conn->Reset();   // the unfinished request ends with its connection
            Spooler::JobStreamEnded(dev->control, queue, id, false);
            cancel();
        });
}

}  // namespace

std::unique_ptr<IRasterSink> NewPwgSink(std::function<bool(const uint8_t*, size_t)> write, std::function<bool()> finish,
                                        std::function<void()> abort) {
    return std::make_unique<PwgSink>(std::move(write), std::move(finish), std::move(abort));
}

// Steps run in order: control connection, named destination, its info, spooler capabilities, then
// a Get-Printer-Attributes request; each failure returns null with the canvas error set, and impl
// is freed with it because it is stored only on success.
std::unique_ptr<Device> Device::Open(const std::string& queue) {
    std::unique_ptr<Device> d(new Device());
    d->queue_ = queue;
    auto impl = std::make_shared<Impl>();
    http_t* http = impl->control.Get();
    if (!http) {
        SetCanvasError(Spooler::LastError(), Spooler::LastErrorText());
        return nullptr;
    }
    impl->dest = cupsGetNamedDest(http, queue.c_str(), nullptr);
    if (!impl->dest) {
        ErrorFromCups();
        return nullptr;
    }
    impl->info = cupsCopyDestInfo(http, impl->dest);
    if (!impl->info) {
        ErrorFromCups();
        return nullptr;
    }
    // Media, margins and custom ranges as the spooler layer reads them.
    std::unique_ptr<Spooler::Printer> printer = Spooler::Printer::Open(queue);
    std::optional<Spooler::Capabilities> sc;
    if (printer) sc = printer->GetCapabilities();
    if (!sc) {
        SetCanvasError(Spooler::LastError(), Spooler::LastErrorText());
        return nullptr;
    }
    QueueCaps& c = d->caps_;
    c.media = sc->media;
    c.customSizes = sc->customSizes;
    c.minWidth = sc->minWidth;
    c.minLength = sc->minLength;
    c.maxWidth = sc->maxWidth;
    c.maxLength = sc->maxLength;

    // The printer URI always names localhost at the IPP port, with the queue as /printers/<queue>.
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                     queue.c_str());
    ipp_t* req = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kAttrs)), nullptr, kAttrs);
    // cupsDoRequest consumes req, so it is not deleted here.
    ipp_t* resp = cupsDoRequest(http, req, "/");
    ErrorFromCups();
    // Any status above successful-ok-events-complete, or no answer, fails the open; ippDelete
    // accepts the null answer.
    if (!resp || ippGetStatusCode(resp) > IPP_STATUS_OK_EVENTS_COMPLETE) {
        ippDelete(resp);
        impl->control.Reset();
        return nullptr;
    }
    c.sides = Strings(resp, "sides-supported");
    c.colorModes = Strings(resp, "print-color-mode-supported");
    c.rasterTypes = Strings(resp, "pwg-raster-document-type-supported");
    c.documentHandling = Strings(resp, "multiple-document-handling-supported");
    ipp_attribute_t* res = ippFindAttribute(resp, "pwg-raster-document-resolution-supported", IPP_TAG_RESOLUTION);
    if (!res) res = ippFindAttribute(resp, "printer-resolution-supported", IPP_TAG_RESOLUTION);
    for (int i = 0; res && i < ippGetCount(res); ++i) c.resolutions.push_back(Dpi(res, i));
    // The queue's default counts only when it is in the supported list; otherwise the first listed
    // resolution is used, and with an empty list it stays {0, 0}.
    if (ipp_attribute_t* def = ippFindAttribute(resp, "printer-resolution-default", IPP_TAG_RESOLUTION);
        def && std::find(c.resolutions.begin(), c.resolutions.end(), Dpi(def, 0)) != c.resolutions.end())
        c.defaultResolution = Dpi(def, 0);
    else if (!c.resolutions.empty())
        c.defaultResolution = c.resolutions.front();
    // A range gives its upper bound and a single integer its value; the result is at least 1, and
    // a missing attribute leaves copiesMax at 1.
    if (ipp_attribute_t* a = ippFindAttribute(resp, "copies-supported", IPP_TAG_ZERO)) {
        int upper = 1;
        if (ippGetValueTag(a) == IPP_TAG_RANGE) ippGetRange(a, 0, &upper);
        else if (ippGetValueTag(a) == IPP_TAG_INTEGER) upper = ippGetInteger(a, 0);
        c.copiesMax = std::max(1, upper);
    }
    // Only the attribute's presence is checked, not its values.
    c.orientation = ippFindAttribute(resp, "orientation-requested-supported", IPP_TAG_ZERO) != nullptr;
    if (ipp_attribute_t* a = ippFindAttribute(resp, "print-quality-supported", IPP_TAG_ENUM))
        for (int i = 0; i < ippGetCount(a); ++i)
            if (const char* q = QualityName(ippGetInteger(a, i))) c.printQualities.emplace_back(q);
    // Only the first keyword is kept; with none, "normal" stays.
    if (const std::vector<std::string> sb = Strings(resp, "pwg-raster-document-sheet-back"); !sb.empty())
        c.sheetBack = sb.front();
    ippDelete(resp);
    d->impl_ = std::move(impl);
    SetCanvasError(IPP_STATUS_OK, "");
    return d;
}

Device::~Device() = default;

// Each option StartDoc would send is checked against the queue and comes back as "name=value";
// without a control connection every option is reported.
std::vector<std::string> Device::Unsupported(const Settings& s) {
    std::vector<std::string> out;
    http_t* http = impl_->control.Get();
    for (const auto& [name, value] : JobOptions(caps_, s)) {
        if (name == "media-col") continue;   // custom sizes are checked against the queue's range
        if (!http || !cupsCheckDestSupported(http, impl_->dest, impl_->info, name.c_str(), value.c_str()))
            out.push_back(name + "=" + value);
    }
    return out;
}

// The raster type is checked before any job exists, so a refused type leaves nothing on the queue.
std::unique_ptr<Document> Device::StartDoc(const Settings& s, const std::string& jobName, const PageSetup& setup) {
    if (std::find(caps_.rasterTypes.begin(), caps_.rasterTypes.end(), RasterTypeName(setup.type)) ==
        caps_.rasterTypes.end()) {
        SetCanvasError(IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, std::string("Raster type not supported: ") +
                                                                  RasterTypeName(setup.type));
        return nullptr;
    }
    http_t* http = impl_->control.Get();
    if (!http) {
        SetCanvasError(Spooler::LastError(), Spooler::LastErrorText());
        return nullptr;
    }
    cups_option_t* opts = nullptr;
    int n = 0;
    for (const auto& [name, value] : JobOptions(caps_, s)) n = cupsAddOption(name.c_str(), value.c_str(), n, &opts);
    int jobId = 0;
    const ipp_status_t st = cupsCreateDestJob(http, impl_->dest, impl_->info, &jobId, jobName.c_str(), n, opts);
    cupsFreeOptions(n, opts);
    ErrorFromCups();
    // A job id assigned despite a failed status is cancelled so no job is left behind.
    if (st > IPP_STATUS_OK_EVENTS_COMPLETE || jobId <= 0) {
        if (jobId > 0) cupsCancelDestJob(http, impl_->dest, jobId);
        impl_->control.Reset();
        return nullptr;
    }
    // Registered before the stream opens, so the failure path below can end it through
    // JobStreamEnded.
    Spooler::JobStreamStarted(static_cast<uint32_t>(jobId));
    // The stream gets its own connection with the control connection's time bound.
    auto stream = std::make_unique<Spooler::Connection>(impl_->control.TimeoutMs());
    http_t* sh = stream->Get();
    // The document is announced as the job's last one, in image/pwg-raster; HTTP CONTINUE means
    // the spooler is ready for its data.
    if (!sh || cupsStartDestDocument(sh, impl_->dest, impl_->info, jobId, jobName.c_str(), "image/pwg-raster", 0,
                                     nullptr, 1) != HTTP_STATUS_CONTINUE) {
        if (sh) ErrorFromCups();
        else SetCanvasError(Spooler::LastError(), Spooler::LastErrorText());
        // Saved so the error reported is the one that stopped the document, not one left by the
        // cleanup calls that follow.
        const int err = LastError();
        const std::string text = LastErrorText();
        Spooler::JobStreamEnded(impl_->control, queue_, static_cast<uint32_t>(jobId), false);
        cupsCancelDestJob(http, impl_->dest, jobId);
        SetCanvasError(err, text);
        return nullptr;
    }
    // The sink shares impl_, so the Document can outlive this Device.
    auto sink = JobSink(impl_, std::move(stream), jobId);
    return std::make_unique<Document>(std::move(sink), setup, jobId);
}

}  // namespace PageCanvas
