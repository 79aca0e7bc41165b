#pragma once
// The received documents of one protocol client: the server's start, page and end messages turned into a
// document of the store and a print task of the print manager, the map from the server's VirtDocID to the
// store's DocId, and the job commands both ways (the server's pause, resume and cancel applied to the local
// job; completion, cancellation and pages printed reported to the server).
//
// The protocol client owns one and hands it the document messages from its document-data thread and the
// job commands from its read thread; the print manager and the job watch reach SendJobControl and
// SendPrintStatistic through the client. Lock order: DocumentsLock, then a document's SERVER_JOB_COMMAND
// mutex (or its EVENT_ENDDOC mutex); the print manager's OnJobControl runs under DocumentsLock.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "NetProtocol.h"
#include "PrintFileInfo.h"

const char* GetJobControlName(uint32_t command);

// How the documents reach the engines around them. An empty link counts as a refusal.
struct CourierdeskDocumentLinks {
    enum class Lookup { Found, NotFound, EngineGone };
    struct Printer {
        Lookup result = Lookup::NotFound;
        std::string name;
        bool fileDevice = false;   // copies are printed by the print client, as for a queue that writes files
    };
    std::function<Printer(uint32_t printerId)> findPrinter;                 // client engine
    std::function<bool(std::string& name)> defaultPrinterName;             // the system default, "" for none
    std::function<bool(uint32_t& docId, std::shared_ptr<iqxlib::Event>& pageEvent,
                       const std::shared_ptr<EVENT_ENDDOC>& endDoc, uint32_t copies)> createDocument;   // store
    std::function<bool(uint32_t docId, const void* data, uint32_t length)> addPage;                    // store
    std::function<bool(uint32_t docId)> deleteDocument;                                                // store
    std::function<bool(uint32_t docId, const std::shared_ptr<PrintFileInfo>& info,
                       const std::shared_ptr<SERVER_JOB_COMMAND>& command)> addPrintTask;              // print manager
    std::function<bool(uint32_t docId, uint32_t command)> onJobControl;                               // print manager
    // Drops a document the print manager holds, its files already gone: its job is given up.
    std::function<void(uint32_t docId)> endDocument;                                                   // print manager
    std::function<void(const PrintHelper::NetProtocol::NetPacket& packet)> queuePacket;               // write queue
};

class CCourierdeskDocuments {
public:
    // `describe` gives the client's log text (its ToString); `self` is the client as the documents'
    // initiator, `address` the same client for log lines.
    CCourierdeskDocuments(uint32_t negotiatedFlags, CourierdeskDocumentLinks links, std::function<std::string()> describe);
    void SetInitiator(std::weak_ptr<IDocumentInitiator> self, const IDocumentInitiator* address)
    {
        m_self = std::move(self);
        m_selfAddress = address;
    }

    // One document message (commands 5, 6 and 7) with its payload.
    void ProcessDocumentRecord(uint32_t command, std::span<const uint8_t> data);
    bool SendJobControl(uint32_t docId, uint32_t command, uint8_t status);
    bool SendPrintStatistic(uint32_t docId, uint32_t field, uint32_t value);
    // A cmdJobControl record from the server.
    bool RemoteDocumentControl(uint32_t command, uint8_t status, std::span<const uint8_t> data);

    struct DocumentEntry {
        uint32_t VirtDocID = 0;
        std::shared_ptr<SERVER_JOB_COMMAND> JobCommand;
        std::shared_ptr<PrintFileInfo> FileInfo;
        uint32_t PagesPrintedSent = 0;
    };
    // A copy of the map, for checks.
    std::map<uint32_t, DocumentEntry> Documents();

private:
    uint8_t StartDocument(std::span<const uint8_t> data);
    uint8_t PrintPage(std::span<const uint8_t> data, bool& cleanup, uint32_t& docId);
    uint8_t EndDocument(std::span<const uint8_t> data);
    // The first entry of a VirtDocID in DocId order; caller holds DocumentsLock.
    std::map<uint32_t, DocumentEntry>::iterator FindVirt(uint32_t virtDocId);

    const uint32_t m_flags;
    CourierdeskDocumentLinks m_links;
    std::function<std::string()> m_describe;
    std::weak_ptr<IDocumentInitiator> m_self;
    const IDocumentInitiator* m_selfAddress = nullptr;
    std::mutex m_documentsLock;
    std::map<uint32_t, DocumentEntry> m_documents;
};
