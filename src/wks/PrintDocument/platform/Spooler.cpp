#include "platform/Spooler.h"

#include "platform/SpoolerTypes.h"

#include <cups/cups.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <thread>

namespace Spooler {

namespace {

thread_local int t_lastError = 0;
thread_local std::string t_lastErrorText;
thread_local bool t_answered = true;

void SetError(int code, std::string text) {
    t_lastError = code;
    t_lastErrorText = std::move(text);
}

void SetErrorFromCups() { SetError(cupsLastError(), cupsLastErrorString() ? cupsLastErrorString() : ""); }

bool IsSuccess(ipp_status_t s) { return s <= IPP_STATUS_OK_EVENTS_COMPLETE; }

// Waits for cupsd are cut into slices so that the deadline of the request is checked between them: sends
// into short ones, the rest into long ones (see Connection::SetWait).
constexpr double kSendSliceSeconds = 0.1;
constexpr double kWaitSliceSeconds = 2.0;

// The queues and the user's default as cupsGetDests2 reads them over one connection of ours.
struct Dests {
    int count = 0;
    cups_dest_t* dests = nullptr;
    ~Dests() { cupsFreeDests(count, dests); }
};

bool GetDests(Connection& conn, Dests& out) {
    http_t* http = conn.Get();
    if (!http) return false;
    out.count = cupsGetDests2(http, &out.dests);
    SetErrorFromCups();
    if (out.count > 0) return true;
    const ipp_status_t st = cupsLastError();
    if (IsSuccess(st) || st == IPP_STATUS_ERROR_NOT_FOUND) return true;
    conn.Reset();
    return false;
}

std::string PrinterUri(const std::string& name) {
    char uri[HTTP_MAX_URI];
    if (name.empty())
        httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", ippPort(), "/");
    else
        httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", ippPort(),
                         "/printers/%s", name.c_str());
    return uri;
}

ipp_t* NewRequest(ipp_op_t op, const std::string& printer) {
    ipp_t* req = ippNewRequest(op);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri(printer).c_str());
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    return req;
}

// Sends the request (consumed) and gives the response, or null when the connection failed. An IPP error
// status still gives the response; LastError holds the status either way.
ipp_t* Send(Connection& conn, ipp_t* req, const char* resource = "/") {
    http_t* http = conn.Get();
    t_answered = false;
    if (!http) {
        ippDelete(req);
        return nullptr;
    }
    ipp_t* resp = cupsDoRequest(http, req, resource);
    SetErrorFromCups();
    t_answered = resp != nullptr;
    if (!resp) conn.Reset();
    return resp;
}

std::vector<std::string> SplitList(const char* s) {
    std::vector<std::string> out;
    if (!s) return out;
    std::string cur;
    for (const char* p = s; *p; ++p) {
        if (*p == ',') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

std::vector<std::string> Strings(ipp_attribute_t* a) {
    std::vector<std::string> out;
    if (!a) return out;
    const int n = ippGetCount(a);
    for (int i = 0; i < n; ++i) {
        const char* v = ippGetString(a, i, nullptr);
        if (v) out.emplace_back(v);
    }
    return out;
}

std::string String(ipp_t* ipp, const char* name) {
    ipp_attribute_t* a = ippFindAttribute(ipp, name, IPP_TAG_ZERO);
    const char* v = a ? ippGetString(a, 0, nullptr) : nullptr;
    return v ? v : "";
}

int Integer(ipp_t* ipp, const char* name, int def = 0) {
    ipp_attribute_t* a = ippFindAttribute(ipp, name, IPP_TAG_ZERO);
    if (!a) return def;
    const ipp_tag_t t = ippGetValueTag(a);
    if (t == IPP_TAG_INTEGER || t == IPP_TAG_ENUM) return ippGetInteger(a, 0);
    return def;
}

bool Boolean(ipp_t* ipp, const char* name, bool def) {
    ipp_attribute_t* a = ippFindAttribute(ipp, name, IPP_TAG_BOOLEAN);
    return a ? ippGetBoolean(a, 0) != 0 : def;
}

const char* kPrinterAttrs[] = {"printer-name", "printer-info", "printer-location", "printer-make-and-model",
                               "device-uri", "printer-is-shared", "queued-job-count", "pages-per-minute",
                               "printer-state", "printer-state-reasons", "printer-type",
                               "printer-is-accepting-jobs", "job-priority-default"};

PrinterState StateFrom(ipp_t* resp) {
    PrinterState s;
    s.state = Integer(resp, "printer-state", 3);
    s.reasons = Strings(ippFindAttribute(resp, "printer-state-reasons", IPP_TAG_ZERO));
    s.type = static_cast<uint32_t>(Integer(resp, "printer-type", 0));
    s.accepting = Boolean(resp, "printer-is-accepting-jobs", true);
    s.shared = Boolean(resp, "printer-is-shared", false);
    return s;
}

// printer-state-reasons keywords carry an optional severity suffix.
std::pair<std::string, std::string> SplitReason(const std::string& r) {
    for (const char* sfx : {"-error", "-warning", "-report"}) {
        const size_t n = std::strlen(sfx);
        if (r.size() > n && r.compare(r.size() - n, n, sfx) == 0) return {r.substr(0, r.size() - n), sfx + 1};
    }
    return {r, ""};
}

// Asks for the state of one queue on the given connection. Null state with deleted set when it is gone.
std::optional<PrinterState> QueryState(Connection& conn, const std::string& name) {
    ipp_t* req = NewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, name);
    ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kPrinterAttrs)), nullptr, kPrinterAttrs);
    ipp_t* resp = Send(conn, req);
    if (!resp) return std::nullopt;
    std::optional<PrinterState> out;
    const ipp_status_t st = ippGetStatusCode(resp);
    if (st == IPP_STATUS_ERROR_NOT_FOUND) {
        out = PrinterState{};
        out->deleted = true;
    } else if (IsSuccess(st)) {
        out = StateFrom(resp);
    }
    ippDelete(resp);
    return out;
}

