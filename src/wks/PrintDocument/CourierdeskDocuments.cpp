/*
 * Keeps one client's received documents and turns the document thread's start, page and end
 * records into store documents and print tasks through the links; it also answers the server's job
 * commands and reports outcomes back to it. m_documents maps each store document id to the
 * server's VirtDocID, that job's shared command record and its file information, all under
 * m_documentsLock; each command record has its own Mutex and each EndDoc its own mutex, both taken
 * inside the documents lock. A document's life runs StartDocument (entry made), PrintPage (page 1
 * also adds the print task), EndDocument (TotalPages set, printing side woken), then
 * SendJobControl with Completed or Cancel, which drops the entry.
 */
#include "CourierdeskDocuments.h"

#include "PrintHelper.h"
#include "QxLogger.h"
#include "Utf.h"

#include <vector>

using namespace PrintHelper::NetProtocol;

namespace {

// The status texts of the protocol ("Unknown" for 3 and anything not in the table).
const char* StatusName(uint32_t s) {
    switch (s) {
        case netError_Success: return "netError_Success";
        case netError_Fail: return "netError_Fail";
        case netError_InvalidCommand: return "netError_InvalidCommand";
        case netError_InvalidOptions: return "netError_InvalidOptions";
        case netError_IncompatibleVersion: return "netError_IncompatibleVersion";
        case netError_PrinterNotFound: return "netError_PrinterNotFound";
        case netError_JobNotFound: return "netError_JobNotFound";
        case netError_IoVantlerClose: return "netError_IoVantlerClose";
        case netError_PrinterSettings: return "netError_PrinterSettings";
        default: return "Unknown";
    }
}

// Prefix of the document-side log lines, which keep the thread name of the client they belong to.
constexpr char kProcess[] = "CCourierdeskClient::ProcessDocumentDataThread: ";

}  // namespace

// Log text of a job control command; any value outside the four known commands gives "Unknown".
const char* GetJobControlName(uint32_t command) {
    switch (command) {
        case JobControl_Completed: return "JobControl_Completed";
        case JobControl_Cancel: return "JobControl_Cancel";
        case JobControl_Pause: return "JobControl_Pause";
        case JobControl_Resume: return "JobControl_Resume";
        default: return "Unknown";
    }
}

// `describe` is called afresh for each logged message, so every line carries the client's current
// bracket text.
CCourierdeskDocuments::CCourierdeskDocuments(uint32_t negotiatedFlags, CourierdeskDocumentLinks links,
                                             std::function<std::string()> describe)
    : m_flags(negotiatedFlags), m_links(std::move(links)), m_describe(std::move(describe)) {}

// Returns a copy taken under the lock, so the caller can walk it without holding the lock; the
// copied entries share the same command and file information objects as the live ones.
std::map<uint32_t, CCourierdeskDocuments::DocumentEntry> CCourierdeskDocuments::Documents() {
    std::lock_guard lock(m_documentsLock);
    return m_documents;
}

// Linear search, because the map is keyed by store id and the server names documents by VirtDocID;
// the caller must hold m_documentsLock. StartDocument drops any earlier entry with the same
// VirtDocID before adding one, so at most one entry matches.
std::map<uint32_t, CCourierdeskDocuments::DocumentEntry>::iterator CCourierdeskDocuments::FindVirt(uint32_t virtDocId) {
    for (auto it = m_documents.begin(); it != m_documents.end(); ++it)
        if (it->second.VirtDocID == virtDocId) return it;
    return m_documents.end();
}

