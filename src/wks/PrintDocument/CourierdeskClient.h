// The print protocol client of one negotiated channel connection.
//
// Three threads per client: the read thread reads every packet and dispatches it (printer-list
// requests, server information, job commands; document messages go to the document thread's
// queue); the write thread sends the queued packets in order, one channel write per packet; the
// document thread handles the document messages one by one. Created by the handshake with the
// negotiated flags, then Run; held by shared references only.
//
// The read thread ends when a read fails, that is when the connection is closed: the owners close
// the channel connection before they release the client. Any other end of the read loop (a payload
// announced past the limit, an exception) leaves a peer that nobody reads: the client then has its
// connection closed itself. The read and document threads hold the client through each message they
// handle, so that nothing they call can destroy it under them; when such a hold is the last
// reference, the client goes on that thread at the end of the message and the thread returns at once.
//
// Memory follows what the peer actually sent, never what it announced: a payload is read in pieces
// that grow with the bytes received (ReceivedPayload: a small one in the heap, a large one in a
// mapping that grows in place). The document messages waiting for the document thread are bounded
// by the memory they take (kReceivedQueueBytes); while the bound is reached the read thread reads
// nothing more, so a peer that floods messages faster than the store takes them is held back by the
// channel itself.
//
// Locks, in the order in which they may nest: DocumentsLock, a document's own locks, then WriteLock
// or ServerInfoLock (ToString takes ServerInfoLock, so it may be called under the others).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ClientEngine.h"
#include "CourierdeskDocuments.h"
#include "NetProtocol.h"
#include "PhysPrinter.h"
#include "ReceivedPayload.h"
#include "SingleThread.h"
#include "platform/ChannelLibrary.h"
#include "platform/Event.h"

class CFileStorage;
class CPrintManager;

// What the printer record needs of one printer; CPhysPrinter behind it in the program, a snapshot in
// tests.
class IPrinterInfoSource {
public:
    virtual ~IPrinterInfoSource() = default;
    virtual uint32_t PrinterId() = 0;
    virtual std::string PrinterName() = 0;  // UTF-8
    virtual uint32_t ColorPrint() = 0;      // not 0: a colour device
    // 1 when the printer's physical offsets have been determined, else 0 (read under its lock).
    virtual uint32_t HasPhysicalOffset() = 0;
    // The paper records and the default offsets; false when the offsets cannot be determined.
    virtual bool GetPapersInfo(std::vector<PAPER_RECORD>& papers, DEFAULT_OFFSETS& offsets) = 0;

    static std::shared_ptr<IPrinterInfoSource> Of(std::shared_ptr<CPhysPrinter> printer);
};

// One received message on its way from the read thread to the document thread.
struct ReceivedPacket {
    uint32_t Command = 0;
    std::shared_ptr<ReceivedPayload> Data;  // the payload; empty when there was none
    uint32_t DataSize = 0;                       // bytes the read delivered
    uint32_t Status = 0;
};

// What a client keeps of the server's cmdServerInfo.
struct SERVER_INFO_RECORD {
    uint32_t ServerId = 0;
    uint32_t SessionId = 0;
    std::string DomainName;  // UTF-8
    std::string UserName;    // UTF-8
    uint8_t Guid[16] = {};
};

// How the client reaches what lies around it. Empty members take the program's defaults.
struct CourierdeskLinks {
    const VantlerApi* api = nullptr;  // default: the network engine's table
    // The client engine's available printers in its order; false when the engine is gone.
    std::function<bool(std::vector<std::shared_ptr<IPrinterInfoSource>>& printers)> availablePrinters;
    // The client engine's default printer name; false when the engine is gone.
    std::function<bool(std::string& name)> defaultPrinterName;
    // Closes this client's connection after a protocol error (default: the network engine closes
    // it and the client engine releases the client).
    std::function<void(VT_HANDLE connection)> closeConnection;
    uint32_t maxDataSize = 0;  // 0: kDefaultMaxDataSize or the environment's value
    bool requireDocumentEngines = false;  // the program's clients need the store and the print manager; tests may go without
};

class CCourierdeskClient : public IProtocolClient, public IDocumentInitiator {
public:
    // Largest payload a peer may announce; DOCRELAY_MAX_PACKET_DATA (bytes) overrides it.
    static constexpr uint32_t kDefaultMaxDataSize = 256u << 20;
    // Bytes of document messages received and not yet handled at which the read thread pauses. Each
    // message counts what it takes: its payload's memory (ReceivedPayload::BytesTaken) and
    // kReceivedPacketCost for its record in the queue and its payload's shared record (the control
    // block and the allocator's header with it).
    static constexpr uint64_t kReceivedQueueBytes = 32u << 20;
    static constexpr uint64_t kReceivedPacketCost = sizeof(ReceivedPacket) + sizeof(ReceivedPayload) + 32;
    // The first piece of a payload read; each later piece is as large as what came before it.
    static constexpr uint32_t kFirstReadPiece = 64u << 10;

    using Links = CourierdeskLinks;

    // Starts the write and document threads. Throws iqxlib::CIqxException (module
    // "CourierdeskClient") when the store or the manager is missing (while required) or an event or
    // thread cannot be made.
    CCourierdeskClient(VT_HANDLE connection, std::shared_ptr<CFileStorage> storage,
                       std::shared_ptr<CPrintManager> manager, uint32_t negotiatedFlags, Links links = {});
    // Stops and joins the read, write and document threads (the connection must be closed first);
    // on one of them, lets that one go.
    ~CCourierdeskClient() override;
    CCourierdeskClient(const CCourierdeskClient&) = delete;
    CCourierdeskClient& operator=(const CCourierdeskClient&) = delete;