std::optional<std::vector<JobInfo>> QueryJobs(Connection& conn, const std::string& name, bool activeOnly,
                                              time_t completedSince) {
    static const char* attrs[] = {"job-id", "job-state", "job-state-reasons", "job-state-message",
                                  "job-impressions-completed", "time-at-completed", "job-uuid"};
    ipp_t* req = NewRequest(IPP_OP_GET_JOBS, name);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr,
                 activeOnly ? "not-completed" : "all");
    ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(attrs)), nullptr, attrs);
    ipp_t* resp = Send(conn, req);
    if (!resp) return std::nullopt;
    if (!IsSuccess(ippGetStatusCode(resp)) && ippGetStatusCode(resp) != IPP_STATUS_ERROR_NOT_FOUND) {
        ippDelete(resp);
        return std::nullopt;
    }
    std::vector<JobInfo> jobs;
    JobInfo cur;
    time_t completedAt = 0;
    bool have = false;
    auto flush = [&] {
        if (have && cur.id != 0 && (cur.state < IPP_JSTATE_CANCELED || completedAt >= completedSince))
            jobs.push_back(cur);
        cur = JobInfo{};
        completedAt = 0;
        have = false;
    };
    for (ipp_attribute_t* a = ippFirstAttribute(resp); a; a = ippNextAttribute(resp)) {
        if (ippGetGroupTag(a) != IPP_TAG_JOB || !ippGetName(a)) {
            flush();
            continue;
        }
        have = true;
        const std::string n = ippGetName(a);
        if (n == "job-id") cur.id = static_cast<uint32_t>(ippGetInteger(a, 0));
        else if (n == "job-state") cur.state = ippGetInteger(a, 0);
        else if (n == "job-state-reasons") cur.reasons = Strings(a);
        else if (n == "job-state-message") cur.stateMessage = ippGetString(a, 0, nullptr) ? ippGetString(a, 0, nullptr) : "";
        else if (n == "job-impressions-completed") cur.impressionsCompleted = ippGetInteger(a, 0);
        else if (n == "job-uuid" && ippGetString(a, 0, nullptr)) cur.uuid = ippGetString(a, 0, nullptr);
        else if (n == "time-at-completed" && ippGetValueTag(a) == IPP_TAG_INTEGER) completedAt = ippGetInteger(a, 0);
    }
    flush();
    ippDelete(resp);
    return jobs;
}

}  // namespace

int LastError() { return t_lastError; }
std::string LastErrorText() { return t_lastErrorText; }
bool LastRequestAnswered() { return t_answered; }

// ---- connection ----

Connection::Connection(int timeoutMs) : timeoutMs_(std::max(timeoutMs, 1)) {}
Connection::~Connection() { Reset(); }

// libcups waits for more of an answer's IPP body for the connection's timeout value at a stretch, without
// asking the callback, and a busy cupsd sends that body a while after the answer's head (it starts the job
// in between). So the value is a long slice, kWaitSliceSeconds, or what is left of the request's bound when
// less: the callback, called when a wait ends without progress, shortens it as the deadline nears, so that
// waits end with the bound.
int Connection::ContinueUntilDeadline(http_t*, void* self) {
    auto* c = static_cast<Connection*>(self);
    const auto left = c->deadline_ - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    c->SetWait(left);
    return 1;
}

void Connection::SetWait(std::chrono::steady_clock::duration left) {
    const double seconds = std::min(kWaitSliceSeconds, std::chrono::duration<double>(left).count());
    waitIsWhole_ = seconds >= std::min(kWaitSliceSeconds, timeoutMs_ / 1000.0);
    httpSetTimeout(http_, std::max(0.001, seconds), ContinueUntilDeadline, this);
    // A send blocks until all of its bytes are queued, however long the peer stops reading: cut it into
    // short slices, so that the deadline is checked between them (libcups sends the rest after a short one).
    const timeval slice{0, static_cast<suseconds_t>(kSendSliceSeconds * 1000000)};
    setsockopt(httpGetFd(http_), SOL_SOCKET, SO_SNDTIMEO, &slice, sizeof slice);
}

http_t* Connection::Get() {
    if (http_) return Renew();
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
    int cancel = 0;
    http_ = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, timeoutMs_, &cancel);
    if (!http_) {
        SetError(IPP_STATUS_ERROR_SERVICE_UNAVAILABLE,
                 std::string("Unable to connect to the spooler at ") + cupsServer() + ": " + std::strerror(errno));
        return nullptr;
    }
    SetWait(std::chrono::milliseconds(timeoutMs_));
    return http_;
}

http_t* Connection::Renew() {
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
    if (http_ && !waitIsWhole_) SetWait(std::chrono::milliseconds(timeoutMs_));
    return http_;
}

void Connection::Reset() {
    if (http_) httpClose(http_);
    http_ = nullptr;
}

// ---- flag synthesis ----

uint32_t StatusFromIpp(const PrinterState& s) {
    uint32_t st = 0;
    if (s.state == IPP_PSTATE_PROCESSING) st |= PRINTER_STATUS_PRINTING;
    if (s.state == IPP_PSTATE_STOPPED) st |= PRINTER_STATUS_PAUSED;
    for (const std::string& r : s.reasons) {
        const auto [base, severity] = SplitReason(r);
        if (base == "offline") st |= PRINTER_STATUS_OFFLINE;
        else if (base == "media-empty" || base == "media-needed") st |= PRINTER_STATUS_PAPER_OUT;
        else if (base == "media-jam") st |= PRINTER_STATUS_PAPER_JAM;
        else if (base == "toner-low" || base == "marker-supply-low") st |= PRINTER_STATUS_TONER_LOW;
        else if (base == "toner-empty" || base == "marker-supply-empty") st |= PRINTER_STATUS_NO_TONER;
        else if (base == "door-open" || base == "cover-open") st |= PRINTER_STATUS_DOOR_OPEN;
        else if (base == "output-area-full") st |= PRINTER_STATUS_OUTPUT_BIN_FULL;
        if (severity == "error") st |= PRINTER_STATUS_ERROR;
    }
    if (s.deleted || (s.type & CUPS_PRINTER_DELETE)) st |= PRINTER_STATUS_PENDING_DELETION;
    if (!s.accepting) st |= PRINTER_STATUS_NOT_AVAILABLE;
    return st;
}