// Runs one document message and, on failure, tells the server what it needs to know. An unknown
// command is answered with netError_NoPageImage, the same status as a malformed payload. Only
// PrintPage can set `cleanup`, so only a failed page of a known document takes the cleanup path.
void CCourierdeskDocuments::ProcessDocumentRecord(uint32_t command, std::span<const uint8_t> data) {
    uint8_t status = netError_Fail;
    bool cleanup = false;
    uint32_t docId = 0;
    switch (command) {
        case cmdStartDocument: status = StartDocument(data); break;
        case cmdPrintPage: status = PrintPage(data, cleanup, docId); break;
        case cmdEndDocument: status = EndDocument(data); break;
        default:
            IQxLogger::Printf(g_pQxLogger, 0, "%s(897)[%s]: Invalid data: unknown command = %s<%d>", kProcess, m_describe().c_str(),
                              GetNetCommandName(command), static_cast<int>(command));
            status = netError_NoPageImage;
            break;
    }
    if (status == netError_Success) return;
    IQxLogger::Printf(g_pQxLogger, 0, "%s(909)[%s] Status = %s<%d>. Skip document processing...", kProcess, m_describe().c_str(),
                      StatusName(status), static_cast<int>(status));
    // `cleanup` is true when page 1 of a known document fails, or when any page cannot be stored.
    // Example: page 3 with no image item gives netError_NoPageImage and cleanup false, so nothing
    // is sent and the document stays; page 1 with no image item gives cleanup true, so the
    // document is deleted, ended and cancelled.
    if (cleanup) {
        // The store first: the print manager, woken next, must find the document gone rather than wait for
        // a page that will never come.
        if (m_links.deleteDocument) m_links.deleteDocument(docId);
        if (m_links.endDocument) m_links.endDocument(docId);
        // Finds docId's entry, removes it and sends Cancel with the failing status, unless the
        // job's command was already Cancel.
        SendJobControl(docId, JobControl_Cancel, status);
    } else if (command == cmdStartDocument && data.size() >= 4 && m_links.queuePacket) {
        // A refused start is answered like a refused first page, so that the server does not wait for it;
        // but the server knows documents by VirtDocID only, so a refusal whose VirtDocID still belongs to
        // a live document would cancel that one: then nothing is sent.
        const uint32_t virtDocId = GetLE32(data.data());
        bool inUse = false;
        {
            std::lock_guard lock(m_documentsLock);
            inUse = FindVirt(virtDocId) != m_documents.end();
        }
        if (inUse)
            IQxLogger::Printf(g_pQxLogger, 1, "%s[%s]: Refused start of <VirtID = %d> not reported: the VirtID belongs to a document being printed",
                              kProcess, m_describe().c_str(), static_cast<int>(virtDocId));
        else if (NetPacket p = BuildJobControlPacket(virtDocId, JobControl_Cancel, status))
            m_links.queuePacket(p);
    }
}

