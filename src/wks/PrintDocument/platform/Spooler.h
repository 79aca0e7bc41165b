#pragma once
// Spooler layer: the print client's view of the local print spooler, over libcups, and the only place
// where the print client asks CUPS anything (the start-up and the printer watch included).
// Queues, the default queue, queue details, capabilities and media (with margins), job commands and
// change notifications (one IPP subscription read with Get-Notifications by one process-wide poller,
// which asks the server to wait for events and polls where it does not).
// Every call talks to cupsd over a connection of the layer opened with a bounded connect, and each
// request to cupsd (with the retries libcups makes on its own) ends within the connection's limit; no
// call blocks without bound when cupsd hangs or is gone. libcups calls that open connections of their
// own (cupsGetNamedDest, any call given no connection) are not used.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct _http_s http_t;
struct cups_dest_s;

namespace Spooler {

inline constexpr int kDefaultTimeoutMs = 5000;

// The last spooler error of the calling thread (an IPP status code, as cupsLastError() gives it, or
// the code of a connection failure). Plays the part of the spooler's "GLE".
int LastError();
std::string LastErrorText();
// Whether the calling thread's last request to cupsd got an answer (an IPP status, even an error) rather
// than none (no connection, or its bound passed).
bool LastRequestAnswered();
inline constexpr int kErrorNotFound = 0x0406;   // client-error-not-found: no such queue (or no default)

// One connection to the local cupsd (CUPS_SERVER / client.conf), opened on first use with a bounded
// connect. Each Get() starts the bound of one request afresh: the request, its reads and writes and the
// retries libcups makes give up once timeoutMs have passed since. Not shared between threads.
class Connection {
public:
    explicit Connection(int timeoutMs = kDefaultTimeoutMs);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    http_t* Get();   // connected handle, or null (LastError set) when cupsd cannot be reached
    // Starts the bound afresh on the open connection without connecting: a stream calls it before each
    // write, so that only a wait without progress fails. Null when the connection is not open.
    http_t* Renew();
    void Reset();    // drop the connection; the next Get() connects again
    int TimeoutMs() const { return timeoutMs_; }

private:
    static int ContinueUntilDeadline(http_t*, void* self);
    void SetWait(std::chrono::steady_clock::duration left);   // the longest wait of libcups without progress
    http_t* http_ = nullptr;
    int timeoutMs_;
    bool waitIsWhole_ = false;
    std::chrono::steady_clock::time_point deadline_{};
};

// IPP state of a queue, from which the spooler flags are synthesised.
struct PrinterState {
    int state = 3;                       // printer-state: 3 idle, 4 processing, 5 stopped
    std::vector<std::string> reasons;    // printer-state-reasons
    uint32_t type = 0;                   // printer-type (CUPS_PRINTER_* bits)
    bool accepting = true;               // printer-is-accepting-jobs
    bool shared = false;                 // printer-is-shared
    bool deleted = false;                // the queue no longer exists (printer-deleted)
};

uint32_t StatusFromIpp(const PrinterState& s);       // PRINTER_STATUS_* bits
uint32_t AttributesFromIpp(const PrinterState& s);   // PRINTER_ATTRIBUTE_* bits
uint32_t JobStatusFromIpp(int jobState, const std::vector<std::string>& jobReasons);  // JOB_STATUS_* bits

// One queue of the enumeration.
struct PrinterEntry {
    std::string name;
    std::string info;        // printer-info
    std::string deviceUri;
    PrinterState state;
    bool isDefault = false;
    uint32_t Attributes() const { return AttributesFromIpp(state); }
    uint32_t Status() const { return StatusFromIpp(state); }
};

// Server queues (no DNS-SD browsing); instances are left out. False with LastError on failure.
bool EnumPrinters(std::vector<PrinterEntry>& out, int timeoutMs = kDefaultTimeoutMs);

enum class DefaultResult { Found, NoDefault, Failed };
// The user's default queue (PRINTER/LPDEST, lpoptions, then the server default): the one lookup of the
// default printer in the print client.
DefaultResult GetDefaultPrinter(std::string& name, int timeoutMs = kDefaultTimeoutMs);

// Queue details in the shape of the spooler's level-2 record.
struct PrinterInfo2 {
    std::string serverName;       // empty: the queue is local to this cupsd
    std::string printerName;
    std::string shareName;        // the queue name when shared
    std::string portName;         // device-uri
    std::string driverName;       // printer-make-and-model
    std::string comment;          // printer-info
    std::string location;         // printer-location
    std::string printProcessor;   // none on CUPS
    uint32_t priority = 1;
    uint32_t startTime = 0;
    uint32_t defaultPriority = 50; // job-priority-default
    uint32_t untilTime = 0;
    uint32_t status = 0;
    uint32_t attributes = 0;
    uint32_t jobs = 0;            // queued-job-count
    uint32_t averagePPM = 0;      // pages-per-minute
    PrinterState state;
};

// True when the device URI writes to a file rather than to a device (cups-pdf, file:).
bool IsFileDeviceUri(const std::string& uri);

// One medium of a queue; sizes and margins in hundredths of a millimetre.
struct Media {
    std::string pwgName;      // PWG self-describing name, a "_borderless" suffix removed
    std::string displayName;  // localised name
    int width = 0, length = 0;
    int left = 0, right = 0, top = 0, bottom = 0;
    bool borderless = false;
};

// What the queue can do, synthesised from its IPP attributes.
struct Capabilities {
    int copiesMax = 1;
    bool collate = false;
    bool duplex = false;
    bool color = false;
    bool orientation = false;
    std::vector<std::pair<int, int>> resolutions;   // dpi, x and y
    bool customSizes = false;
    int minWidth = 0, minLength = 0, maxWidth = 0, maxLength = 0;   // hundredths of mm
    int pagesPerMinute = 0;
    std::vector<Media> media;                        // one per size, bordered entry preferred
    std::optional<Media> defaultMedia;
};

struct JobInfo {
    uint32_t id = 0;
    int state = 0;                       // job-state
    std::vector<std::string> reasons;
    std::string stateMessage;
    int impressionsCompleted = 0;
    // job-uuid: what tells this job from a later one under the same number (job numbers start again when
    // cupsd loses its job history).
    std::string uuid;
    uint32_t Status() const { return JobStatusFromIpp(state, reasons); }
};

// One opened queue: a copy of its destination, its destination info and its own connection, guarded by
// one mutex so that any thread may call it.
class Printer {
public:
    // Null (LastError set) when not found or cupsd cannot be asked; timeoutMs bounds every later call too.
    static std::unique_ptr<Printer> Open(const std::string& name, int timeoutMs = kDefaultTimeoutMs);
    ~Printer();

