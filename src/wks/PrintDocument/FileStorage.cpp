/*
 * Keeps received documents as numbered page files under a root folder of this process in the
 * session's runtime directory, and decodes those pages into bitmaps for printing. The constructor
 * makes the root and holds an flock on it for the store's life. CreateDocument adds one folder per
 * document, AddPage writes page files and queues them as pending, and GetNextPage hands them out
 * in order while it decodes the next page ahead on a shared task arena. Decode charges each page's
 * memory to a CPageBudget before reading, and it can wait, defer or stop through the document's
 * stop source. m_mutex guards the document map, and a per-document handOut mutex lets only one
 * hand-out of a document run at a time.
 */
#include "FileStorage.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tbb/task_arena.h>

#include <atomic>
#include <algorithm>
#include <cinttypes>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <new>
#include <stdexcept>

#include "IqxException.h"
#include "PrintHelper.h"
#include "QxLogger.h"
#include "platform/LastError.h"
#include "SanitizerSync.h"
#include "platform/PageDecodeProcess.h"
#include "platform/SessionInfo.h"

using iqxlib::CIqxException;
using iqxlib::GetLastError;

namespace {

constexpr const char* kModule = "FileStorage";
constexpr const char* kCompany = "Merrowind";
constexpr const char* kProgram = "docrelay";
// Held with flock by the store that owns the root, for as long as it lives.
constexpr const char* kLockFileName = ".docrelay.lock";
// Only used to log a warning when a document folder's full path is longer than this; the folder is
// still created.
constexpr size_t kMaxPath = 260;
// How far a document folder's time stamp may be pushed on by clashes before creation gives up.
constexpr int kMaxNameClashes = 1000;

// Shared by every store in the process and starts at 1, so the first id handed out is 1.
std::atomic<uint32_t> g_nextId{1};

using Clock = std::chrono::system_clock;

// "YYYY-MM-DD-HHMMSS.mmm" of the local time.
std::string TimeStamp(Clock::time_point when)
{
    // The time is split into whole seconds for localtime_r and a millisecond remainder for the
    // last field; for example 1234 ms since the epoch gives seconds 1 and the field ".234".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const time_t seconds = time_t(ms / 1000);
    struct tm local {};
    localtime_r(&seconds, &local);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2d-%.2d%.2d%.2d.%.3d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, int(ms % 1000));
    return buf;
}

// This is the start of every root folder name the constructor builds, up to the '[' before the
// process id, and the sweep matches other instances' roots on it.
std::string RootPrefix()
{
    return std::string(kCompany) + "-" + kProgram + "[";
}

// Takes the lock of a root folder; -1 (errno set) when it cannot be opened or another holder has it.
int LockRoot(const std::string& root, bool create)
{
    // The constructor passes create=true to make the lock file in its new folder. The sweep passes
    // false, so a folder without the file fails with ENOENT rather than EWOULDBLOCK, and the sweep
    // treats it as abandoned.
    const std::string path = root + "/" + kLockFileName;
    // With O_NOFOLLOW, a symlink in place of the lock file makes open fail instead of locking
    // whatever the link points at.
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
    const int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0)
        return -1;
    // With LOCK_NB, a lock held elsewhere fails at once with EWOULDBLOCK instead of blocking, and
    // the sweep uses that errno to recognise a running instance.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is saved across close so the caller sees flock's error and not one from close.
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// Loops over partial writes and retries on EINTR. A write that returns 0 is turned into EIO so the
// loop cannot spin without progress.
bool WriteAll(int fd, const uint8_t* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        length -= size_t(n);
    }
    return true;
}

// The exception a decode task ends with when its document was cancelled before the task ran.
class DecodeCanceled : public std::runtime_error {
public:
    // Stored in a decode task's promise, so whoever calls get() on its future receives it as an
    // exception; GetNextPage then fails that hand-out.
    DecodeCanceled() : std::runtime_error("Decoding task has been canceled") {}
};

// oneTBB is not built with ThreadSanitizer. It moves a task's function into a task object of its own,
// hands that object to a worker through its queues, and after the run gives the object's memory back
// to its pool, from which a later enqueue on any thread takes it again: all of it ordered inside the
// library, where the sanitizer sees nothing. The wrapper of a task's function tells the sanitizer at
// its own ends: the move into the task object publishes what it wrote, the run takes that over, and
// the end of the function's life is published to the next one built in the same memory.
using sanitizer_sync::Publish;
using sanitizer_sync::TakeOver;

template <class F>
class PoolTask {
public:
    explicit PoolTask(F f) : m_function(std::move(f)) {}
    PoolTask(PoolTask&& other) : m_function(std::move(other.m_function)) { Publish(&m_gate); }
    PoolTask(const PoolTask&) = delete;
    PoolTask& operator=(const PoolTask&) = delete;
    PoolTask& operator=(PoolTask&&) = delete;
    void operator()() const
    {
        TakeOver(&m_gate);
        m_function();
    }

private:
    // Built first and destroyed last, so its two marks enclose everything the function writes.
    struct Gate {
        Gate() { TakeOver(this); }
        ~Gate() { Publish(this); }
    };
    // Keep this member declared before m_function: members are constructed in declaration order
    // and destroyed in reverse, which is what puts the gate's marks around the function.
    Gate m_gate;
    F m_function;
};

// The process's pool for page decoding.
tbb::task_arena& DecodeArena()
{
    // A function-local static made on first use with default settings, so every store in the
    // process enqueues decodes on the same arena.
    static tbb::task_arena arena;
    return arena;
}

// Used both when a reservation is refused because the need exceeds the budget's limit and when a
// decoded bitmap turns out larger than that limit.
void LogTooLarge(uint64_t bytes, uint64_t limit)
{
    IQxLogger::Printf(g_pQxLogger, 0,
                      "CFileStorage::DecodeDocumentPage: (618)Page needs %" PRIu64
                      " bytes of pixel memory, more than all decoded pages may take together (%" PRIu64 ")",
                      bytes, limit);
}