uint32_t AttributesFromIpp(const PrinterState& s) {
    uint32_t a = PRINTER_ATTRIBUTE_QUEUED;
    a |= (s.type & CUPS_PRINTER_REMOTE) ? PRINTER_ATTRIBUTE_NETWORK : PRINTER_ATTRIBUTE_LOCAL;
    if (s.type & CUPS_PRINTER_FAX) a |= PRINTER_ATTRIBUTE_FAX;
    if (s.type & CUPS_PRINTER_DEFAULT) a |= PRINTER_ATTRIBUTE_DEFAULT;
    if (s.shared) a |= PRINTER_ATTRIBUTE_SHARED;
    // A disabled queue or one that refuses jobs does no work: the print client treats it as offline.
    if (s.state == IPP_PSTATE_STOPPED || !s.accepting || (s.type & CUPS_PRINTER_REJECTING))
        a |= PRINTER_ATTRIBUTE_WORK_OFFLINE;
    return a;
}

uint32_t JobStatusFromIpp(int jobState, const std::vector<std::string>& reasons) {
    uint32_t st = 0;
    auto has = [&](const char* r) { return std::find(reasons.begin(), reasons.end(), r) != reasons.end(); };
    // Every finished state carries JOB_STATUS_DELETED, so that one notification ends the job's watch;
    // a completed job keeps JOB_STATUS_PRINTED for its final report.
    switch (jobState) {
        case IPP_JSTATE_PENDING: st = has("job-incoming") ? JOB_STATUS_SPOOLING : 0; break;
        // cupsd holds a job while its document is still coming in; only a hold someone asked for pauses it.
        case IPP_JSTATE_HELD:
            st = has("job-incoming") && !has("job-hold-until-specified") ? JOB_STATUS_SPOOLING : JOB_STATUS_PAUSED;
            break;
        case IPP_JSTATE_PROCESSING: st = JOB_STATUS_PRINTING; break;
        case IPP_JSTATE_STOPPED: st = JOB_STATUS_BLOCKED_DEVQ; break;
        case IPP_JSTATE_CANCELED: st = JOB_STATUS_DELETING | JOB_STATUS_DELETED; break;
        case IPP_JSTATE_ABORTED: st = JOB_STATUS_ERROR | JOB_STATUS_DELETED; break;
        case IPP_JSTATE_COMPLETED: st = JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE | JOB_STATUS_DELETED; break;
        default: break;
    }
    if (jobState == IPP_JSTATE_PROCESSING && has("processing-to-stop-point")) st |= JOB_STATUS_DELETING;
    return st;
}

bool IsFileDeviceUri(const std::string& uri) {
    return uri.rfind("cups-pdf:", 0) == 0 || uri.rfind("file:", 0) == 0;
}

// ---- queues ----

bool EnumPrinters(std::vector<PrinterEntry>& out, int timeoutMs) {
    out.clear();
    Connection conn(timeoutMs);
    Dests all;
    if (!GetDests(conn, all)) return false;
    const int n = all.count;
    const cups_dest_t* dests = all.dests;
    for (int i = 0; i < n; ++i) {
        const cups_dest_t& d = dests[i];
        if (d.instance) continue;
        PrinterEntry e;
        e.name = d.name;
        auto opt = [&](const char* k) { return cupsGetOption(k, d.num_options, d.options); };
        e.info = opt("printer-info") ? opt("printer-info") : "";
        e.deviceUri = opt("device-uri") ? opt("device-uri") : "";
        e.isDefault = d.is_default != 0;
        if (const char* v = opt("printer-state")) e.state.state = std::atoi(v);
        e.state.reasons = SplitList(opt("printer-state-reasons"));
        e.state.reasons.erase(std::remove(e.state.reasons.begin(), e.state.reasons.end(), "none"),
                              e.state.reasons.end());
        if (const char* v = opt("printer-type")) e.state.type = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
        if (const char* v = opt("printer-is-accepting-jobs")) e.state.accepting = std::strcmp(v, "true") == 0;
        if (const char* v = opt("printer-is-shared")) e.state.shared = std::strcmp(v, "true") == 0;
        out.push_back(std::move(e));
    }
    SetError(IPP_STATUS_OK, "");
    return true;
}

DefaultResult GetDefaultPrinter(std::string& name, int timeoutMs) {
    name.clear();
    Connection conn(timeoutMs);
    Dests all;
    if (!GetDests(conn, all)) return DefaultResult::Failed;
    // cupsGetDests2 marks the user's choice (environment, lpoptions) as the default, else the server's.
    const cups_dest_t* d = cupsGetDest(nullptr, nullptr, all.count, all.dests);
    if (!d || !d->name) {
        SetError(IPP_STATUS_ERROR_NOT_FOUND, "No default printer.");
        return DefaultResult::NoDefault;
    }
    name = d->name;
    SetError(IPP_STATUS_OK, "");
    return DefaultResult::Found;
}

// ---- one queue ----

std::unique_ptr<Printer> Printer::Open(const std::string& name, int timeoutMs) {
    static std::atomic<uint32_t> s_nextId{0x100};
    std::unique_ptr<Printer> p(new Printer(timeoutMs));
    p->id_ = s_nextId++;
    p->name_ = name;
    Dests all;
    if (!GetDests(p->conn_, all)) return nullptr;
    const cups_dest_t* d = name.empty() ? nullptr : cupsGetDest(name.c_str(), nullptr, all.count, all.dests);
    if (!d) {
        SetError(IPP_STATUS_ERROR_NOT_FOUND, "The printer or class does not exist.");
        return nullptr;
    }
    if (cupsCopyDest(const_cast<cups_dest_t*>(d), 0, &p->dest_) != 1 || !p->dest_) {
        SetError(IPP_STATUS_ERROR_INTERNAL, "Out of memory.");
        return nullptr;
    }
    if (const char* v = cupsGetOption("device-uri", p->dest_->num_options, p->dest_->options)) p->deviceUri_ = v;
    if (const char* v = cupsGetOption("printer-type", p->dest_->num_options, p->dest_->options))
        p->type_ = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    SetError(IPP_STATUS_OK, "");
    return p;
}