// Decodes the start record, takes the document name, resolves the printer (falling back to the
// default printer by name), creates the store document and registers it. An entry already using
// the same VirtDocID is replaced and its job cancelled. Returns netError_Success or the status
// that ProcessDocumentRecord reports.
uint8_t CCourierdeskDocuments::StartDocument(std::span<const uint8_t> data) {
    const std::string me = m_describe();
    const char* p = me.c_str();
    NET_START_DOCUMENT start;
    if (data.size() < kStartDocumentMinSize || !DecodeStartDocument(data, m_flags, start)) {
        // A payload shorter than its layout's fixed part is refused whole, never read past its end.
        IQxLogger::Printf(g_pQxLogger, 0,
                          "%s(544)[%s]: Invalid data: packet size <%d byte(s)> less than size of struct 'startdoc' <%d byte(s)>",
                          kProcess, p, static_cast<int>(data.size()),
                          static_cast<int>(data.size() < kStartDocumentMinSize ? kStartDocumentMinSize
                                                                              : StartDocumentFixedSize(m_flags)));
        return netError_NoPageImage;
    }
    IQxLogger::Printf(g_pQxLogger, 2, "%s(553)[%s]: Packet[ Command = %s, PrinterID = %d, VirtDocID = %d]...", kProcess, p,
                      GetNetCommandName(cmdStartDocument), static_cast<int>(start.PrinterID), static_cast<int>(start.VirtDocID));
    std::string documentName;
    VariableDataItem item;
    // An absent name item is not an error: documentName stays empty. Only a damaged item fails the
    // start.
    const uint32_t found = FindVariableDataItem(start.VariableData, NET_ITEM_DOCUMENT_NAME, item);
    if (found == kItemDamaged) {
        IQxLogger::Printf(g_pQxLogger, 0, "%s(590)[%s]: Unable to get document name hr=0x%x.", kProcess, p, kItemDamaged);
        return netError_Fail;
    }
    if (found == kItemFound) {
        std::vector<std::string> names;
        // The item is a UTF-8 multistring; only its first string becomes the name.
        if (!PrintHelper::MultiSzToStrings(item.Whole, names)) {
            IQxLogger::Printf(g_pQxLogger, 0, "%s(574)[%s]: Unable to convert UTF-8 multistring to string array.", kProcess, p);
            return netError_Fail;
        }
        if (names.empty()) {
            IQxLogger::Printf(g_pQxLogger, 0, "%s(584)[%s]: Failed document name: unexpected string array size: %d", kProcess, p, 0);
            return netError_Fail;
        }
        documentName = names.front();
    }
    CourierdeskDocumentLinks::Printer printer;
    // A missing lookup link is handled like a gone engine, which fails the start with
    // netError_Fail.
    if (m_links.findPrinter) printer = m_links.findPrinter(start.PrinterID);
    else printer.result = CourierdeskDocumentLinks::Lookup::EngineGone;
    if (printer.result == CourierdeskDocumentLinks::Lookup::EngineGone) {
        IQxLogger::Printf(g_pQxLogger, 0, "%s(599)[%s]: Unexpected behavior: instance <CClientEngine> is not found", kProcess, p);
        return netError_Fail;
    }
    if (printer.result == CourierdeskDocumentLinks::Lookup::NotFound) {
        IQxLogger::Printf(g_pQxLogger, 0,
                          "%s(606)[%s]: Unable to found instance <CPhysPrinter> for printerID = %d. Trying to use the default printer...",
                          kProcess, p, static_cast<int>(start.PrinterID));
        // Resetting drops any fileDevice mark, so a document sent to the default printer takes its
        // file-printer flag from PrintFileInfo::ForFlags alone.
        printer = {};
        if (!m_links.defaultPrinterName || !m_links.defaultPrinterName(printer.name)) {
            IQxLogger::Printf(g_pQxLogger, 0, "%s(611)[%s]: Unable to get default printer.", kProcess, p);
            return netError_PrinterNotFound;
        }
        IQxLogger::Printf(g_pQxLogger, 2, "%s(615)[%s]: The document will be printed on the default printer: \"%s\"", kProcess, p,
                          printer.name.c_str());
    }
    IQxLogger::Printf(g_pQxLogger, 2, "%s(623)[%s]: Packet[ Command = %s, VirtDocID = %d, DocumentName: %s, PrinterName: %s ]",
                      kProcess, p, GetNetCommandName(cmdStartDocument), static_cast<int>(start.VirtDocID), Utf::EscapeControls(documentName).c_str(),
                      printer.name.c_str());
    std::shared_ptr<PrintFileInfo> info = PrintFileInfo::ForFlags(m_flags, printer.name, documentName, start, m_self);
    info->InitiatorAddress = m_selfAddress;
    // Queues cannot carry the Windows file printers' names; a queue that writes files is one.
    if (printer.fileDevice) info->IsFilePrinter = 1;
    // The store makes the copies only for a collated file printer. Example: Collate 1,
    // IsFilePrinter 1, Copies 3 gives 3; with Collate 0, or any non-file printer, the store is
    // asked for 1.
    const uint32_t storeCopies = info->Collate != 0 && info->IsFilePrinter == 1 ? info->Copies : 1;
    uint32_t docId = 0;
    // On success the store fills docId and the page event that EndDocument later sets.
    if (!m_links.createDocument || !m_links.createDocument(docId, info->PageEvent, info->EndDoc, storeCopies)) {
        IQxLogger::Printf(g_pQxLogger, 0, "%s(749)[%s]: Unable to create document for VirtDocId = %d: Printer: %s, Name: \"%s\"",
                          kProcess, p, static_cast<int>(start.VirtDocID), printer.name.c_str(), Utf::EscapeControls(documentName).c_str());
        return netError_Fail;
    }
    std::shared_ptr<SERVER_JOB_COMMAND> oldCommand;
    uint32_t oldId = 0;
    {
        // The old entry is erased before the new one is added under the same lock, which keeps
        // VirtDocID unique. The new entry starts with a fresh command record and no pages
        // reported.
        std::lock_guard lock(m_documentsLock);
        auto old = FindVirt(start.VirtDocID);
        if (old != m_documents.end()) {
            IQxLogger::Printf(g_pQxLogger, 0, "%s(714)[%s]: Document with <VirtID = %d> already being printed. DocumentID = %d. Delete it...",
                              kProcess, p, static_cast<int>(start.VirtDocID), static_cast<int>(old->first));
            oldCommand = old->second.JobCommand;
            oldId = old->first;
            m_documents.erase(old);
        }
        IQxLogger::Printf(g_pQxLogger, 3, "%s(723)[%s]: New document <VirtID = %d> is assigned an DocumentID: %d", kProcess, p,
                          static_cast<int>(start.VirtDocID), static_cast<int>(docId));
        m_documents[docId] = DocumentEntry{start.VirtDocID, std::make_shared<SERVER_JOB_COMMAND>(), info, 0};
    }
    // The old entry is already gone, so a later SendJobControl for oldId finds nothing and sends
    // nothing. The server never gets a cancel for a VirtDocID that now names the new document. The
    // command record is marked Cancel before the manager is asked to cancel.
    if (oldCommand) {
        {
            std::lock_guard lock(oldCommand->Mutex);
            oldCommand->Command = JobControl_Cancel;
        }
        if (!m_links.onJobControl || !m_links.onJobControl(oldId, JobControl_Cancel))
            IQxLogger::Printf(g_pQxLogger, 0, "%s(742)[%s]: Unable to cancel job <DocumentId = %d>. OnJobControl() failed", kProcess, p,
                              static_cast<int>(oldId));
    }
    return netError_Success;
}