// A decoded page's pixels and the page memory they are charged to: both go with the bitmap.
struct PagePixels {
    // Members are destroyed in reverse order, so pixels, declared last, are freed before memory
    // returns its reservation; keep memory declared first.
    PagePixels(CPageBudget::Reservation m, std::shared_ptr<void> p) : memory(std::move(m)), pixels(std::move(p)) {}
    CPageBudget::Reservation memory;   // given back after the pixels are freed
    std::shared_ptr<void> pixels;
};

// `line` is only a tag printed in parentheses ahead of the message, and hr is shown through
// HResultText.
void LogDecodeFailure(int line, const char* what, uint32_t hr)
{
    IQxLogger::Printf(g_pQxLogger, 0, "CFileStorage::DecodeDocumentPage: (%d)%s: %s", line, what,
                      PrintHelper::HResultText(hr).c_str());
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Construction and destruction

std::string CFileStorage::GetTempPath()
{
    // Returns an empty string when there is no runtime directory. If RuntimeDir left errno at 0,
    // it sets EACCES so a failure always leaves a nonzero error for the caller to report.
    std::optional<std::string> dir = platform::SessionInfo::RuntimeDir();
    if (!dir) {
        if (errno == 0)
            errno = EACCES;
        return {};
    }
    std::string path = *dir;
    // Trailing slashes are trimmed, but a lone "/" is kept, so joining with "/" later gives no
    // doubled separator; "/tmp/x//" becomes "/tmp/x".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

CFileStorage::CFileStorage(uint64_t pageMemory) : m_budget(CPageBudget::Create(pageMemory))
{
    IQxLogger::Printf(g_pQxLogger, 3, "CFileStorage::CFileStorage: (39)constructor start...");
    // errno is cleared first so GetTempPath can tell whether RuntimeDir itself set an error.
    errno = 0;
    const std::string temp = GetTempPath();
    if (temp.empty())
        throw CIqxException(uint32_t(GetLastError()), kModule, 42);

    const auto now = Clock::now();
    const std::string stamp = TimeStamp(now);
    char buf[4096 + 64];
    std::snprintf(buf, sizeof buf, "%s/%s-%s[%d]-%s", temp.c_str(), kCompany, kProgram, int(::getpid()),
                  stamp.c_str());
    const std::string root = buf;
    IQxLogger::Printf(g_pQxLogger, 2, "CFileStorage::CFileStorage: (50)Attempting to create root directory: \"%s\"",
                      root.c_str());
    // The root is made and locked under a name the sweep of another instance does not look at, and
    // only then given its own name, so no sweep ever sees it unlocked. The name must be new: an
    // existing folder of that name is not ours to take over.
    const std::string staging = temp + "/.creating-" + std::to_string(::getpid()) + "-" + stamp;
    // mkdir fails with EEXIST when a staging folder of that name is already there, and the
    // constructor then throws rather than reuse it.
    if (::mkdir(staging.c_str(), 0700) != 0)
        throw CIqxException(uint32_t(GetLastError()), kModule, 54);
    // The lock file is created inside the staging folder, so the lock is already held when the
    // folder takes its final name.
    const int lock = LockRoot(staging, true);
    // RENAME_NOREPLACE makes the rename fail with EEXIST if the root name already exists. On
    // either failure errno is saved before close, and the staging folder is removed before the
    // throw.
    if (lock < 0 || ::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, root.c_str(), RENAME_NOREPLACE) != 0) {
        const int e = errno;
        if (lock >= 0)
            ::close(lock);
        std::error_code ec;
        std::filesystem::remove_all(staging, ec);
        throw CIqxException(uint32_t(e), kModule, 54);
    }
    // The root keeps its lock through m_rootLock for as long as the store lives; the sweep of
    // another instance skips this root while it is held.
    m_rootLock.reset(lock);
    m_rootPath = root;
    IQxLogger::Printf(g_pQxLogger, 3, "CFileStorage::CFileStorage: (56)constructor end.");
}

CFileStorage::~CFileStorage()
{
    IQxLogger::Printf(g_pQxLogger, 3, "CFileStorage::~CFileStorage: (61)[~] destructor start...");
    // Decodes still queued or running read files under the root: let them end before it goes.
    std::vector<std::shared_future<DecodedPage>> running;
    {
        // Every document's stop is requested first, so queued tasks end at once with
        // DecodeCanceled and running reads stop at their next check. Only started pages have a
        // task to wait for, and the waiting happens after m_mutex is released.
        std::lock_guard lock(m_mutex);
        for (auto& [id, doc] : m_documents) {
            doc.cancel.request_stop();
            for (const STORAGE_PAGE& p : doc.pending)
                if (p.started && p.task.valid())
                    running.push_back(p.task);
        }
    }
    for (auto& t : running)
        t.wait();
    ImageDecoder::EndWaitingHelpers();
    // The root equals m_rootPath here, so DeleteDirectory also clears m_documents before it
    // removes the folder tree.
    if (!m_rootPath.empty())
        DeleteDirectory(m_rootPath.c_str());
    // The sweep runs on its own thread and uses this object (m_rootPath, DeleteDirectory), so it
    // must finish before the store goes.
    if (m_cleanup.valid()) {
        IQxLogger::Printf(g_pQxLogger, 2,
                          "CFileStorage::~CFileStorage: (67)Start waiting for 'Delete temp directories' task to completed...");
        m_cleanup.wait();
    }
    IQxLogger::Printf(g_pQxLogger, 3, "CFileStorage::~CFileStorage: (70)[~] destructor end.");
}

uint32_t CFileStorage::GetNextId()
{
    // fetch_add returns the value from before the increment. After 0xFFFFFFFF has been handed out,
    // the counter wraps to 0 and later ids start again from 0.
    const uint32_t id = g_nextId.fetch_add(1);
    if (id == 0xFFFFFFFFu)
        IQxLogger::Printf(g_pQxLogger, 1, "CFileStorage::GetNextId: (125)Unique identifier counter overflow occurred");
    return id;
}

std::string CFileStorage::PagePath(const STORAGE_DOCUMENT& doc, const std::string& fileName) const
{
    return m_rootPath + "/" + doc.folderName + "/" + fileName;
}

// ---------------------------------------------------------------------------------------------------------
// Documents and pages

bool CFileStorage::CreateDocument(const char* name, uint32_t& id, PageEventPtr& pageEvent,
                                  const std::shared_ptr<EVENT_ENDDOC>& endDoc, uint32_t copies)
{
    if (m_rootPath.empty()) {
        IQxLogger::Printf(g_pQxLogger, 0, "CFileStorage::CreateDocument: (144)Root directory does not exist");
        return false;
    }
    // A non-empty name becomes "_name" after the time stamp, for example "<stamp>_report"; a null
    // or empty name adds nothing.
    const std::string suffix = (name != nullptr && name[0] != '\0') ? std::string("_") + name : std::string();
    // A name is a part of one folder name: a separator would place the folder elsewhere.
    if (copies == 0 || !endDoc || suffix.find('/') != std::string::npos) {
        IQxLogger::Printf(g_pQxLogger, 0, "CFileStorage::CreateDocument: (149)Invalid parameter. Copies: %d",
                          int(copies));
        return false;
    }

    // Two documents of one millisecond would share a folder and overwrite each other's pages: the
    // folder is created exclusively, and a clash moves the time stamp on by a millisecond.
    auto when = Clock::now();
    std::string folderName;
    std::string fullPath;
    bool parentsMade = false;
    // Each EEXIST moves the stamp on by 1 ms and tries again. A single ENOENT recreates the root
    // path and retries with the same stamp, and parentsMade allows that only once. Any other error
    // fails the call.
    for (int clashes = 0;;) {
        folderName = TimeStamp(when) + suffix;
        fullPath = m_rootPath + "/" + folderName;
        // The length warning is logged only on the first attempt, not once for every clash.
        if (fullPath.size() > kMaxPath && clashes == 0)
            IQxLogger::Printf(g_pQxLogger, 1,
                              "CFileStorage::CreateDocument: (164)Directory name is limited to MAX_PATH characters: Length = %d, %s",
                              int(fullPath.size()), fullPath.c_str());
        IQxLogger::Printf(g_pQxLogger, 3,
                          "CFileStorage::CreateDocument: (166)Attempting to create document directory: \"%s\"",
                          fullPath.c_str());
        if (::mkdir(fullPath.c_str(), 0700) == 0)
            break;
        const int err = errno;
        // The pre-increment allows 1000 retries: the 1001st EEXIST falls through to the failure
        // log and returns false.
        if (err == EEXIST && ++clashes <= kMaxNameClashes) {
            when += std::chrono::milliseconds(1);
            continue;
        }
        if (err == ENOENT && !parentsMade) {
            IQxLogger::Printf(g_pQxLogger, 0,
                              "CFileStorage::CreateDocument: (173)One or more intermediate directories do not exist (GLE = ERROR_PATH_NOT_FOUND) \"%s\". Attempt to recreate directory...",
                              fullPath.c_str());
            std::error_code ec;
            std::filesystem::create_directories(m_rootPath, ec);
            if (ec) {
                IQxLogger::Printf(g_pQxLogger, 0,
                                  "CFileStorage::CreateDocument: (179)SHCreateDirectory() failed: unable to create document directory: %s. GLE=%d",
                                  fullPath.c_str(), ec.value());
                return false;
            }
            parentsMade = true;
            continue;
        }
        IQxLogger::Printf(g_pQxLogger, 0, "CFileStorage::CreateDocument: (185)Unable to create document directory: %s. GLE=%d",
                          fullPath.c_str(), err);
        return false;
    }

    try {
        id = GetNextId();
        STORAGE_DOCUMENT doc;
        doc.folderName = folderName;
        // Create(false, false) makes an auto-reset event that starts unsignalled. AddPage sets it
        // for each page, and GetNextPage resets it when nothing is pending.
        doc.pageEvent = std::make_shared<iqxlib::Event>();
        if (!doc.pageEvent->Create(false, false))
            throw CIqxException(kModule, 199);
        doc.copies = copies;
        doc.endDoc = endDoc;
        pageEvent = doc.pageEvent;
        std::lock_guard lock(m_mutex);
        // insert_or_assign replaces any entry already held under the same id.
        m_documents.insert_or_assign(id, std::move(doc));
        IQxLogger::Printf(g_pQxLogger, 2, "CFileStorage::CreateDocument: (208)Document <Id: %d> directory created: %s",
                          int(id), fullPath.c_str());
        return true;
    } catch (const CIqxException& e) {
        IQxLogger::Printf(g_pQxLogger, 0, "CFileStorage::CreateDocument: Exception => Error (%d), Module: \"%s\" (%d). %s",
                          int(e.Error()), e.Module().c_str(), int(e.Line()), e.Text().c_str());
    } catch (const std::exception& e) {
        IQxLogger::Printf(g_pQxLogger, 0, "CFileStorage::CreateDocument: Exception => Descr: \"%s\"", e.what());
    }
    return false;
}

bool CFileStorage::AddPage(uint32_t id, const void* data, uint32_t length)
{
    IQxLogger::Printf(g_pQxLogger, 3, "CFileStorage::AddPage: (293)Attempting to add page to document: Id = %d", int(id));
    if (data == nullptr || length == 0) {
        IQxLogger::Printf(g_pQxLogger, 0, "CFileStorage::AddPage: (299)Invalid parameter: buffer: 0x%016" PRIXPTR
                          ", Data length: %d byte(s)", uintptr_t(data), int(length));
        return false;
    }
    // The whole write runs under m_mutex, so page numbers and file names follow the order of the
    // AddPage calls for a document.
    std::lock_guard lock(m_mutex);
    auto it = m_documents.find(id);
    if (it == m_documents.end()) {
        IQxLogger::Printf(g_pQxLogger, 0, "CFileStorage::AddPage: (346)Document not found in the list: Id = %d", int(id));
        return false;
    }
    STORAGE_DOCUMENT& doc = it->second;
    char fileName[16];
    // The page number is zero-padded to three digits: page 1 gives "001.dat", page 42 gives
    // "042.dat", and page 1000 gives "1000.dat", wider than three.
    std::snprintf(fileName, sizeof fileName, "%03u", doc.pagesAdded + 1);
    const std::string file = std::string(fileName) + ".dat";
    const std::string path = PagePath(doc, file);

    // O_TRUNC overwrites a leftover file of the same name, and O_NOFOLLOW refuses a symlink in its
    // place.
    unique_fd fd(::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        IQxLogger::Printf(g_pQxLogger, 0, "CFileStorage::AddPage: (318)Unable to create file: \"%s\", GLE=%d", path.c_str(),
                          GetLastError());
        return false;
    }
    if (!WriteAll(fd.get(), static_cast<const uint8_t*>(data), length)) {
        IQxLogger::Printf(g_pQxLogger, 0, "CFileStorage::AddPage: (325)writing to file failed: DataSize = %d, \"%s\", GLE=%d",
                          int(length), path.c_str(), GetLastError());
        return false;
    }
    // release() hands the descriptor over so unique_fd does not close it a second time, and an
    // error from close fails the page just as a write error does.
    if (::close(fd.release()) != 0) {
        IQxLogger::Printf(g_pQxLogger, 0, "CFileStorage::AddPage: (325)writing to file failed: DataSize = %d, \"%s\", GLE=%d",
                          int(length), path.c_str(), GetLastError());
        return false;
    }

    // pagesAdded grows only after a successful write, so a failed page's number is used again by
    // the next AddPage.
    ++doc.pagesAdded;
    STORAGE_PAGE page;
    page.fileName = file;
    page.pageNumber = doc.pagesAdded;
    doc.pending.push_back(std::move(page));
    // pageList is kept only when copies > 1. GetNextPage rebuilds pending from it for each extra
    // copy pass.
    if (doc.copies > 1)
        doc.pageList.push_back(file);
    IQxLogger::Printf(g_pQxLogger, 2, "CFileStorage::AddPage: (338)Page added to document: <Id: %d> %s. PageNumber: %d, FileName: %s",
                      int(id), doc.folderName.c_str(), int(doc.pagesAdded), file.c_str());
    // The event is set only after the page is queued, so a waiter woken by it finds the page in
    // pending.
    doc.pageEvent->Set();
    return true;
}

std::shared_future<DecodedPage> CFileStorage::StartDecode(uint32_t docId, const STORAGE_PAGE& page,
                                                          const std::string& path, std::stop_token token,
                                                          uint64_t pageBound)
{
    // The result is a shared_future so that both GetNextPage and the waits in DeleteDocument and
    // the destructor can reach one task. The lambda captures docId, path, token, pageBound and its
    // own copy of m_budget by value, because it may run after this call has returned.
    auto promise = std::make_shared<std::promise<DecodedPage>>();
    std::shared_future<DecodedPage> future = promise->get_future().share();
    DecodeArena().enqueue(PoolTask([promise, docId, pageNumber = page.pageNumber, path, token, budget = m_budget, pageBound] {
        // A task whose document was dropped before it ran does no work; its waiter learns why.
        if (token.stop_requested()) {
            promise->set_exception(std::make_exception_ptr(DecodeCanceled()));
            return;
        }
        // mayWait is false: a decode ahead never blocks for page memory and reports deferred
        // instead. Decode catches exceptions itself and reports failure as an empty page.
        promise->set_value(Decode(docId, pageNumber, path, token, budget.get(), false, pageBound));
    }));
    return future;
}

uint32_t CFileStorage::GetNextPage(uint32_t id, PageBitmapPtr& page, uint64_t pageBound)
{
    IQxLogger::Printf(g_pQxLogger, 3, "CFileStorage::GetNextPage: (361)Attempting to get page from document: Id = %d", int(id));
    auto notFound = [id] {
        IQxLogger::Printf(g_pQxLogger, 0, "CFileStorage::GetNextPage: (455)Document not found in the list: Id = %d", int(id));
        // Every path that finds the document missing returns E_FAIL; S_FALSE is kept for a
        // document with no page ready.
        return E_FAIL;
    };
    // One hand-out of a document at a time keeps its pages in order. The store itself stays unlocked
    // while a page decodes or waits for page memory: that memory comes back when other documents'
    // pages, decoded ahead, are handed out and printed, and those hand-outs must not wait for this one.
    std::shared_ptr<std::mutex> turn;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_documents.find(id);
        if (it == m_documents.end())
            return notFound();
        // The shared_ptr is copied so the mutex outlives the entry if DeleteDocument erases it
        // while this call waits on or holds the turn.
        turn = it->second.handOut;
    }
    std::lock_guard turnLock(*turn);
    bool handedOut = false;
    try {
        STORAGE_PAGE front;
        std::string path;
        std::stop_token token;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_documents.find(id);
            // The second lookup also compares handOut: an entry erased and then inserted again
            // under the same id has a different mutex and counts as not found.
            if (it == m_documents.end() || it->second.handOut != turn)
                return notFound();
            STORAGE_DOCUMENT& doc = it->second;
            // The bound is stored on the document so the decode ahead started at the end of this
            // call uses the latest value.
            doc.pageBound = pageBound;
            if (doc.pending.empty()) {
                bool newPass = false;
                {
                    std::lock_guard endLock(doc.endDoc->mutex);
                    // A pass with nothing in the page list could hand nothing out: it is not started.
                    newPass = doc.copies - doc.extraCopies > 1 && doc.endDoc->TotalPages.has_value() &&
                              doc.handedOutInPass == *doc.endDoc->TotalPages && !doc.pageList.empty();
                }
                if (!newPass) {
                    IQxLogger::Printf(g_pQxLogger, 3, "CFileStorage::GetNextPage: (386)Document contains no pages. Id: %d, DocName: %s",
                                      int(id), doc.folderName.c_str());
                    // The page event is reset so the caller waits for AddPage's next Set or the
                    // end of the document before it asks again.
                    doc.pageEvent->Reset();
                    return S_FALSE;
                }
                // A new pass numbers its pages from 1 in pageList order; no page in it has a task
                // started yet.
                uint32_t number = 0;
                for (const std::string& file : doc.pageList) {
                    STORAGE_PAGE p;
                    p.fileName = file;
                    p.pageNumber = ++number;
                    doc.pending.push_back(std::move(p));
                }
                doc.handedOutInPass = 0;
                ++doc.extraCopies;
                IQxLogger::Printf(g_pQxLogger, 2, "CFileStorage::GetNextPage: (382)Document copy<%d>. Id: %d, DocName: %s",
                                  int(doc.extraCopies), int(id), doc.folderName.c_str());
            }
            // The page is taken off pending under m_mutex, and the decode below runs with only the
            // turn held, so AddPage and other documents' hand-outs go on meanwhile.
            front = std::move(doc.pending.front());
            doc.pending.pop_front();
            path = PagePath(doc, front.fileName);
            token = doc.cancel.get_token();
        }

        PageBitmapPtr result;
        if (!front.started) {
            // A page that was never decoded ahead is decoded here with mayWait true, so this call
            // may block until page memory is free or the document is cancelled.
            result = Decode(id, front.pageNumber, path, token, m_budget.get(), true, pageBound).page;
        } else {
            IQxLogger::Printf(g_pQxLogger, 3,
                              "CFileStorage::GetNextPage: (399)Start waiting for decoding task to complete: DocId = %d, Page = %d, File: %s ...",
                              int(id), int(front.pageNumber), path.c_str());
            // get() rethrows DecodeCanceled; the catch below logs it, and the call returns E_FAIL
            // because nothing was handed out.
            DecodedPage ahead = front.task.get();   // rethrows a cancellation
            // Decoding ahead does not wait for page memory; when there was none, the page is decoded now.
            result = ahead.deferred ? Decode(id, front.pageNumber, path, token, m_budget.get(), true, pageBound).page
                                    : std::move(ahead.page);
        }

        std::lock_guard lock(m_mutex);
        auto it = m_documents.find(id);
        if (it == m_documents.end() || it->second.handOut != turn)
            return notFound();   // dropped while its page decoded
        STORAGE_DOCUMENT& doc = it->second;
        // A page that fails to decode has already left pending, so it is not tried again, and
        // handedOutInPass does not count it.
        if (!result) {
            IQxLogger::Printf(g_pQxLogger, 0,
                              "CFileStorage::GetNextPage: (412)Document <Id = %d>: Unable to decode page <N = %d> for printing. Page: %s",
                              int(id), int(front.pageNumber), path.c_str());
            return E_FAIL;
        }
        ++doc.handedOutInPass;
        IQxLogger::Printf(g_pQxLogger, 2, "CFileStorage::GetNextPage: (428)Document <Id = %d>: page <N = %d> [%s] decoded for printing",
                          int(id), int(front.pageNumber), front.fileName.c_str());
        page = std::move(result);
        handedOut = true;

        // At most one page is decoded ahead, and only after a successful hand-out; it uses the
        // document's current token and bound.
        if (!doc.pending.empty()) {
            STORAGE_PAGE& next = doc.pending.front();
            const std::string nextPath = PagePath(doc, next.fileName);
            IQxLogger::Printf(g_pQxLogger, 3,
                              "CFileStorage::GetNextPage: (438)Attempt start task to decode the next page: DocId = %d, Page = %d, File: %s ...",
                              int(id), int(next.pageNumber), nextPath.c_str());
            next.task = StartDecode(id, next, nextPath, doc.cancel.get_token(), doc.pageBound);
            next.started = true;
        }
        return S_OK;
    } catch (const std::exception& e) {
        IQxLogger::Printf(g_pQxLogger, 0, "CFileStorage::GetNextPage: (461)Exception => Descr: \"%s\". GLE=%d", e.what(),
                          GetLastError());
    }
    // handedOut covers an exception thrown after the page reached the caller, such as from
    // StartDecode: the caller holds the page, so the result is still S_OK.
    return handedOut ? S_OK : E_FAIL;
}