Printer::~Printer() {
    if (dest_) cupsFreeDests(1, dest_);
}

std::optional<PrinterInfo2> Printer::GetInfo() {
    std::lock_guard lock(mutex_);
    ipp_t* req = NewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, name_);
    ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kPrinterAttrs)), nullptr, kPrinterAttrs);
    ipp_t* resp = Send(conn_, req);
    if (!resp) return std::nullopt;
    if (!IsSuccess(ippGetStatusCode(resp))) {
        ippDelete(resp);
        return std::nullopt;
    }
    PrinterInfo2 i;
    i.printerName = String(resp, "printer-name");
    if (i.printerName.empty()) i.printerName = name_;
    i.state = StateFrom(resp);
    if (i.state.shared) i.shareName = i.printerName;
    i.portName = String(resp, "device-uri");
    i.driverName = String(resp, "printer-make-and-model");
    i.comment = String(resp, "printer-info");
    i.location = String(resp, "printer-location");
    i.defaultPriority = static_cast<uint32_t>(Integer(resp, "job-priority-default", 50));
    i.jobs = static_cast<uint32_t>(std::max(0, Integer(resp, "queued-job-count", 0)));
    i.averagePPM = static_cast<uint32_t>(std::max(0, Integer(resp, "pages-per-minute", 0)));
    i.status = StatusFromIpp(i.state);
    i.attributes = AttributesFromIpp(i.state);
    ippDelete(resp);
    return i;
}

std::optional<PrinterState> Printer::GetState() {
    std::lock_guard lock(mutex_);
    return QueryState(conn_, name_);
}

std::optional<std::vector<JobInfo>> Printer::GetJobs(bool activeOnly) {
    std::lock_guard lock(mutex_);
    return QueryJobs(conn_, name_, activeOnly, 0);
}

namespace {

std::optional<JobInfo> QueryJob(Connection& conn, const std::string& queue, uint32_t jobId) {
    static const char* attrs[] = {"job-id", "job-state", "job-state-reasons", "job-state-message",
                                  "job-impressions-completed", "job-uuid"};
    ipp_t* req = NewRequest(IPP_OP_GET_JOB_ATTRIBUTES, queue);
    ippAddInteger(req, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", static_cast<int>(jobId));
    ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(attrs)), nullptr, attrs);
    ipp_t* resp = Send(conn, req, "/jobs/");
    if (!resp) return std::nullopt;
    if (!IsSuccess(ippGetStatusCode(resp))) {
        ippDelete(resp);
        return std::nullopt;
    }
    JobInfo job;
    job.id = jobId;
    if (ipp_attribute_t* a = ippFindAttribute(resp, "job-state", IPP_TAG_ENUM)) job.state = ippGetInteger(a, 0);
    job.reasons = Strings(ippFindAttribute(resp, "job-state-reasons", IPP_TAG_KEYWORD));
    if (ipp_attribute_t* a = ippFindAttribute(resp, "job-state-message", IPP_TAG_TEXT))
        job.stateMessage = ippGetString(a, 0, nullptr) ? ippGetString(a, 0, nullptr) : "";
    if (ipp_attribute_t* a = ippFindAttribute(resp, "job-impressions-completed", IPP_TAG_INTEGER))
        job.impressionsCompleted = ippGetInteger(a, 0);
    job.uuid = String(resp, "job-uuid");
    ippDelete(resp);
    return job;
}

}  // namespace

std::optional<JobInfo> Printer::GetJob(uint32_t jobId) {
    std::lock_guard lock(mutex_);
    return QueryJob(conn_, name_, jobId);
}

namespace {

bool HasValue(ipp_attribute_t* a, const char* prefix) {
    for (const std::string& v : Strings(a))
        if (v.rfind(prefix, 0) == 0) return true;
    return false;
}

const char kBorderless[] = "_borderless";

}  // namespace