// Decodes one page, stores its image and, for page 1, hands the document to the print manager.
// docId and cleanup are output values that ProcessDocumentRecord uses on failure.
uint8_t CCourierdeskDocuments::PrintPage(std::span<const uint8_t> data, bool& cleanup, uint32_t& docId) {
    const std::string me = m_describe();
    const char* p = me.c_str();
    NET_PRINT_PAGE page;
    if (!DecodePrintPage(data, page)) {
        IQxLogger::Printf(g_pQxLogger, 0,
                          "%s(762)[%s]: Invalid data: packet size <%d byte(s)> less than size of struct 'printpage' <%d byte(s)>",
                          kProcess, p, static_cast<int>(data.size()), static_cast<int>(kPrintPageMinSize));
        return netError_NoPageImage;
    }
    IQxLogger::Printf(g_pQxLogger, 2, "%s(772)[%s]: Packet[ Command = %s, VirtDocID = %d, PrintedPage = %d ]...", kProcess, p,
                      GetNetCommandName(cmdPrintPage), static_cast<int>(page.VirtDocID), static_cast<int>(page.PrintedPage));
    DocumentEntry entry;
    {
        std::lock_guard lock(m_documentsLock);
        auto it = FindVirt(page.VirtDocID);
        if (it == m_documents.end()) {
            IQxLogger::Printf(g_pQxLogger, 1, "%s(794)[%s]: Document with <VirtId: %d> not found in the list", kProcess, p,
                              static_cast<int>(page.VirtDocID));
            return netError_JobNotFound;
        }
        // The entry is copied so it can be used after the lock is released; its shared pointers
        // keep the file information and command record alive even if the entry is erased
        // meanwhile.
        docId = it->first;
        entry = it->second;
        // From here on, a failure of page 1 cancels the document. An unknown VirtDocID returned
        // earlier, when no document existed to clean up.
        cleanup = page.PrintedPage == 1;
        // The EndDoc mutex is taken inside the documents lock, which matches the lock order;
        // TotalPages is read here only for the log line.
        std::lock_guard end(entry.FileInfo->EndDoc->mutex);
        if (entry.FileInfo->EndDoc->TotalPages && *entry.FileInfo->EndDoc->TotalPages == page.PrintedPage)
            IQxLogger::Printf(g_pQxLogger, 2, "%s(805)[%s]: Received the last page of the document <DocId = %d, VirtId = %d, TotalPages = %d>",
                              kProcess, p, static_cast<int>(docId), static_cast<int>(page.VirtDocID),
                              static_cast<int>(*entry.FileInfo->EndDoc->TotalPages));
    }
    VariableDataItem item;
    const uint32_t found = FindVariableDataItem(page.VariableData, NET_ITEM_PAGE_IMAGE, item);
    // A missing or damaged image item refuses the page; this cleans up only when the page is
    // number 1.
    if (found != kItemFound) {
        IQxLogger::Printf(g_pQxLogger, 0, "%s(815)[%s]: Unable to get page image data hr=0x%x", kProcess, p, found);
        return netError_NoPageImage;
    }
    IQxLogger::Printf(g_pQxLogger, 3, "%s(820)[%s]: Packet[ Command = %s, VirtDocID = %d, PageDataSize = %d ]", kProcess, p,
                      GetNetCommandName(cmdPrintPage), static_cast<int>(page.VirtDocID), static_cast<int>(item.Body.size()));
    if (!m_links.addPage || !m_links.addPage(docId, item.Body.data(), static_cast<uint32_t>(item.Body.size()))) {
        IQxLogger::Printf(g_pQxLogger, 0, "%s(841)[%s]: Unable to add page <N = %d> to document<Id: %d>", kProcess, p,
                          static_cast<int>(page.PrintedPage), static_cast<int>(docId));
        // Whichever page it is: a document missing a page cannot print whole.
        cleanup = true;
        return netError_Fail;
    }
    // The print task is added only after the first page is in the store. Later pages are only
    // added to the store, and the printing side sees them through the store.
    if (page.PrintedPage == 1 &&
        (!m_links.addPrintTask || !m_links.addPrintTask(docId, entry.FileInfo, entry.JobCommand))) {
        IQxLogger::Printf(g_pQxLogger, 0,
                          "%s(833)[%s]: Unable to add print file task to <CPrintManager: 0x%x>. DocId:%d, Printer: %s, PrintedPage: %d",
                          kProcess, p, 0u, static_cast<int>(docId), entry.FileInfo->PrinterName.c_str(),
                          static_cast<int>(page.PrintedPage));
        // cleanup is already true for page 1, so the stored document is deleted and cancelled at
        // the server.
        return netError_Fail;
    }
    return netError_Success;
}