void CFileStorage::CancelDecodes(uint32_t id)
{
    // The entry stays in the map; its queued and running decodes stop, and later hand-outs of its
    // pages end as cancelled.
    std::lock_guard lock(m_mutex);
    if (auto it = m_documents.find(id); it != m_documents.end())
        it->second.cancel.request_stop();
}

bool CFileStorage::DeleteDocument(uint32_t id)
{
    IQxLogger::Printf(g_pQxLogger, 3, "CFileStorage::DeleteDocument: (230)Attempting to delete document: Id = %d ...", int(id));
    STORAGE_DOCUMENT doc;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_documents.find(id);
        if (it == m_documents.end()) {
            IQxLogger::Printf(g_pQxLogger, 0, "CFileStorage::DeleteDocument: (249)Document not found in the list: Id = %d", int(id));
            return false;
        }
        // The entry is moved out and erased under the lock, so a concurrent GetNextPage finds the
        // id missing on its next lookup and returns E_FAIL.
        doc = std::move(it->second);
        m_documents.erase(it);
    }
    // Also a page being handed out right now may be decoding or waiting for page memory: it stops.
    doc.cancel.request_stop();
    // The helper that decoded its pages decodes no other document's.
    ImageDecoder::EndDocumentHelpers(uint64_t(id) + 1);
    if (!doc.pending.empty()) {
        IQxLogger::Printf(g_pQxLogger, 1, "CFileStorage::DeleteDocument: (238)Document<Id: %d> contains unprinted pages. Page count: %d",
                          int(id), int(doc.pending.size()));
        IQxLogger::Printf(g_pQxLogger, 3, "CFileStorage::DeleteDocument: (256)Start releasing unprinted pages of document <Id = %d>...",
                          int(id));
        // Each started decode is waited for before the folder is removed, because it may still be
        // reading its page file from that folder. Its result or exception is discarded.
        for (STORAGE_PAGE& p : doc.pending) {
            if (!p.started || !p.task.valid())
                continue;
            try {
                p.task.get();
            } catch (...) {
                // A cancelled or failed decode of a dropped page has nothing left to report.
            }
            p.task = {};
        }
    }
    // With an empty folder name the path would be the root itself, and removing it would take
    // every other document's folder with it.
    if (doc.folderName.empty()) {
        IQxLogger::Printf(g_pQxLogger, 0, "CFileStorage::DeleteDocument: (276)Document <Id: %d> folder name is empty", int(id));
        return false;
    }
    const std::string path = m_rootPath + "/" + doc.folderName;
    return DeleteDirectory(path.c_str());
}