std::optional<Capabilities> Printer::GetCapabilities() {
    std::lock_guard lock(mutex_);
    http_t* http = conn_.Get();
    if (!http) return std::nullopt;
    cups_dinfo_t* info = cupsCopyDestInfo(http, dest_);
    SetErrorFromCups();
    if (!info) {
        conn_.Reset();
        return std::nullopt;
    }
    Capabilities c;
    auto sup = [&](const char* opt) { return cupsFindDestSupported(http, dest_, info, opt); };
    if (ipp_attribute_t* a = sup("copies")) {
        if (ippGetValueTag(a) == IPP_TAG_RANGE) {
            int upper = 1;
            ippGetRange(a, 0, &upper);
            c.copiesMax = upper;
        } else if (ippGetValueTag(a) == IPP_TAG_INTEGER) {
            c.copiesMax = ippGetInteger(a, 0);
        }
    }
    c.collate = HasValue(sup("multiple-document-handling"), "separate-documents-collated-copies");
    c.duplex = HasValue(sup("sides"), "two-sided-");
    c.color = HasValue(sup("print-color-mode"), "color");
    if (ipp_attribute_t* a = sup("orientation-requested")) c.orientation = ippGetCount(a) > 0;
    ipp_attribute_t* res = sup("pwg-raster-document-resolution");
    if (!res) res = sup("printer-resolution");
    if (res && ippGetValueTag(res) == IPP_TAG_RESOLUTION) {
        for (int i = 0; i < ippGetCount(res); ++i) {
            ipp_res_t units;
            int y = 0;
            int x = ippGetResolution(res, i, &y, &units);
            if (units == IPP_RES_PER_CM) {
                x = static_cast<int>(x * 2.54 + 0.5);
                y = static_cast<int>(y * 2.54 + 0.5);
            }
            c.resolutions.emplace_back(x, y);
        }
    }
    // Custom sizes: the custom_min_/custom_max_ media of the queue.
    for (const std::string& m : Strings(sup("media"))) {
        const bool isMin = m.rfind("custom_min_", 0) == 0, isMax = m.rfind("custom_max_", 0) == 0;
        if (!isMin && !isMax) continue;
        if (pwg_media_t* pm = pwgMediaForPWG(m.c_str())) {
            c.customSizes = true;
            (isMin ? c.minWidth : c.maxWidth) = pm->width;
            (isMin ? c.minLength : c.maxLength) = pm->length;
        }
    }
    const int count = cupsGetDestMediaCount(http, dest_, info, CUPS_MEDIA_FLAGS_DEFAULT);
    for (int i = 0; i < count; ++i) {
        cups_size_t s{};
        if (!cupsGetDestMediaByIndex(http, dest_, info, i, CUPS_MEDIA_FLAGS_DEFAULT, &s)) continue;
        Media m;
        m.pwgName = s.media;
        const size_t bl = sizeof(kBorderless) - 1;
        if (m.pwgName.size() > bl && m.pwgName.compare(m.pwgName.size() - bl, bl, kBorderless) == 0) {
            m.pwgName.resize(m.pwgName.size() - bl);
            m.borderless = true;
        }
        if (m.pwgName.rfind("custom_min_", 0) == 0 || m.pwgName.rfind("custom_max_", 0) == 0) continue;
        const char* loc = cupsLocalizeDestMedia(http, dest_, info, CUPS_MEDIA_FLAGS_DEFAULT, &s);
        m.displayName = loc ? loc : m.pwgName;
        m.width = s.width;
        m.length = s.length;
        m.left = s.left;
        m.right = s.right;
        m.top = s.top;
        m.bottom = s.bottom;
        // One entry per size: a bordered entry replaces a borderless one of the same name.
        auto it = std::find_if(c.media.begin(), c.media.end(), [&](const Media& e) { return e.pwgName == m.pwgName; });
        if (it == c.media.end()) c.media.push_back(std::move(m));
        else if (it->borderless && !m.borderless) *it = std::move(m);
    }
    cups_size_t def{};
    if (cupsGetDestMediaDefault(http, dest_, info, CUPS_MEDIA_FLAGS_DEFAULT, &def)) {
        std::string name = def.media;
        const size_t bl = sizeof(kBorderless) - 1;
        if (name.size() > bl && name.compare(name.size() - bl, bl, kBorderless) == 0) name.resize(name.size() - bl);
        auto it = std::find_if(c.media.begin(), c.media.end(), [&](const Media& e) { return e.pwgName == name; });
        if (it != c.media.end()) c.defaultMedia = *it;
    }
    cupsFreeDestInfo(info);
    SetError(IPP_STATUS_OK, "");
    return c;
}

namespace {

// The job streams of this process and what was asked of their jobs meanwhile.
struct IncomingJob {
    bool held = false;            // a hold reached cupsd while the document came in
    bool releaseNoted = false;    // a release waits for the end of the document
};
std::mutex g_incomingMutex;
std::map<uint32_t, IncomingJob> g_incoming;

ipp_t* NewJobRequest(ipp_op_t op, const std::string& printer, uint32_t jobId) {
    ipp_t* req = NewRequest(op, printer);
    ippAddInteger(req, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", static_cast<int>(jobId));
    return req;
}

bool SendJobCommand(Connection& conn, ipp_op_t op, const std::string& printer, uint32_t jobId) {
    ipp_t* resp = Send(conn, NewJobRequest(op, printer, jobId), "/jobs/");
    if (!resp) return false;
    const bool ok = IsSuccess(ippGetStatusCode(resp));
    ippDelete(resp);
    return ok;
}

}  // namespace

void JobStreamStarted(uint32_t jobId) {
    std::lock_guard lock(g_incomingMutex);
    g_incoming[jobId] = IncomingJob{};
}

bool JobStreamEnded(Connection& conn, const std::string& queue, uint32_t jobId, bool complete) {
    IncomingJob job;
    {
        std::lock_guard lock(g_incomingMutex);
        auto it = g_incoming.find(jobId);
        if (it == g_incoming.end()) return true;
        job = it->second;
        g_incoming.erase(it);
    }
    if (!complete || !job.held || !job.releaseNoted) return true;
    return SendJobCommand(conn, IPP_OP_RELEASE_JOB, queue, jobId);
}

bool JobDocumentTaken(Connection& conn, const std::string& queue, uint32_t jobId) {
    const std::optional<JobInfo> job = QueryJob(conn, queue, jobId);
    if (!job) return false;
    const bool incoming = std::find(job->reasons.begin(), job->reasons.end(), "job-incoming") != job->reasons.end();
    return !incoming && job->state >= IPP_JSTATE_PENDING && job->state != IPP_JSTATE_CANCELED &&
           job->state != IPP_JSTATE_ABORTED;
}

bool Printer::SetJob(uint32_t jobId, uint32_t command, const std::string& uuid) {
    std::lock_guard lock(mutex_);
    if (!uuid.empty()) {
        const std::optional<JobInfo> job = QueryJob(conn_, name_, jobId);
        if (!job) return false;
        if (job->uuid != uuid) {
            SetError(IPP_STATUS_ERROR_NOT_FOUND, "The job number now belongs to another job.");
            return false;
        }
    }
    if (command == JOB_CONTROL_PAUSE || command == JOB_CONTROL_RESUME) {
        // The incoming lock is held across the hold, so that the stream's end sees it or a settled state.
        std::lock_guard incoming(g_incomingMutex);
        auto it = g_incoming.find(jobId);
        if (it != g_incoming.end()) {
            if (command == JOB_CONTROL_RESUME) {
                it->second.releaseNoted = it->second.held;
                SetError(IPP_STATUS_OK, "");
                return true;
            }
            if (!SendJobCommand(conn_, IPP_OP_HOLD_JOB, name_, jobId)) return false;
            it->second.held = true;
            it->second.releaseNoted = false;
            return true;
        }
    }
    ipp_op_t op;
    switch (command) {
        case JOB_CONTROL_PAUSE: op = IPP_OP_HOLD_JOB; break;
        case JOB_CONTROL_RESUME: op = IPP_OP_RELEASE_JOB; break;
        case JOB_CONTROL_CANCEL:
        case JOB_CONTROL_DELETE: op = IPP_OP_CANCEL_JOB; break;
        case JOB_CONTROL_RESTART: op = IPP_OP_RESTART_JOB; break;
        default:
            SetError(IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED, "Job command not supported by the spooler");
            return false;
    }
    return SendJobCommand(conn_, op, name_, jobId);
}

// ---- notifications ----
//
// One server-wide subscription carries every event: a per-queue subscription would miss the end of jobs
// that never started (cupsd sends those only to subscriptions without a queue) and is cancelled by cupsd
// together with its queue. The poller thread pulls the events and hands each watch those of its queue.

struct Watch::State {
    bool server = false;
    std::string printer;
    PrinterCallback printerCb;
    ServerCallback serverCb;
    bool refreshDue = false;   // poller thread only
    // job-uuid of the queue's jobs by number, learnt once per job (poller thread only): cupsd's events name
    // a job by its number alone, which another job takes once cupsd counts again.
    std::map<uint32_t, std::string> uuids;
    std::atomic<bool> cancelled{false};
    std::mutex delivery;       // held while this watch's callback runs, and by nothing else