// Records the document's page count and wakes the printing side. The documents lock is held
// throughout, so the entry cannot be removed while its file information is used.
uint8_t CCourierdeskDocuments::EndDocument(std::span<const uint8_t> data) {
    const std::string me = m_describe();
    const char* p = me.c_str();
    NET_END_DOCUMENT end;
    if (!DecodeEndDocument(data, end)) {
        IQxLogger::Printf(g_pQxLogger, 0,
                          "%s(853)[%s]: Invalid data: packet size <%d byte(s)> less than size of struct 'enddoc' <%d byte(s)>",
                          kProcess, p, static_cast<int>(data.size()), static_cast<int>(kEndDocumentMinSize));
        return netError_NoPageImage;
    }
    IQxLogger::Printf(g_pQxLogger, 2, "%s(861)[%s]: Packet[ Command = %s, VirtDocID = %d, TotalPages = %d ]...", kProcess, p,
                      GetNetCommandName(cmdEndDocument), static_cast<int>(end.VirtDocID), static_cast<int>(end.TotalPages));
    std::lock_guard lock(m_documentsLock);
    auto it = FindVirt(end.VirtDocID);
    if (it == m_documents.end()) {
        IQxLogger::Printf(g_pQxLogger, 1, "%s(877)[%s]: Document with <VirtId: %d> not found in the list", kProcess, p,
                          static_cast<int>(end.VirtDocID));
        return netError_JobNotFound;
    }
    IQxLogger::Printf(g_pQxLogger, 2, "%s(881)[%s]: Document with <VirtId: %d> found in the list: <ID = %d>", kProcess, p,
                      static_cast<int>(end.VirtDocID), static_cast<int>(it->first));
    const std::shared_ptr<PrintFileInfo>& info = it->second.FileInfo;
    {
        std::lock_guard e(info->EndDoc->mutex);
        // Set under the EndDoc mutex, the same mutex PrintPage holds when it reads TotalPages.
        info->EndDoc->TotalPages = end.TotalPages;
    }
    IQxLogger::Printf(g_pQxLogger, 2, "%s(888)[%s]: Received the last page of the document <DocId = %d, VirtId = %d, TotalPages = %d>",
                      kProcess, p, static_cast<int>(it->first), static_cast<int>(end.VirtDocID), static_cast<int>(end.TotalPages));
    // Wakes the printing side even when no page follows.
    if (info->PageEvent) info->PageEvent->Set();
    return netError_Success;
}