bool CFileStorage::DeleteDirectory(const char* path)
{
    if (path == nullptr) {
        IQxLogger::Printf(g_pQxLogger, 0, "CFileStorage::DeleteDirectory: (77)Invalid parameter: directory name");
        return false;
    }
    if (path[0] == '\0') {
        IQxLogger::Printf(g_pQxLogger, 0, "CFileStorage::DeleteDirectory: (83)Parameter directory name not set");
        return false;
    }
    // When the root itself is deleted, the map is cleared first, so no entry is left pointing into
    // the removed tree.
    if (m_rootPath == path) {
        std::lock_guard lock(m_mutex);
        m_documents.clear();
    }
    IQxLogger::Printf(g_pQxLogger, 3, "CFileStorage::DeleteDirectory: (93)Attempting to delete directory %s", path);
    std::error_code ec;
    // symlink_status does not follow links. A missing path is turned into an error, so deleting
    // something that is not there returns false.
    const auto status = std::filesystem::symlink_status(path, ec);
    if (!ec && status.type() == std::filesystem::file_type::not_found)
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (!ec)
        std::filesystem::remove_all(path, ec);   // a symlink is removed, never followed
    if (ec) {
        IQxLogger::Printf(g_pQxLogger, 0, "CFileStorage::DeleteDirectory: (114)Error deleting directory %s. ErrorCode = 0x%x (%d)", path,
                          unsigned(ec.value()), ec.value());
        return false;
    }
    IQxLogger::Printf(g_pQxLogger, 3, "CFileStorage::DeleteDirectory: (116)Directory deleted: %s", path);
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Start-up sweep

bool CFileStorage::RunTempCleanup()
{
    IQxLogger::Printf(g_pQxLogger, 3, "CFileStorage::RunTempCleanup: (551)begin...");
    bool res = false;
    errno = 0;
    const std::string temp = GetTempPath();
    if (temp.empty()) {
        IQxLogger::Printf(g_pQxLogger, 0,
                          "CFileStorage::RunTempCleanup: (571)Unable to get user temp directory: GetTempPath() failed. GLE = %d",
                          GetLastError());
    } else {
        try {
            IQxLogger::Printf(g_pQxLogger, 3, "CFileStorage::RunTempCleanup: (560)Attempting to run task: 'Delete temp directories'...");
            // An earlier sweep is waited for first, so m_cleanup never drops a running task.
            // std::async can throw when no thread can be started, and the catch reports that. The
            // result only says whether the sweep was started.
            if (m_cleanup.valid())
                m_cleanup.wait();
            m_cleanup = std::async(std::launch::async, [this, temp] { DeleteTempDirectories(temp); });
            res = true;
        } catch (const std::exception& e) {
            IQxLogger::Printf(g_pQxLogger, 0, "CFileStorage::RunTempCleanup: (566)Exception => Descr: \"%s\"", e.what());
        }
    }
    IQxLogger::Printf(g_pQxLogger, 3, "CFileStorage::RunTempCleanup: (574)End. res = %d", int(res));
    return res;
}

void CFileStorage::DeleteTempDirectories(const std::string& tempFolder)
{
    if (tempFolder.empty()) {
        IQxLogger::Printf(g_pQxLogger, 0, "CFileStorage::DeleteTempDirectories: (476)Invalid parameter");
        return;
    }
    const std::string prefix = RootPrefix();
    // The pattern is only used in the log line; matching below is a plain prefix comparison of
    // each name.
    const std::string pattern = tempFolder + "/" + prefix + "*";
    IQxLogger::Printf(g_pQxLogger, 3,
                      "CFileStorage::DeleteTempDirectories: (481)begin... Searche a directory with a name that matches: %s ",
                      pattern.c_str());

    // Names are compared as text: '[' must not be read as a pattern.
    std::vector<std::string> found;
    bool res = false;
    bool any = false;
    std::error_code ec;
    std::filesystem::directory_iterator it(tempFolder, ec);
    if (ec) {
        IQxLogger::Printf(g_pQxLogger, 0, "CFileStorage::DeleteTempDirectories: (499)FindFirstFile() failed. GLE = %d", ec.value());
    } else {
        // increment(ec) turns the iterator into the end iterator on an error, so the loop stops
        // and the ec check after it reports the failure.
        for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.compare(0, prefix.size(), prefix) != 0)
                continue;
            // any counts every name with the prefix, including ones skipped below, and only
            // chooses which log line is written at the end.
            any = true;
            std::error_code sec;
            // is_directory follows links, so symlinks are checked separately and skipped; only
            // real directories are deleted.
            if (!it->is_directory(sec) || it->is_symlink(sec))
                continue;
            const std::string path = tempFolder + "/" + name;
            // This store's own root is skipped by name, case-insensitively.
            if (strcasecmp(path.c_str(), m_rootPath.c_str()) == 0)
                continue;
            // The root of a running instance stays locked by it.
            const int lock = LockRoot(path, false);
            // Only EWOULDBLOCK keeps a folder. A lock that succeeds is released at once, and any
            // other failure, such as a missing lock file, marks the folder as abandoned.
            if (lock < 0 && errno == EWOULDBLOCK) {
                IQxLogger::Printf(g_pQxLogger, 2,
                                  "CFileStorage::DeleteTempDirectories: (533)Directory in use by a running instance: %s",
                                  name.c_str());
                continue;
            }
            if (lock >= 0)
                ::close(lock);
            IQxLogger::Printf(g_pQxLogger, 2, "CFileStorage::DeleteTempDirectories: (529)Found old temp directory: %s", name.c_str());
            found.push_back(path);
        }
        if (ec) {
            IQxLogger::Printf(g_pQxLogger, 0, "CFileStorage::DeleteTempDirectories: (516)FindNextFile() failed. GLE = %d", ec.value());
        } else {
            IQxLogger::Printf(g_pQxLogger, 2, any ? "CFileStorage::DeleteTempDirectories: (511)No more matching files can be found"
                                                  : "CFileStorage::DeleteTempDirectories: (494)No matching files can be found");
            res = true;
        }
    }
    // Deletion waits until the scan is over, so the directory is not changed while it is being
    // iterated.
    for (const std::string& path : found)
        DeleteDirectory(path.c_str());
    IQxLogger::Printf(g_pQxLogger, 3, "CFileStorage::DeleteTempDirectories: (542)End. res = %d", int(res));
}