    template <class Call>
    void Deliver(Call&& call) {
        std::lock_guard lock(delivery);
        if (!cancelled) call();
    }
};

struct NotificationPoller::Impl {
    std::mutex mutex;   // guards everything below but the connection
    std::condition_variable cv;
    std::vector<std::shared_ptr<Watch::State>> watches;
    std::vector<int> toCancel;
    int subId = 0;
    int lastSeq = 0;
    bool stop = false;
    int intervalMs = 250;
    std::chrono::steady_clock::time_point renewAt{};
    std::chrono::steady_clock::time_point nextCreate{};

    std::thread thread;
    std::thread::id threadId;
    Connection conn;            // the poller thread's own

    // The work thread: what callbacks hand on (slow requests, calls that take their users' locks).
    std::mutex workMutex;
    std::condition_variable workCv;
    std::deque<std::function<void()>> work;
    bool workStop = false;
    std::thread worker;
    void RunWork();

    static constexpr int kLeaseSeconds = 600;

    void EnsureSubscription();
    void Run();
    void CancelSubscriptions(std::unique_lock<std::mutex>& lock);   // gives them back; unlocks meanwhile
    bool PollOnce();   // true when the next round should start at once
    bool DispatchPrinter(Watch::State& w, bool refresh, std::vector<JobEvent> jobs, bool changed, bool deleted);
};

namespace {

const char* kEvents[] = {"printer-added",     "printer-deleted", "printer-state-changed", "printer-config-changed",
                         "job-state-changed", "job-progress",    "job-completed",         "server-started",
                         "server-restarted"};

// Creates the subscription; 0 when cupsd refused it or could not be reached.
int CreateSubscription(Connection& conn, int leaseSeconds) {
    ipp_t* req = NewRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS, std::string());
    ippAddString(req, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr, "ippget");
    ippAddStrings(req, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events", static_cast<int>(std::size(kEvents)),
                  nullptr, kEvents);
    ippAddInteger(req, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration", leaseSeconds);
    ipp_t* resp = Send(conn, req);
    if (!resp) return 0;
    int id = 0;
    if (IsSuccess(ippGetStatusCode(resp))) id = Integer(resp, "notify-subscription-id", 0);
    ippDelete(resp);
    return id;
}

void SubscriptionRequest(Connection& conn, ipp_op_t op, int subId, int leaseSeconds) {
    ipp_t* req = NewRequest(op, std::string());
    ippAddInteger(req, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", subId);
    if (op == IPP_OP_RENEW_SUBSCRIPTION)
        ippAddInteger(req, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration", leaseSeconds);
    if (ipp_t* resp = Send(conn, req)) ippDelete(resp);
}

struct Event {
    int seq = 0;
    std::string name, text, printer, message;
    uint32_t jobId = 0;
    int jobState = 0;
    std::vector<std::string> jobReasons;
    std::optional<int> impressions;
};

}  // namespace

Watch::~Watch() {
    if (!state_) return;
    NotificationPoller::Impl& impl = *NotificationPoller::Instance().impl_;
    state_->cancelled = true;
    {
        std::lock_guard lock(impl.mutex);
        impl.watches.erase(std::remove(impl.watches.begin(), impl.watches.end(), state_), impl.watches.end());
    }
    // Wait for this watch's running callback, unless released from the poller thread: then no callback of
    // this watch runs (callbacks run there one at a time), or it is that callback releasing its own watch.
    // No other watch's callback is waited for.
    if (std::this_thread::get_id() != impl.threadId) std::lock_guard wait(state_->delivery);
}

NotificationPoller& NotificationPoller::Instance() {
    static NotificationPoller poller;
    return poller;
}

NotificationPoller::NotificationPoller() : impl_(std::make_unique<Impl>()) {
    impl_->worker = std::thread([this] { impl_->RunWork(); });
    impl_->thread = std::thread([this] { impl_->Run(); });
    impl_->threadId = impl_->thread.get_id();
}

NotificationPoller::~NotificationPoller() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stop = true;
    }
    impl_->cv.notify_all();
    if (impl_->thread.joinable()) impl_->thread.join();
    {
        std::lock_guard lock(impl_->workMutex);
        impl_->workStop = true;
    }
    impl_->workCv.notify_all();
    if (impl_->worker.joinable()) impl_->worker.join();
}

void NotificationPoller::Post(std::function<void()> work) {
    {
        std::lock_guard lock(impl_->workMutex);
        impl_->work.push_back(std::move(work));
    }
    impl_->workCv.notify_one();
}

void NotificationPoller::Impl::RunWork() {
    std::unique_lock lock(workMutex);
    for (;;) {
        workCv.wait(lock, [&] { return workStop || !work.empty(); });
        if (work.empty()) return;   // stopping, and everything handed on has run
        std::function<void()> next = std::move(work.front());
        work.pop_front();
        lock.unlock();
        try {
            next();
        } catch (...) {
            // The work's owner logs its own failures; one failing item must not end the thread.
        }
        next = nullptr;   // whatever it holds goes here, not under the lock
        lock.lock();
    }
}

void NotificationPoller::SetIntervalMs(int ms) {
    std::lock_guard lock(impl_->mutex);
    impl_->intervalMs = std::clamp(ms, 20, 5000);
}

// Called by a registering thread: events after the registration must not be missed, so the subscription
// exists before the registration returns (when cupsd answers; else the poller creates it and refreshes).
void NotificationPoller::Impl::EnsureSubscription() {
    {
        std::lock_guard lock(mutex);
        if (subId) return;
    }
    Connection temp;
    const int id = CreateSubscription(temp, kLeaseSeconds);
    if (!id) return;
    std::lock_guard lock(mutex);
    if (subId) {
        toCancel.push_back(id);   // the poller made one meanwhile
        return;
    }
    subId = id;
    lastSeq = 0;
    renewAt = std::chrono::steady_clock::now() + std::chrono::seconds(kLeaseSeconds / 2);
}

std::unique_ptr<Watch> NotificationPoller::Register(std::shared_ptr<Watch::State> st) {
    impl_->EnsureSubscription();
    std::unique_ptr<Watch> w(new Watch());
    w->state_ = st;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->subId) st->refreshDue = true;
        impl_->watches.push_back(std::move(st));
    }
    impl_->cv.notify_all();
    return w;
}