// Reports a job outcome or state to the server by the document's VirtDocID. Completed and Cancel
// are final: they remove the entry whether they are sent or skipped, while other commands leave it
// in place. A command record already at Cancel, as RemoteDocumentControl leaves it after the
// server's cancel, suppresses the report but still returns true.
bool CCourierdeskDocuments::SendJobControl(uint32_t docId, uint32_t command, uint8_t status) {
    const std::string me = m_describe();
    const char* p = me.c_str();
    IQxLogger::Printf(g_pQxLogger, 3,
                      "CCourierdeskClient::SendJobControl: (962)[%s]: Attempting to send job <DocId = %d> control <Command = %s (%d), Status = %s (%d)>...",
                      p, static_cast<int>(docId), GetJobControlName(command), static_cast<int>(command), StatusName(status),
                      static_cast<int>(status));
    uint32_t virtDocId = 0;
    bool skip = false;
    {
        std::lock_guard lock(m_documentsLock);
        // Looked up by store id, the map key, because the printing side knows only that id.
        auto it = m_documents.find(docId);
        if (it == m_documents.end()) {
            IQxLogger::Printf(g_pQxLogger, 0, "CCourierdeskClient::SendJobControl: (970)[%s]: Document with <Id = %d> not found in the list",
                              p, static_cast<int>(docId));
            return false;
        }
        virtDocId = it->second.VirtDocID;
        if (command == JobControl_Completed || command == JobControl_Cancel) {
            {
                std::lock_guard c(it->second.JobCommand->Mutex);
                if (it->second.JobCommand->Command == JobControl_Cancel) {
                    IQxLogger::Printf(g_pQxLogger, 3, "CCourierdeskClient::SendJobControl: (985)[%s]:Skip sending job <DocId = %d> control <Command = %s (%d)>...",
                                      p, static_cast<int>(docId), GetJobControlName(command), static_cast<int>(command));
                    skip = true;
                }
            }
            IQxLogger::Printf(g_pQxLogger, 3,
                              "CCourierdeskClient::SendJobControl: (991)[%s]: Document virtual ID found for <DocId = %d>. VirtId: %d. Delete it...",
                              p, static_cast<int>(docId), static_cast<int>(virtDocId));
            m_documents.erase(it);
        }
    }
    if (skip) return true;
    // Built and queued after the lock is released; VirtDocID was copied out before the entry was
    // erased.
    NetPacket packet = BuildJobControlPacket(virtDocId, command, status);
    if (!packet) {
        IQxLogger::Printf(g_pQxLogger, 0, "CCourierdeskClient::SendJobControl: (1017)[%s]: Error create NET packet: 'job control'", p);
        return false;
    }
    // Without a queue link nothing goes out, yet the call still returns true.
    if (m_links.queuePacket) m_links.queuePacket(packet);
    IQxLogger::Printf(g_pQxLogger, 2,
                      "CCourierdeskClient::SendJobControl: (1010)[%s]: Success sent job <DocId = %d, VirtDocId = %d> control <Command = %s (%d), Status = %s (%d)>...",
                      p, static_cast<int>(docId), static_cast<int>(virtDocId), GetJobControlName(command), static_cast<int>(command),
                      StatusName(status), static_cast<int>(status));
    return true;
}