// ---------------------------------------------------------------------------------------------------------
// Page decoding

PageBitmapPtr CFileStorage::DecodeDocumentPage(uint32_t docId, uint32_t pageNumber, std::string path,
                                               std::stop_token token)
{
    // This overload passes no budget: nothing is reserved, and only the reader's own
    // kMaxPageCharge bound applies.
    return Decode(docId, pageNumber, std::move(path), std::move(token), nullptr, true, ImageDecoder::kMaxPageCharge).page;
}

PageBitmapPtr CFileStorage::DecodeDocumentPage(uint32_t docId, uint32_t pageNumber, std::string path,
                                               std::stop_token token, CPageBudget& budget, uint64_t pageBound)
{
    return Decode(docId, pageNumber, std::move(path), std::move(token), &budget, true, pageBound).page;
}

DecodedPage CFileStorage::Decode(uint32_t docId, uint32_t pageNumber, std::string path, std::stop_token token,
                                 CPageBudget* budget, bool mayWait, uint64_t pageBound)
{
    const char* shownPath = path.empty() ? "invalid parameter" : path.c_str();
    IQxLogger::Printf(g_pQxLogger, 3, "CFileStorage::DecodeDocumentPage: (609)[DocId: %d, PageNum: %d, File: %s] begin...",
                      int(docId), int(pageNumber), shownPath);
    PageBitmapPtr result;
    bool good = false;
    bool canceled = false;
    bool deferred = false;
    try {
        // The steps run inside do/while(false), and each failure leaves with break. good is set
        // only at the end, after a bitmap has been built.
        do {
            if (token.stop_requested()) {
                IQxLogger::Printf(g_pQxLogger, 1, "CFileStorage::DecodeDocumentPage: (626)Decoding task has been canceled.");
                canceled = true;
                break;
            }
            // The reader gets the document's key id + 1 and a callback that polls the stop token,
            // so a cancellation can end its work early.
            ImageDecoder::IsolatedPageReader reader(path, pageBound, uint64_t(docId) + 1, [&] { return token.stop_requested(); });
            uint32_t hr = reader.Open();
            if (hr != ImageDecoder::S_OK) {
                LogDecodeFailure(643, "Unable to create instance <IWICBitmapDecoder>", hr);
                break;
            }
            uint32_t frames = 0;
            if ((hr = reader.FrameCount(frames)) != ImageDecoder::S_OK) {
                LogDecodeFailure(649, "Unable to get frame count", hr);
                break;
            }
            if (frames == 0) {
                IQxLogger::Printf(g_pQxLogger, 0, "CFileStorage::DecodeDocumentPage: (654)Image no frames");
                break;
            }
            uint32_t bpp = 0;
            std::string formatName;
            if ((hr = reader.PixelFormat(bpp, formatName)) != ImageDecoder::S_OK) {
                LogDecodeFailure(685, "Unable to get pixel format", hr);
                break;
            }
            IQxLogger::Printf(g_pQxLogger, 3, "CFileStorage::DecodeDocumentPage: (712)Original page image: bpp = %d, PixelFormat: %s",
                              int(bpp), formatName.c_str());

            // A page whose decode would take more than any page may on its printer is refused before the
            // decoder takes anything: it is too large for that printer, not a damaged image.
            const uint64_t announced = reader.DecodeBytes();
            IQxLogger::Printf(g_pQxLogger, 3, "CFileStorage::DecodeDocumentPage: (713)Page charge: %" PRIu64 " bytes, at most %" PRIu64 " on its printer",
                              announced, pageBound);
            // A page whose announced cost is over pageBound is refused for this printer. An
            // announced value of 0 means the header gave no size and is handled below.
            if (announced > pageBound) {
                IQxLogger::Printf(g_pQxLogger, 0,
                                  "CFileStorage::DecodeDocumentPage: (672)Page too large for its printer: decoding it takes %" PRIu64
                                  " bytes, a page may take %" PRIu64,
                                  announced, pageBound);
                break;
            }
            // What decoding the page takes is reserved before the reader takes any; a header that tells no
            // size is charged at the largest page (and its bitmap at its real size once decoded).
            CPageBudget::Reservation memory;
            if (budget != nullptr) {
                // With no announced size the page is charged as large as allowed: announced 0,
                // pageBound 64 MiB and a limit of 256 MiB give a need of 64 MiB.
                const uint64_t need = announced != 0 ? announced : std::min(pageBound, budget->Limit());
                // Beyond the reader's own bound the read below fails before taking memory.
                if (need <= pageBound) {
                    // TryReserve does not block. Only when it returns Busy and mayWait is set does
                    // Reserve wait, until memory is free or the token stops.
                    CPageBudget::Result r = budget->TryReserve(need, memory);
                    if (r == CPageBudget::Result::Busy && mayWait) {
                        IQxLogger::Printf(g_pQxLogger, 2,
                                          "CFileStorage::DecodeDocumentPage: (617)Waiting for page memory: %" PRIu64
                                          " bytes needed, %" PRIu64 " of %" PRIu64 " in use",
                                          need, budget->InUse(), budget->Limit());
                        r = budget->Reserve(need, token, memory);
                    }
                    if (r == CPageBudget::Result::TooLarge) {
                        LogTooLarge(need, budget->Limit());
                        break;
                    }
                    if (r == CPageBudget::Result::Canceled) {
                        IQxLogger::Printf(g_pQxLogger, 1, "CFileStorage::DecodeDocumentPage: (626)Decoding task has been canceled.");
                        canceled = true;
                        break;
                    }
                    // Still Busy means a decode ahead found no free memory. It returns deferred
                    // with no page, and GetNextPage decodes the page again with waiting allowed.
                    if (r == CPageBudget::Result::Busy) {
                        IQxLogger::Printf(g_pQxLogger, 2,
                                          "CFileStorage::DecodeDocumentPage: (619)No page memory free to decode ahead (%" PRIu64
                                          " bytes needed): the page is decoded when it is asked for",
                                          need);
                        deferred = true;
                        break;
                    }
                }
            }

            ImageDecoder::Frame frame;
            hr = reader.Read(frame, [&] { return token.stop_requested(); });
            IQxLogger::Printf(g_pQxLogger, 3, "CFileStorage::DecodeDocumentPage: (815)Decoder helper's peak: %" PRIu64 " KiB",
                              reader.HelperPeakKiB());
            // Decoding and copying are one step here: a cancellation during it drops the pixels.
            if (hr == ImageDecoder::E_ABORT || (hr == ImageDecoder::S_OK && token.stop_requested())) {
                IQxLogger::Printf(g_pQxLogger, 1, "CFileStorage::DecodeDocumentPage: (820)Decoding task has been canceled.");
                canceled = true;
                break;
            }
            if (hr == ImageDecoder::WINCODEC_ERR_PALETTEUNAVAILABLE) {
                LogDecodeFailure(742, "Unable to get palette from bitmap source", hr);
                break;
            }
            if (hr != ImageDecoder::S_OK) {
                LogDecodeFailure(832, "Error copying pixels in DIB ", hr);
                break;
            }

            auto bitmap = std::make_shared<PAGE_BITMAP>();
            bitmap->pageNumber = pageNumber;
            bitmap->documentId = docId;
            BITMAPINFOHEADER& h = bitmap->header;
            h.biWidth = int32_t(frame.width);
            h.biHeight = int32_t(frame.height);
            h.biBitCount = uint16_t(frame.bitsPerPixel);
            h.biXPelsPerMeter = frame.xPelsPerMeter;
            h.biYPelsPerMeter = frame.yPelsPerMeter;
            if (frame.bitsPerPixel < 24) {
                bitmap->colors.reserve(frame.palette.size());
                for (uint32_t c : frame.palette)
                    bitmap->colors.push_back(RGBQUAD{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)});
                h.biClrUsed = h.biClrImportant = uint32_t(bitmap->colors.size());
            }
            // The size is the header plus four bytes per palette entry; 8 bpp with 256 colours
            // gives 40 + 1024 = 1064 bytes.
            bitmap->infoSize = uint32_t(sizeof(BITMAPINFOHEADER) + sizeof(RGBQUAD) * bitmap->colors.size());
            if (budget != nullptr) {
                // The reservation is resized from the estimate to the real stride × height; for
                // example stride 4000 and height 3000 give 12,000,000 bytes, refused only if that
                // exceeds the budget's whole limit.
                const uint64_t actual = uint64_t(frame.stride) * frame.height;
                if (actual > budget->Limit()) {
                    LogTooLarge(actual, budget->Limit());
                    break;
                }
                memory.Resize(actual);
            }
            // The reservation and the pixel owner move together into the bitmap, so the memory
            // stays charged until the last holder of the page lets it go.
            bitmap->bitmap = std::make_shared<PagePixels>(std::move(memory), std::move(frame.owner));
            bitmap->bits = frame.bits;
            result = std::move(bitmap);
            good = true;
        } while (false);
    } catch (const CIqxException& e) {
        // Exceptions from the reader or from allocation are logged and leave an empty result,
        // reported as neither cancelled nor deferred.
        IQxLogger::Printf(g_pQxLogger, 0, "CFileStorage::DecodeDocumentPage: (840)Exception => Error (%d), Module: \"%s\" (%d). %s",
                          int(e.Error()), e.Module().c_str(), int(e.Line()), e.Text().c_str());
    } catch (const std::bad_alloc& e) {
        IQxLogger::Printf(g_pQxLogger, 0, "CFileStorage::DecodeDocumentPage: (854)Exception => \"%s\". GLE = %d", e.what(),
                          GetLastError());
    } catch (const std::exception& e) {
        IQxLogger::Printf(g_pQxLogger, 0, "CFileStorage::DecodeDocumentPage: (847)Exception => Descr: \"%s\". GLE=%d", e.what(),
                          GetLastError());
    } catch (...) {
        IQxLogger::Printf(g_pQxLogger, 0, "CFileStorage::DecodeDocumentPage: (859)Unknown exception. GLE = %d", GetLastError());
    }
    if (!good)
        result.reset();
    IQxLogger::Printf(g_pQxLogger, 2, "CFileStorage::DecodeDocumentPage: (867)[DocId: %d, PageNum: %d, File: %s] End. Result: %d %s",
                      int(docId), int(pageNumber), shownPath, good ? 1 : 0,
                      canceled ? "[CANCELED]" : deferred ? "[DEFERRED]" : "");
    // deferred is set only when a reservation stayed Busy without waiting; cancelled and failed
    // decodes both return an empty page with deferred false.
    return DecodedPage{std::move(result), deferred};
}