    // Keeps `self` and starts the read thread once; 1 when it runs.
    uint32_t Run(std::weak_ptr<CCourierdeskClient> self);

    // "obj: 0x..., hConn: 0x..., RemoteInfo: <...>", the bracket text of every log line.
    std::string ToString();
    bool IsConnected() override;
    // The print manager's mark that the connection is gone.
    void SetDisconnected() override { m_connected.store(0); }

    // Queues a packet for the write thread; an empty one is ignored. Any thread.
    void QueuePacket(PrintHelper::NetProtocol::NetPacket packet);
    // cmdPrinterPlugged with the printer's record, or cmdPinterUnplugged with its identifier.
    bool SendPrinter(bool plugged, const std::shared_ptr<CPhysPrinter>& printer) override;
    bool SendPrinter(bool plugged, const std::shared_ptr<IPrinterInfoSource>& printer);
    // Answers cmdGetPrinterList.
    bool SendListPrinters();
    void OnServerInfo(const ReceivedPacket& packet);

    // The QX_NET_PRINTER record of a printer: its size, 0 on failure (then no record).
    uint32_t InitializerPrinterInfo(const std::shared_ptr<CPhysPrinter>& printer,
                                    PrintHelper::NetProtocol::NetPrinterRecord& record);
    uint32_t InitializerPrinterInfo(IPrinterInfoSource& printer, PrintHelper::NetProtocol::NetPrinterRecord& record);

    int ReadThread(iqxlib::Event& stopEvent, void* context);
    int WriteThread(iqxlib::Event& stopEvent, void* context);
    int ProcessDocumentDataThread(iqxlib::Event& stopEvent, void* context);

    // The document side's hand-over (CourierdeskClientDocuments.cpp). ProcessReceivedPacket runs on
    // the document thread for each document message (cmdStartDocument, cmdPrintPage,
    // cmdEndDocument) in arrival order; RemoteDocumentControl runs on the read thread for
    // cmdJobControl and answers false when the command could not be applied.
    void ProcessReceivedPacket(const ReceivedPacket& packet);
    bool RemoteDocumentControl(const ReceivedPacket& packet);

    // The printing side's calls (CourierdeskClientDocuments.cpp): the document's outcome and the pages
    // printed so far, reported to the server.
    bool SendJobControl(uint32_t docId, uint32_t command, uint8_t status) override;
    bool SendPrintStatistic(uint32_t docId, uint32_t field, uint32_t value) override;
    uint32_t GetNegotiatedFlags() const override { return m_negotiatedFlags; }

    uint32_t NegotiatedFlags() const noexcept { return m_negotiatedFlags; }
    VT_HANDLE Connection() const noexcept { return m_hConn; }
    std::optional<SERVER_INFO_RECORD> ServerInfo();
    std::weak_ptr<CCourierdeskClient> Self() const { return m_self; }
    uint32_t MaxDataSize() const noexcept { return m_maxDataSize; }
    // Bytes of document messages waiting for or in the hands of the document thread.
    uint64_t ReceivedQueueBytes() const noexcept { return m_receivedBytes.load(); }

private:
    const uint32_t m_negotiatedFlags;
    std::weak_ptr<CCourierdeskClient> m_self;
    std::shared_ptr<CFileStorage> m_storage;
    std::shared_ptr<CPrintManager> m_manager;
    std::mutex m_runLock;
    const VT_HANDLE m_hConn;
    uint32_t m_isRunning = 0;
    std::mutex m_serverInfoLock;
    std::optional<SERVER_INFO_RECORD> m_serverInfo;
    CJoinableThread m_documentDataThread;
    iqxlib::Event m_documentDataEvent;
    std::mutex m_receivedLock;
    std::deque<ReceivedPacket> m_receivedQueue;
    std::atomic<uint64_t> m_receivedBytes{0};
    iqxlib::Event m_receivedSpaceEvent;   // set by the document thread each time it frees a message
    std::mutex m_documentsLock;
    std::atomic<uint32_t> m_connected{1};
    CJoinableThread m_writeThread;
    CJoinableThread m_readThread;
    std::mutex m_writeLock;
    std::deque<PrintHelper::NetProtocol::NetPacket> m_writeQueue;
    iqxlib::Event m_writeEvent;

    Links m_links;
    uint32_t m_maxDataSize;
    // The received documents; made before the document thread starts.
    std::unique_ptr<CCourierdeskDocuments> m_documents;
    std::unique_ptr<CCourierdeskDocuments> MakeDocuments();
    // Reads a payload of `size` bytes in growing pieces; false when a read failed. The count of the
    // bytes delivered is `size` unless the stream ended early.
    bool ReadPayload(uint32_t size, ReceivedPayload& data, uint32_t& delivered);
    // What a queued message counts against kReceivedQueueBytes.
    static uint64_t QueuedCost(const ReceivedPacket& packet) noexcept
    {
        return (packet.Data ? packet.Data->BytesTaken() : 0) + kReceivedPacketCost;
    }
    // Waits while the received messages are at their bound; false when the stop event came first.
    bool WaitForReceivedSpace(iqxlib::Event& stopEvent);
};