// Reports pages printed, only when the count grows; the field argument is ignored and the packet
// always carries the printed-page field. Example: with 3 already sent, a value of 3 returns false
// and sends nothing, while 5 records 5 and sends it.
bool CCourierdeskDocuments::SendPrintStatistic(uint32_t docId, uint32_t /*field*/, uint32_t value) {
    const std::string me = m_describe();
    const char* p = me.c_str();
    std::lock_guard lock(m_documentsLock);
    auto it = m_documents.find(docId);
    if (it == m_documents.end()) {
        IQxLogger::Printf(g_pQxLogger, 0, "CCourierdeskClient::SendPrintStatistic: (1228)[%s]: Document with <Id = %d> not found in the list",
                          p, static_cast<int>(docId));
        return false;
    }
    if (value <= it->second.PagesPrintedSent) return false;
    it->second.PagesPrintedSent = value;
    NetPacket packet = BuildPrintStatisticPacket(it->second.VirtDocID, value);
    if (!packet) {
        IQxLogger::Printf(g_pQxLogger, 0, "CCourierdeskClient::SendPrintStatistic: (1281)[%s]: Error create NET packet: 'job control'", p);
        return false;
    }
    if (m_links.queuePacket) m_links.queuePacket(packet);
    IQxLogger::Printf(g_pQxLogger, 2,
                      "CCourierdeskClient::SendPrintStatistic: (1274)[%s]: Success sent print statistic <DocId = %d, VirtDocId = %d> control <Command = %s (%d): Field = %d<%s>, Value = %d",
                      p, static_cast<int>(docId), static_cast<int>(it->second.VirtDocID), "cmdPrintStatistic", 10, 2, "PagesPrinted",
                      static_cast<int>(value));
    return true;
}

// Applies a job command from the server to the document it names by VirtDocID. Returns true only
// for a cmdJobControl that decodes, is not Completed and names a known document.
bool CCourierdeskDocuments::RemoteDocumentControl(uint32_t command, uint8_t status, std::span<const uint8_t> data) {
    const std::string me = m_describe();
    const char* p = me.c_str();
    IQxLogger::Printf(g_pQxLogger, 3, "CCourierdeskClient::RemoteDocumentControl: (1094)[%s]: begin...", p);
    bool result = false;
    NET_JOB_CONTROL jc;
    if (command != cmdJobControl) {
        IQxLogger::Printf(g_pQxLogger, 0, "CCourierdeskClient::RemoteDocumentControl: (1102)[%s]: Invalid net command: %s <%d>", p,
                          GetNetCommandName(command), static_cast<int>(command));
    } else if (!DecodeJobControl(data, jc)) {
        IQxLogger::Printf(g_pQxLogger, 0, "CCourierdeskClient::RemoteDocumentControl: (1107)[%s]: Invalid packet size: %d byte(s)", p,
                          static_cast<int>(data.size()));
    } else {
        IQxLogger::Printf(g_pQxLogger, 3,
                          "CCourierdeskClient::RemoteDocumentControl: (1116)[%s]: Received job control packet from server. DocumentId = %d, JobCommand = %s <%d>, Status = %s <%d>",
                          p, static_cast<int>(jc.VirtDocID), GetJobControlName(jc.Command), static_cast<int>(jc.Command),
                          StatusName(status), static_cast<int>(status));
        // The server may not mark a job completed; such a command is logged and answered false.
        if (jc.Command == JobControl_Completed) {
            IQxLogger::Printf(g_pQxLogger, 3, "CCourierdeskClient::RemoteDocumentControl: (1121)[%s]: Invalid job control command from server: %s <%d>",
                              p, GetJobControlName(jc.Command), static_cast<int>(jc.Command));
        } else {
            std::lock_guard lock(m_documentsLock);
            auto it = FindVirt(jc.VirtDocID);
            if (it == m_documents.end()) {
                IQxLogger::Printf(g_pQxLogger, 1, "CCourierdeskClient::RemoteDocumentControl: (1138)[%s]: Document with <VirtId: %d> not found in the list",
                                  p, static_cast<int>(jc.VirtDocID));
            } else {
                {
                    std::lock_guard c(it->second.JobCommand->Mutex);
                    // Cancel is final: a later Pause or Resume leaves the record at Cancel. The
                    // manager is still told the new command. Example: Cancel then Resume keeps
                    // Cancel in the record and passes Resume to onJobControl.
                    if (it->second.JobCommand->Command != JobControl_Cancel) it->second.JobCommand->Command = jc.Command;
                }
                // Called under the documents lock; its return value does not change the result,
                // which is already true once the entry is found.
                if (m_links.onJobControl) m_links.onJobControl(it->first, jc.Command);
                result = true;
            }
        }
    }
    IQxLogger::Printf(g_pQxLogger, 3, "CCourierdeskClient::RemoteDocumentControl: (1159)[%s]: End. <result = %d>", p, result ? 1 : 0);
    return result;
}