    const std::string& Name() const { return name_; }
    uint32_t Id() const { return id_; }   // stands for the handle in log lines
    const std::string& DeviceUri() const { return deviceUri_; }
    uint32_t PrinterType() const { return type_; }

    std::optional<PrinterInfo2> GetInfo();
    std::optional<PrinterState> GetState();
    // Re-reads the destination info each time, so that changed media show.
    std::optional<Capabilities> GetCapabilities();
    std::optional<std::vector<JobInfo>> GetJobs(bool activeOnly);
    // One job of the queue (Get-Job-Attributes); empty (LastError set) when it cannot be read.
    std::optional<JobInfo> GetJob(uint32_t jobId);
    // One JOB_CONTROL_* command; false (LastError set) when refused or unsupported. A release of a job
    // whose document is still streaming in (see JobStreamStarted) is kept and made when the stream ends.
    // With `uuid`, only the job of that job-uuid: a job under that number that is another is left alone
    // (false, LastError kErrorNotFound).
    bool SetJob(uint32_t jobId, uint32_t command, const std::string& uuid = {});

private:
    explicit Printer(int timeoutMs) : conn_(timeoutMs) {}
    std::mutex mutex_;
    uint32_t id_ = 0;
    std::string name_;
    std::string deviceUri_;
    uint32_t type_ = 0;
    Connection conn_;
    cups_dest_s* dest_ = nullptr;
};

// ---- job streams ----
//
// cupsd aborts a job that is released while its document is still coming in, whereas a hold then is taken
// at once and kept once the document is complete. So, between these two calls of the job's stream, a
// release asked for through Printer::SetJob is only noted (and SetJob succeeds); JobStreamEnded makes it
// once the document is complete. A later hold cancels a noted release.
void JobStreamStarted(uint32_t jobId);
// The stream is over: `complete` when cupsd took the whole document. Makes a noted release on `conn`
// (false when that release was refused); true when there was nothing to do.
bool JobStreamEnded(Connection& conn, const std::string& queue, uint32_t jobId, bool complete);
// Whether cupsd has the whole document of a job whose stream got no readable answer at its end: the job is
// known, no longer coming in, and neither cancelled nor aborted. False when cupsd cannot be asked.
bool JobDocumentTaken(Connection& conn, const std::string& queue, uint32_t jobId);

// ---- change notifications ----

struct JobEvent {
    uint32_t jobId = 0;
    std::string uuid;                           // job-uuid, where the poller could learn it
    int state = 0;
    std::vector<std::string> reasons;
    std::string stateMessage;                   // job-state-message, else the event's text
    std::optional<int> impressionsCompleted;
    uint32_t Status() const { return JobStatusFromIpp(state, reasons); }
};

struct PrinterBatch {
    std::vector<JobEvent> jobs;                 // in event order; on refresh one per job
    std::optional<PrinterState> printer;        // set when the queue changed, or on refresh
    bool refresh = false;                       // events may have been lost: this is a full re-read
};

struct ServerBatch {
    std::vector<std::string> events;            // printer-added, printer-deleted, ...
    std::vector<std::string> printers;          // the queue of each event
    bool refresh = false;                       // events may have been lost
};

class NotificationPoller;

// A registration with the poller. Releasing it stops its callbacks and waits for its own running callback
// to finish (unless released on the poller thread, from inside a callback); it never waits for another
// watch's callback, and the poller holds none of its locks while a callback runs.
class Watch {
public:
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    struct State;   // defined by the poller

private:
    friend class NotificationPoller;
    Watch() = default;
    std::shared_ptr<State> state_;
};

using PrinterCallback = std::function<void(const PrinterBatch&)>;
using ServerCallback = std::function<void(const ServerBatch&)>;

class NotificationPoller {
public:
    static NotificationPoller& Instance();

    // Subscribes to the queue's state, configuration and job events. The subscription is created before
    // this returns when cupsd answers; otherwise the poller keeps trying and reports a refresh once it is
    // created. Callbacks run on the poller thread, one at a time, with no lock of the poller held: they
    // must be quick and must not wait for locks their owners hold while releasing a watch. Slow work
    // (requests to cupsd) and calls into other parts go to Post.
    std::unique_ptr<Watch> WatchPrinter(const std::string& name, PrinterCallback cb);
    // Subscribes to queues being added and deleted on the server.
    std::unique_ptr<Watch> WatchServer(ServerCallback cb);

    // Runs work on the poller's work thread, in the order posted, never on the poller thread; nothing
    // waits for it but the end of the process. Work that needs an object must hold it (a weak reference
    // it locks), since the object may be released meanwhile.
    void Post(std::function<void()> work);

    // Pace of the rounds when the server answers Get-Notifications without waiting for an event.
    void SetIntervalMs(int ms);
    ~NotificationPoller();

    struct Impl;

private:
    NotificationPoller();
    std::unique_ptr<Watch> Register(std::shared_ptr<Watch::State> st);
    friend class Watch;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Spooler