std::unique_ptr<Watch> NotificationPoller::WatchPrinter(const std::string& name, PrinterCallback cb) {
    auto st = std::make_shared<Watch::State>();
    st->printer = name;
    st->printerCb = std::move(cb);
    return Register(std::move(st));
}

std::unique_ptr<Watch> NotificationPoller::WatchServer(ServerCallback cb) {
    auto st = std::make_shared<Watch::State>();
    st->server = true;
    st->serverCb = std::move(cb);
    return Register(std::move(st));
}

void NotificationPoller::Impl::Run() {
    std::unique_lock lock(mutex);
    while (!stop) {
        if (watches.empty()) {
            // Nobody listens: give the subscription back and sleep until someone does.
            CancelSubscriptions(lock);
            cv.wait(lock, [&] { return stop || !watches.empty(); });
            continue;
        }
        const int interval = intervalMs;
        lock.unlock();
        const bool again = PollOnce();
        lock.lock();
        if (stop) break;
        if (!again) cv.wait_for(lock, std::chrono::milliseconds(interval), [&] { return stop; });
    }
    // The program ends: cupsd would keep the subscription for its whole lease, and past its limit of
    // subscriptions it refuses everyone a new one.
    CancelSubscriptions(lock);
}

void NotificationPoller::Impl::CancelSubscriptions(std::unique_lock<std::mutex>& lock) {
    if (subId) toCancel.push_back(subId);
    subId = 0;
    std::vector<int> cancels;
    cancels.swap(toCancel);
    lock.unlock();
    for (int id : cancels) SubscriptionRequest(conn, IPP_OP_CANCEL_SUBSCRIPTION, id, 0);
    conn.Reset();
    lock.lock();
}

