// The document store: every received document as a folder of page files, from its first page until it
// is printed or dropped, and the decoding of those pages into bitmaps for the printing side.
//
// One store per process run. It owns a root folder "Merrowind-docrelay[<pid>]-<local time>" in the
// user's private runtime folder (GetTempPath), one folder per document under it ("<local time>", plus
// "_<name>" when a name is given) and one file per page ("001.dat", "002.dat" ...; from page 1000 on,
// four digits) holding the page's bytes as received. The root is locked while the store lives, so the
// start-up sweep of another instance of the same user never takes it for a left-over.
//
// Feeding and draining: CreateDocument, then AddPage per received page (each sets the document's
// page-added event); GetNextPage hands pages out in order, repeating the whole sequence for extra
// copies once the announced total has gone out, and decodes the next page ahead on the task pool.
// All methods may be called from any threads at once; only the constructor throws.
#pragma once

#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "EndDoc.h"
#include "PageBudget.h"
#include "PageBitmap.h"
#include "SmartHandle.h"
#include "platform/Event.h"

using PageBitmapPtr = std::shared_ptr<PAGE_BITMAP>;
// The page-added event of a document: auto-reset, shared with whoever waits for its pages.
using PageEventPtr = std::shared_ptr<iqxlib::Event>;

// What a decode gives: the page, or none; `deferred` when a decode ahead found no page memory free and
// left the page to be decoded when it is asked for.
struct DecodedPage {
    PageBitmapPtr page;
    bool deferred = false;
};

struct STORAGE_PAGE {
    std::string fileName;                        // "001.dat"
    uint32_t pageNumber = 0;                     // from 1
    std::shared_future<DecodedPage> task;        // the decode started ahead, when `started`
    bool started = false;
};

struct STORAGE_DOCUMENT {
    std::string folderName;                      // relative to the root
    std::deque<STORAGE_PAGE> pending;            // not yet handed out
    std::vector<std::string> pageList;           // every page file, kept only for extra copies
    uint32_t pagesAdded = 0;
    PageEventPtr pageEvent;
    std::stop_source cancel;                     // cancels the document's decode tasks
    uint32_t copies = 1;
    std::shared_ptr<EVENT_ENDDOC> endDoc;
    uint32_t handedOutInPass = 0;
    uint32_t extraCopies = 0;
    std::shared_ptr<std::mutex> handOut = std::make_shared<std::mutex>();   // one GetNextPage at a time
    uint64_t pageBound = ImageDecoder::kMaxPageCharge;   // what decoding one page may take on its printer
};

class CFileStorage {
public:
    // GetNextPage results.
    static constexpr uint32_t S_OK = 0;            // a page is handed out
    static constexpr uint32_t S_FALSE = 1;         // no page can be handed out now
    static constexpr uint32_t E_FAIL = 0x80004005; // unknown document, undecodable page, or an error

    // Creates the root folder; throws iqxlib::CIqxException (module "FileStorage") on failure.
    // `pageMemory`: bytes that the decoded pages of all documents may take together.
    explicit CFileStorage(uint64_t pageMemory = CPageBudget::kDefaultLimit);
    // Deletes the root with everything in it, after the decodes still running have ended, then waits
    // for the start-up sweep.
    ~CFileStorage();
    CFileStorage(const CFileStorage&) = delete;
    CFileStorage& operator=(const CFileStorage&) = delete;

    // `name` may be null or empty; `endDoc` must be set and `copies` at least 1. On success `id` is
    // the new document's ID and `pageEvent` shares its page-added event.
    bool CreateDocument(const char* name, uint32_t& id, PageEventPtr& pageEvent,
                        const std::shared_ptr<EVENT_ENDDOC>& endDoc, uint32_t copies);
    // Stores the bytes as the document's next page file and queues the page.
    bool AddPage(uint32_t id, const void* data, uint32_t length);
    // S_OK with the next page decoded, S_FALSE when none can go out now (the page-added event is then
    // reset), E_FAIL otherwise. An undecodable page is dropped from the queue, and so is a page larger
    // than the whole page memory. A page that does not fit beside the pages still held waits until it
    // does, or until its document is dropped. Calls for one document are served one at a time.
    // `pageBound`: what decoding a page may take on the document's printer (ImageDecoder::ChargeBound of the
    // pixels of its largest paper at its highest resolution); a page charged more is undecodable, and so is
    // the page decoded ahead of the next call.
    uint32_t GetNextPage(uint32_t id, PageBitmapPtr& page, uint64_t pageBound = ImageDecoder::kMaxPageCharge);
    // Drops the document, cancels and awaits its decodes, deletes its folder.
    bool DeleteDocument(uint32_t id);
    // Cancels the document's decodes, the one under way too (its helper is ended); the document stays.
    void CancelDecodes(uint32_t id);
    // Deletes a folder tree; the root's deletion drops every document first.
    bool DeleteDirectory(const char* path);
    // Starts the sweep of the root folders that earlier runs left behind, in the background.
    bool RunTempCleanup();
    // The sweep itself: deletes every "Merrowind-docrelay[" folder in tempFolder but the store's own
    // root and the roots that a running instance holds.
    void DeleteTempDirectories(const std::string& tempFolder);

    // Decodes one page file (first frame only). Empty on any failure or once `token` is cancelled.
    // Never throws and touches no store state: it runs on any thread, also while the store is locked.
    static PageBitmapPtr DecodeDocumentPage(uint32_t docId, uint32_t pageNumber, std::string path,
                                            std::stop_token token);
    // The same, what decoding takes charged to `budget`: waits for room there (or for `token`), and fails
    // for a page larger than the whole budget or than `pageBound`. The bitmap gives the memory back when
    // it goes.
    static PageBitmapPtr DecodeDocumentPage(uint32_t docId, uint32_t pageNumber, std::string path,
                                            std::stop_token token, CPageBudget& budget,
                                            uint64_t pageBound = ImageDecoder::kMaxPageCharge);

    // The next document ID of the process (the first is 1).
    static uint32_t GetNextId();
    // The user's private temporary folder, without a trailing '/'; empty when there is none.
    static std::string GetTempPath();

    const std::string& RootPath() const noexcept { return m_rootPath; }
    const CPageBudget& PageMemory() const noexcept { return *m_budget; }

private:
    // `mayWait` false: a page that does not fit now is left `deferred` instead of waiting.
    static DecodedPage Decode(uint32_t docId, uint32_t pageNumber, std::string path, std::stop_token token,
                              CPageBudget* budget, bool mayWait, uint64_t pageBound);
    std::shared_future<DecodedPage> StartDecode(uint32_t docId, const STORAGE_PAGE& page,
                                                  const std::string& path, std::stop_token token, uint64_t pageBound);
    std::string PagePath(const STORAGE_DOCUMENT& doc, const std::string& fileName) const;

    std::shared_ptr<CPageBudget> m_budget;
    std::string m_rootPath;
    unique_fd m_rootLock;                         // flock held on the root's lock file
    std::mutex m_mutex;
    std::map<uint32_t, STORAGE_DOCUMENT> m_documents;
    std::future<void> m_cleanup;
};