bool NotificationPoller::Impl::PollOnce() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<int> cancels;
    int id, seq;
    bool renew = false;
    std::vector<std::shared_ptr<Watch::State>> current;
    bool serverWaited = false;
    int intervalHint;
    {
        std::lock_guard lock(mutex);
        intervalHint = intervalMs;
        cancels.swap(toCancel);
        id = subId;
        seq = lastSeq;
        if (id && now >= renewAt) {
            renew = true;
            renewAt = now + std::chrono::seconds(kLeaseSeconds / 2);
        }
        current = watches;
    }
    for (int c : cancels) SubscriptionRequest(conn, IPP_OP_CANCEL_SUBSCRIPTION, c, 0);
    auto markAll = [&] {
        for (auto& w : current) w->refreshDue = true;
    };

    bool refreshAll = false;
    std::vector<Event> events;
    if (!id) {
        if (now < nextCreate) return false;
        id = CreateSubscription(conn, kLeaseSeconds);
        if (!id) {
            nextCreate = now + std::chrono::seconds(1);
            markAll();
            return false;
        }
        seq = 0;
        std::lock_guard lock(mutex);
        subId = id;
        lastSeq = 0;
        renewAt = now + std::chrono::seconds(kLeaseSeconds / 2);
        refreshAll = true;   // whatever happened before it existed is unknown
    } else {
        if (renew) SubscriptionRequest(conn, IPP_OP_RENEW_SUBSCRIPTION, id, kLeaseSeconds);
        ipp_t* req = NewRequest(IPP_OP_GET_NOTIFICATIONS, std::string());
        ippAddInteger(req, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids", id);
        ippAddInteger(req, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers", seq + 1);
        // Ask the server to hold the answer until an event comes; cupsd answers at once all the same, and
        // then the poll interval paces the rounds.
        ippAddBoolean(req, IPP_TAG_OPERATION, "notify-wait", 1);
        const auto asked = std::chrono::steady_clock::now();
        ipp_t* resp = Send(conn, req);
        if (!resp) {
            markAll();   // cupsd gone or restarting: events may be lost meanwhile
            return false;
        }
        // An answer the server held back for a while was its wait: the next round may start at once.
        serverWaited = std::chrono::steady_clock::now() - asked >= std::chrono::milliseconds(intervalHint);
        const ipp_status_t st = ippGetStatusCode(resp);
        if (st == IPP_STATUS_ERROR_NOT_FOUND) {
            // Expired or lost in a restart of cupsd: subscribe again and re-read everything.
            ippDelete(resp);
            std::lock_guard lock(mutex);
            if (subId == id) subId = 0;
            nextCreate = now;
            for (auto& w : current) w->refreshDue = true;
            return false;
        }
        if (!IsSuccess(st)) {
            ippDelete(resp);
            return false;
        }
        Event cur;
        bool in = false;
        auto flush = [&] {
            if (in) events.push_back(cur);
            cur = Event{};
            in = false;
        };
        for (ipp_attribute_t* a = ippFirstAttribute(resp); a; a = ippNextAttribute(resp)) {
            if (ippGetGroupTag(a) != IPP_TAG_EVENT_NOTIFICATION || !ippGetName(a)) {
                flush();
                continue;
            }
            in = true;
            const std::string n = ippGetName(a);
            const char* sv = ippGetString(a, 0, nullptr);
            if (n == "notify-sequence-number") cur.seq = ippGetInteger(a, 0);
            else if (n == "notify-subscribed-event" && sv) cur.name = sv;
            else if (n == "notify-text" && sv) cur.text = sv;
            else if (n == "printer-name" && sv) cur.printer = sv;
            else if (n == "notify-job-id") cur.jobId = static_cast<uint32_t>(ippGetInteger(a, 0));
            else if (n == "job-state") cur.jobState = ippGetInteger(a, 0);
            else if (n == "job-state-reasons") cur.jobReasons = Strings(a);
            else if (n == "job-state-message" && sv) cur.message = sv;
            else if (n == "job-impressions-completed") cur.impressions = ippGetInteger(a, 0);
        }
        flush();
        ippDelete(resp);
        int last = seq;
        std::vector<Event> fresh;
        for (Event& e : events) {
            if (e.seq <= last) continue;
            if (e.seq != last + 1) refreshAll = true;   // a gap: cupsd dropped events from its cache
            last = e.seq;
            if (e.name == "server-started" || e.name == "server-restarted") refreshAll = true;
            fresh.push_back(std::move(e));
        }
        events.swap(fresh);
        std::lock_guard lock(mutex);
        if (subId == id) lastSeq = last;
    }
    if (refreshAll) markAll();

    for (auto& w : current) {
        if (w->cancelled) continue;
        if (w->server) {
            ServerBatch b;
            b.refresh = w->refreshDue;
            for (const Event& e : events) {
                if (e.name != "printer-added" && e.name != "printer-deleted") continue;
                b.events.push_back(e.name);
                b.printers.push_back(e.printer);
            }
            if (!b.refresh && b.events.empty()) continue;
            w->Deliver([&] {
                if (w->serverCb) w->serverCb(b);
            });
            w->refreshDue = false;
            continue;
        }
        std::vector<JobEvent> jobs;
        bool changed = false, deleted = false;
        for (const Event& e : events) {
            if (e.printer != w->printer) continue;
            if (e.name.rfind("job-", 0) == 0 && e.jobId) {
                JobEvent j;
                j.jobId = e.jobId;
                j.state = e.jobState;
                j.reasons = e.jobReasons;
                // cupsd announces a job made by Create-Job as held "job-hold-until-specified" although it only
                // waits for its document: it is not paused.
                if (e.name == "job-created" && e.jobState == IPP_JSTATE_HELD) j.reasons = {"job-incoming"};
                j.stateMessage = e.message.empty() ? e.text : e.message;
                j.impressionsCompleted = e.impressions;
                jobs.push_back(std::move(j));
            } else if (e.name == "printer-deleted") {
                deleted = changed = true;
            } else if (e.name == "printer-added") {
                deleted = false;   // deleted and made again within one round
                changed = true;
            } else if (e.name.rfind("printer-", 0) == 0) {
                changed = true;
            }
        }
        if (!w->refreshDue && !changed && jobs.empty()) continue;
        w->refreshDue = !DispatchPrinter(*w, w->refreshDue, std::move(jobs), changed, deleted);
    }
    return serverWaited || !events.empty();
}

// False when the batch could not be completed (cupsd unreachable): the next round makes it a refresh.
bool NotificationPoller::Impl::DispatchPrinter(Watch::State& w, bool refresh, std::vector<JobEvent> jobs,
                                               bool changed, bool deleted) {
    PrinterBatch b;
    b.refresh = refresh;
    if (deleted) {
        b.printer = PrinterState{};
        b.printer->deleted = true;
    } else if (changed || refresh) {
        b.printer = QueryState(conn, w.printer);
        if (!b.printer) return false;
    }
    if (refresh) w.uuids.clear();   // events may have been lost: cupsd may have started afresh meanwhile
    if (refresh && !b.printer->deleted) {
        // Jobs still active, and those that ended in the last two minutes.
        auto all = QueryJobs(conn, w.printer, false, std::time(nullptr) - 120);
        if (!all) return false;
        jobs.clear();
        for (const JobInfo& j : *all) {
            JobEvent e;
            e.jobId = j.id;
            e.uuid = j.uuid;
            if (j.state < IPP_JSTATE_CANCELED) w.uuids[j.id] = j.uuid;
            e.state = j.state;
            e.reasons = j.reasons;
            e.stateMessage = j.stateMessage;
            e.impressionsCompleted = j.impressionsCompleted;
            jobs.push_back(std::move(e));
        }
    }
    if (!refresh) {
        for (JobEvent& e : jobs) {
            auto known = w.uuids.find(e.jobId);
            if (known == w.uuids.end()) {
                // A job not seen since the last refresh: one reading tells which job the number is now.
                if (std::optional<JobInfo> j = QueryJob(conn, w.printer, e.jobId); j && !j->uuid.empty())
                    known = w.uuids.emplace(e.jobId, j->uuid).first;
            }
            if (known != w.uuids.end()) e.uuid = known->second;
            if (e.state >= IPP_JSTATE_CANCELED) w.uuids.erase(e.jobId);
        }
    }
    b.jobs = std::move(jobs);
    w.Deliver([&] {
        if (w.printerCb) w.printerCb(b);
    });
    return true;
}

}  // namespace Spooler
