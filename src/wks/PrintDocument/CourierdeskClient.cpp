/*
 * Runs the client side of one channel connection once the handshake is done, on three threads. The
 * constructor starts the write and document-data threads, and Run starts the read thread. The read
 * thread reads each header and payload and answers printer-list requests, job control and server
 * info itself. It queues document commands for the document thread, counting their bytes so that
 * reading pauses while too many wait. Replies go through QueuePacket to the write thread, which
 * sends them in batches. Each thread holds the client through a piece of work and returns at once
 * when LetGo finds that hold was the last.
 */
#include "CourierdeskClient.h"

#include <malloc.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <thread>

#include "GlobalManager.h"
#include "IqxException.h"
#include "NetworkEngine.h"
#include "QxLogger.h"
#include "Utf.h"
#include "platform/LastError.h"

using namespace PrintHelper::NetProtocol;
using iqxlib::CIqxException;

// Formats a pointer or handle, turned into an integer by H, as 16 zero-padded hex digits for log
// lines.
#define HANDLE_FMT "0x%016" PRIXPTR

namespace {

// Turns a pointer into an integer so that it can be printed with HANDLE_FMT.
uintptr_t H(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The HRESULT of the record builder's memory failures, as the log shows it.
constexpr int32_t E_OUTOFMEMORY_HR = -2147024882;

// Adapts a CPhysPrinter to IPrinterInfoSource by forwarding each call. The printer must be
// non-null; Of returns null instead of building one around a null printer.
class PhysPrinterInfo : public IPrinterInfoSource {
public:
    explicit PhysPrinterInfo(std::shared_ptr<CPhysPrinter> printer) : m_printer(std::move(printer)) {}
    uint32_t PrinterId() override { return m_printer->GetPrinterId(); }
    std::string PrinterName() override { return m_printer->GetPrinterName(); }
    // The wire carries flags as 32-bit values, so the bool becomes 1 or 0.
    uint32_t ColorPrint() override { return m_printer->IsColorCapable() ? 1 : 0; }
    // Any non-zero offset state counts as having a physical offset.
    uint32_t HasPhysicalOffset() override { return m_printer->GetOffsetState() != 0 ? 1 : 0; }
    bool GetPapersInfo(std::vector<PAPER_RECORD>& papers, DEFAULT_OFFSETS& offsets) override
    {
        return m_printer->GetPapersInfo(papers, offsets);
    }

private:
    std::shared_ptr<CPhysPrinter> m_printer;
};

// Picks the payload size limit for this client. A non-zero value passed in wins. Otherwise
// DOCRELAY_MAX_PACKET_DATA is used, but only when it is a whole decimal number from 1 to
// 0xFFFFFFFF. Otherwise the class default applies. For example, "65536" gives 65536, while "64k",
// "0" or "5000000000" fall back to the default.
uint32_t MaxDataSizeSetting(uint32_t given)
{
    if (given != 0)
        return given;
    if (const char* env = std::getenv("DOCRELAY_MAX_PACKET_DATA"); env && *env) {
        char* end = nullptr;
        unsigned long long v = std::strtoull(env, &end, 10);
        // end must reach the terminator, so trailing text of any kind rejects the whole value.
        if (end && *end == 0 && v > 0 && v <= 0xFFFFFFFFull)
            return static_cast<uint32_t>(v);
    }
    return CCourierdeskClient::kDefaultMaxDataSize;
}

// Fills each link the caller left empty with a default that goes through the global manager, and
// keeps the links that were given. The api is looked up once, here. The other defaults look up the
// engines each time they are called, so they see whatever engine exists at that moment.
CCourierdeskClient::Links ProgramLinks(CCourierdeskClient::Links links)
{
    if (!links.api) {
        CGlobalManager* gm = CGlobalManager::Instance();
        if (auto network = gm ? gm->GetNetworkEngine() : nullptr)
            links.api = network->Api();
    }
    if (!links.availablePrinters) {
        // Appends to out without clearing it, and fails only when there is no global manager or
        // client engine.
        links.availablePrinters = [](std::vector<std::shared_ptr<IPrinterInfoSource>>& out) {
            CGlobalManager* gm = CGlobalManager::Instance();
            auto engine = gm ? gm->GetClientEngine() : nullptr;
            if (!engine)
                return false;
            std::vector<std::shared_ptr<CPhysPrinter>> printers;
            engine->GetAvailablePrinters(printers);
            for (auto& p : printers)
                out.push_back(IPrinterInfoSource::Of(p));
            return true;
        };
    }
    if (!links.defaultPrinterName) {
        links.defaultPrinterName = [](std::string& name) {
            CGlobalManager* gm = CGlobalManager::Instance();
            auto engine = gm ? gm->GetClientEngine() : nullptr;
            if (!engine)
                return false;
            name = engine->GetDefaultPrinterName();
            return true;
        };
    }
    if (!links.closeConnection) {
        // Closes the channel connection on the network engine, then asks the client engine to
        // close the protocol client of that connection. Either step is skipped when its engine is
        // missing.
        links.closeConnection = [](VT_HANDLE c) {
            CGlobalManager* gm = CGlobalManager::Instance();
            if (auto network = gm ? gm->GetNetworkEngine() : nullptr)
                network->CloseChannelConnection(c);
            if (auto engine = gm ? gm->GetClientEngine() : nullptr)
                engine->CloseRdpClient("", c);
        };
    }
    return links;
}

// A thread of the client holds it through each piece of its work, so that nothing it calls can
// destroy the client under it. At the end of the piece the hold goes; when no reference is left after
// it, the client is gone or going (here, on its own thread, or on another that let go at the same
// moment and waits for this one), and the thread must return at once without touching it (true).
// Whether the hold was the last is known only after it is let go: the weak copy tells, where a count
// read before the release could be made stale by another owner letting go in between.
// A thread that finds no client to hold goes on without: the client is being destroyed on another
// thread, which waits for this one.
bool LetGo(std::shared_ptr<CCourierdeskClient>& hold)
{
    // With no hold there is nothing to release, so the thread carries on.
    if (!hold)
        return false;
    const std::weak_ptr<CCourierdeskClient> watch = hold;
    hold.reset();
    return watch.expired();
}

// Appends n raw bytes from p to the end of out.
void AppendBytes(std::vector<uint8_t>& out, const void* p, size_t n)
{
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
}

}  // namespace

// A null printer gives a null source, which every caller here checks before use.
std::shared_ptr<IPrinterInfoSource> IPrinterInfoSource::Of(std::shared_ptr<CPhysPrinter> printer)
{
    return printer ? std::make_shared<PhysPrinterInfo>(std::move(printer)) : nullptr;
}

CCourierdeskClient::CCourierdeskClient(VT_HANDLE connection, std::shared_ptr<CFileStorage> storage,
                                       std::shared_ptr<CPrintManager> manager, uint32_t negotiatedFlags, Links links)
    : m_negotiatedFlags(negotiatedFlags),
      m_storage(std::move(storage)),
      m_manager(std::move(manager)),
      m_hConn(connection),
      m_links(ProgramLinks(std::move(links))),
      m_maxDataSize(MaxDataSizeSetting(m_links.maxDataSize))
{
    // ToString already works at this point and shows RemoteInfo as not available, since no server
    // info has arrived yet.
    IQxLogger::Printf(g_pQxLogger, 3, "CCourierdeskClient::CCourierdeskClient: (37)[%s]: constructor start...",
                      ToString().c_str());
    // Storage and print manager are required only when the links ask for them.
    if (m_links.requireDocumentEngines && (!m_storage || !m_manager))
        throw CIqxException("CourierdeskClient", 40);
    // Without the channel library no byte can be read or written. The last error is set first, so
    // whoever catches the exception can read ENOSYS.
    if (!m_links.api) {
        iqxlib::SetLastError(ENOSYS);
        throw CIqxException("CourierdeskClient", 40, "channel library not loaded");
    }
    // The write thread waits on this event, so the event must exist before that thread starts.
    if (!m_writeEvent.Create(false, false))
        throw CIqxException("CourierdeskClient", 44);
    // The write thread starts here, before Run. It only sends what QueuePacket puts in the queue,
    // so it stays idle until something is queued. Swap moves the running thread into the member.
    CJoinableThread write(this, &CCourierdeskClient::WriteThread);
    m_writeThread.Swap(write);
    // The document thread waits on the data event and the read thread on the space event, so both
    // must exist before either thread starts.
    if (!m_documentDataEvent.Create(false, false) || !m_receivedSpaceEvent.Create(false, false))
        throw CIqxException("CourierdeskClient", 51);
    // The documents object is made before the document thread starts. Run later gives it the
    // client's weak reference.
    m_documents = MakeDocuments();
    CJoinableThread documents(this, &CCourierdeskClient::ProcessDocumentDataThread);
    m_documentDataThread.Swap(documents);
    IQxLogger::Printf(g_pQxLogger, 3, "CCourierdeskClient::CCourierdeskClient: (57)[%s]: constructor end", ToString().c_str());
}

// Stops the read thread first, since it is the one that queues work for the other two threads.
// Then it stops the write thread and the document thread.
CCourierdeskClient::~CCourierdeskClient()
{
    // The text is taken once, so every line logged during teardown shows the same identity.
    const std::string self = ToString();
    IQxLogger::Printf(g_pQxLogger, 3, "CCourierdeskClient::~CCourierdeskClient: (62)[%s]: [~] destructor start...", self.c_str());
    IQxLogger::Printf(g_pQxLogger, 3, "CCourierdeskClient::~CCourierdeskClient: (64)[%s]: Start waiting for 'ReadThread <id: %d>' to stop...",
                      self.c_str(), int(m_readThread.ThreadId()));
    m_readThread.Stop();
    IQxLogger::Printf(g_pQxLogger, 3, "CCourierdeskClient::~CCourierdeskClient: (67)[%s]: Start waiting for 'WriteThread <id: %d>' to stop...",
                      self.c_str(), int(m_writeThread.ThreadId()));
    m_writeThread.Stop();
    IQxLogger::Printf(g_pQxLogger, 3,
                      "CCourierdeskClient::~CCourierdeskClient: (70)[%s]: Start waiting for thread 'ProcessDocumnetData' to stop...",
                      self.c_str());
    m_documentDataThread.Stop();
    // The heap's bytes in use when a connection's client goes: a figure that grows from one
    // connection to the next tells a leak, which the resident size hides under what the allocator keeps.
    IQxLogger::Printf(g_pQxLogger, 3, "CCourierdeskClient::~CCourierdeskClient: [%s]: heap in use: %zu byte(s)", self.c_str(),
                      static_cast<size_t>(mallinfo2().uordblks));
    IQxLogger::Printf(g_pQxLogger, 3, "CCourierdeskClient::~CCourierdeskClient: (73)[%s]: [~] destructor end", self.c_str());
}

// Stores the weak self-reference under m_runLock, the same lock the document thread takes to pick
// it up, and passes it to the documents object on every call. The read thread is started only on
// the first successful call; later calls return 1 and start nothing. A CIqxException propagates.
// Any other std::exception is logged and gives 0, leaving the client not running.
uint32_t CCourierdeskClient::Run(std::weak_ptr<CCourierdeskClient> self)
{
    std::lock_guard lock(m_runLock);
    m_self = std::move(self);
    m_documents->SetInitiator(m_self, this);
    if (m_isRunning == 0) {
        try {
            CJoinableThread read(this, &CCourierdeskClient::ReadThread);
            m_readThread.Swap(read);
            m_isRunning = 1;
        } catch (const CIqxException&) {
            throw;
        } catch (const std::exception& e) {
            IQxLogger::Printf(g_pQxLogger, 0, "CCourierdeskClient::Run: (468)Exception: Error(%u) Desc(\"%s\")",
                              unsigned(iqxlib::GetLastError()), e.what());
            return 0;
        }
    }
    return m_isRunning;
}

// Builds the identity text used in every log line. The server-info lock keeps OnServerInfo from
// replacing the record while it is read, and snprintf cuts the text at 159 characters.
std::string CCourierdeskClient::ToString()
{
    char text[160];
    std::lock_guard lock(m_serverInfoLock);
    if (m_serverInfo)
        std::snprintf(text, sizeof text, "obj: " HANDLE_FMT ", hConn: " HANDLE_FMT ", RemoteInfo: <ServerId = %d, SessionId = %d>",
                      H(this), H(m_hConn), int(m_serverInfo->ServerId), int(m_serverInfo->SessionId));
    else
        std::snprintf(text, sizeof text, "obj: " HANDLE_FMT ", hConn: " HANDLE_FMT ", RemoteInfo: <not available>", H(this),
                      H(m_hConn));
    return text;
}

// Reads the atomic connected flag and logs it, without taking any lock.
bool CCourierdeskClient::IsConnected()
{
    const bool connected = m_connected.load() != 0;
    IQxLogger::Printf(g_pQxLogger, 3, "CCourierdeskClient::IsConnected: (1167)[%s]: Connected = '%s'", ToString().c_str(),
                      connected ? "yes" : "no");
    return connected;
}

// Returns a copy under the lock. It stays empty until a cmdServerInfo with valid data has arrived.
std::optional<SERVER_INFO_RECORD> CCourierdeskClient::ServerInfo()
{
    std::lock_guard lock(m_serverInfoLock);
    return m_serverInfo;
}

// Null packets are dropped. The push and the Set happen under the write lock, so the write
// thread's swap either takes this packet or is woken again for it. Any thread may call this.
void CCourierdeskClient::QueuePacket(NetPacket packet)
{
    if (!packet)
        return;
    std::lock_guard lock(m_writeLock);
    m_writeQueue.push_back(std::move(packet));
    m_writeEvent.Set();
}

// Wraps the physical printer and sends it the same way as any other printer source.
bool CCourierdeskClient::SendPrinter(bool plugged, const std::shared_ptr<CPhysPrinter>& printer)
{
    return SendPrinter(plugged, IPrinterInfoSource::Of(printer));
}

// An arrival sends the full printer record and a removal sends only the printer id. true means the
// packet was queued, not that it was written. A null printer gives false and nothing is sent.
bool CCourierdeskClient::SendPrinter(bool plugged, const std::shared_ptr<IPrinterInfoSource>& printer)
{
    if (!printer)
        return false;
    const std::string self = ToString();
    IQxLogger::Printf(g_pQxLogger, 3, "CCourierdeskClient::SendPrinter: (230)[%s]: begin... Printer: \"%s\" %s...", self.c_str(),
                      printer->PrinterName().c_str(), plugged ? "arrived" : "removed");
    if (plugged) {
        NetPrinterRecord record;
        const uint32_t size = InitializerPrinterInfo(*printer, record);
        if (size == 0) {
            IQxLogger::Printf(g_pQxLogger, 0, "CCourierdeskClient::SendPrinter: (251)[%s]: NET packet initialization error: 'printer information'",
                              self.c_str());
            return false;
        }
        NetPacket packet = BuildPrinterPluggedPacket(record, size);
        if (!packet) {
            IQxLogger::Printf(g_pQxLogger, 0, "CCourierdeskClient::SendPrinter: (246)[%s]: Error create NET packet: 'printer information'",
                              self.c_str());
            return false;
        }
        QueuePacket(std::move(packet));
        return true;
    }
    NetPacket packet = BuildPrinterUnpluggedPacket(printer->PrinterId());
    if (!packet) {
        IQxLogger::Printf(g_pQxLogger, 0, "CCourierdeskClient::SendPrinter: (264)[%s]: Error create NET packet: 'printer id'", self.c_str());
        return false;
    }
    QueuePacket(std::move(packet));
    return true;
}

// Answers cmdGetPrinterList. When the printer source is missing or fails, nothing is sent and the
// result is false. An empty list is sent with status success. When one record cannot be built, the
// loop stops and the records built so far go out with netError_Fail, and the result is false.
bool CCourierdeskClient::SendListPrinters()
{
    const std::string self = ToString();
    IQxLogger::Printf(g_pQxLogger, 3, "CCourierdeskClient::SendListPrinters: (278)[%s]: Start getting a list of printers...", self.c_str());
    std::vector<std::shared_ptr<IPrinterInfoSource>> printers;
    if (!m_links.availablePrinters || !m_links.availablePrinters(printers))
        return false;
    bool result = true;
    std::vector<std::pair<NetPrinterRecord, uint32_t>> records;
    if (printers.empty()) {
        IQxLogger::Printf(g_pQxLogger, 3, "CCourierdeskClient::SendListPrinters: (286)[%s]: Printer list is empty", self.c_str());
    } else {
        IQxLogger::Printf(g_pQxLogger, 3, "CCourierdeskClient::SendListPrinters: (288)[%s]: Number of printers: %d", self.c_str(),
                          int(printers.size()));
        for (auto& printer : printers) {
            IQxLogger::Printf(g_pQxLogger, 3,
                              "CCourierdeskClient::SendListPrinters: (297)[%s]: Attempting to add printer: \"%s\" in NET packet: 'PrinterList' ...",
                              self.c_str(), printer->PrinterName().c_str());
            NetPrinterRecord record;
            const uint32_t size = InitializerPrinterInfo(*printer, record);
            if (size == 0) {
                IQxLogger::Printf(g_pQxLogger, 0,
                                  "CCourierdeskClient::SendListPrinters: (309)[%s]: NET packet initialization error: 'printer information'",
                                  self.c_str());
                result = false;
                break;
            }
            records.emplace_back(std::move(record), size);
        }
    }
    // The list packet is built even after a failed record, so the server always gets an answer
    // whenever a list was obtained.
    NetPacket packet = BuildPrinterListPacket(records, result ? netError_Success : netError_Fail);
    if (!packet) {
        IQxLogger::Printf(g_pQxLogger, 0, "CCourierdeskClient::SendListPrinters: (323)[%s]: Error create NET packet: 'printer list'",
                          self.c_str());
        return false;
    }
    QueuePacket(std::move(packet));
    return result;
}

// Stores the server's identity for ToString and ServerInfo. The payload is skipped when it is
// shorter than the minimum, absent, or holds fewer bytes than DataSize claims. It is also skipped
// when the status is not 0 or the body does not decode.
void CCourierdeskClient::OnServerInfo(const ReceivedPacket& packet)
{
    if (packet.DataSize < kServerInfoMinSize || !packet.Data || packet.Data->size() < packet.DataSize) {
        IQxLogger::Printf(g_pQxLogger, 0,
                          "CCourierdeskClient::OnServerInfo: (1178)[%s]: Invalid data: packet size <%d byte(s)> less than size of struct "
                          "'serverinfo' <%d byte(s)>",
                          ToString().c_str(), int(packet.DataSize), int(kServerInfoMinSize));
        return;
    }
    if (packet.Status != 0) {
        IQxLogger::Printf(g_pQxLogger, 1, "CCourierdeskClient::OnServerInfo: (1208)[%s]: Fail packet status: (%s)%d. Skip packet...",
                          ToString().c_str(), GetNetCommandStatusName(packet.Status), int(packet.Status));
        return;
    }
    NET_SERVER_INFO info;
    if (!DecodeServerInfo(std::span<const uint8_t>(packet.Data->data(), packet.DataSize), info))
        return;
    SERVER_INFO_RECORD record;
    record.ServerId = info.ServerId;
    record.SessionId = info.SessionId;
    // Text fields are converted with replacement, so malformed UTF-16 from the peer never rejects
    // the record.
    record.DomainName = Utf::Utf16ToUtf8Lossy(info.DomainName);
    record.UserName = Utf::Utf16ToUtf8Lossy(info.UserName);
    // The 16 GUID bytes are stored as Data1 in 4 little-endian bytes, Data2 and Data3 in 2 each,
    // then the 8 bytes of Data4 as they are.
    PutLE32(record.Guid, info.Guid.Data1);
    PutLE16(record.Guid + 4, info.Guid.Data2);
    PutLE16(record.Guid + 6, info.Guid.Data3);
    std::memcpy(record.Guid + 8, info.Guid.Data4, 8);
    // Only the log shows the usual dashed hex form, 36 characters, well inside the 64-byte buffer.
    char guid[64];
    std::snprintf(guid, sizeof guid, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", info.Guid.Data1, info.Guid.Data2,
                  info.Guid.Data3, info.Guid.Data4[0], info.Guid.Data4[1], info.Guid.Data4[2], info.Guid.Data4[3],
                  info.Guid.Data4[4], info.Guid.Data4[5], info.Guid.Data4[6], info.Guid.Data4[7]);
    // Control characters in the peer's names are escaped, so they cannot break the log line.
    IQxLogger::Printf(g_pQxLogger, 2, "CCourierdeskClient::OnServerInfo: (1194)[%s]: Server connected. ServerId = %d, SessionId = %d, %s/%s, GUID: %s",
                      ToString().c_str(), int(record.ServerId), int(record.SessionId),
                      Utf::EscapeControls(record.DomainName).c_str(), Utf::EscapeControls(record.UserName).c_str(), guid);
    // The lock is taken only for the move, after all the logging, so ToString, which takes the
    // same lock inside the Printf above, does not deadlock.
    std::lock_guard lock(m_serverInfoLock);
    m_serverInfo = std::move(record);
}

uint32_t CCourierdeskClient::InitializerPrinterInfo(const std::shared_ptr<CPhysPrinter>& printer, NetPrinterRecord& record)
{
    if (!printer)
        return 0;
    PhysPrinterInfo source(printer);
    return InitializerPrinterInfo(source, record);
}

// Builds one printer record: a 4-byte id, a 1-byte default-printer flag, a 4-byte length of the
// items, then the items. Each item is a 2-byte type, a 4-byte body length and the body. It returns
// the record's total size, or 0 after resetting the record on any failure. 0 is never a valid
// size, since the header alone is 9 bytes.
uint32_t CCourierdeskClient::InitializerPrinterInfo(IPrinterInfoSource& printer, NetPrinterRecord& record)
{
    record.reset();
    std::string defaultName;
    // Without the default printer's name the flag byte cannot be set, so no record is built.
    if (!m_links.defaultPrinterName || !m_links.defaultPrinterName(defaultName))
        return 0;
    const std::string name = printer.PrinterName();
    const std::string self = ToString();
    try {
        // Item 1: the name as a one-string UTF-8 multistring. A name that is not valid text goes as
        // the empty multistring.
        std::vector<uint8_t> items;
        const auto wide = Utf::Utf8ToUtf16(name);
        // The name item's body is a 4-byte count of UTF-16 units plus one, then the UTF-8 bytes
        // and two zero bytes. For "HP", count is 3, textBytes is 4, the length field is 8 and the
        // item takes 14 bytes. An invalid name gives count 1 and only the two zeros.
        const uint32_t textBytes = wide ? uint32_t(name.size() + 2) : 2;
        const uint32_t count = wide ? uint32_t(wide->size() + 1) : 1;
        items.resize(6 + 4);
        PutLE16(items.data(), NET_ITEM_PRINTER_NAME);
        PutLE32(items.data() + 2, textBytes + 4);
        PutLE32(items.data() + 6, count);
        if (wide)
            AppendBytes(items, name.data(), name.size());
        items.push_back(0);
        items.push_back(0);

        // The capabilities item is added only when the handshake agreed on NET_FLAG_PRINTER_CAPS.
        // Otherwise a record without it is still valid.
        if (m_negotiatedFlags & NET_FLAG_PRINTER_CAPS) {
            DEFAULT_OFFSETS offsets;  // -1.0 each until measured
            std::vector<PAPER_RECORD> papers;
            if (!printer.GetPapersInfo(papers, offsets)) {
                IQxLogger::Printf(g_pQxLogger, 0,
                                  "CCourierdeskClient::InitializerPrinterInfo: (154)[%s]: Unable to get printer offsets. PrinterName: \"%s\"",
                                  self.c_str(), name.c_str());
                return 0;
            }
            // Papers are listed only for a printer with a physical offset. Otherwise the count is
            // 0 and the item is just its 34 fixed bytes.
            const uint32_t n = printer.HasPhysicalOffset() ? uint32_t(papers.size()) : 0;
            // The caps item is a 6-byte head, then 28 bytes: color, has-offset, four fixed-point
            // offsets and the paper count. After that come 92 bytes per paper. With 2 papers it
            // takes 34 + 184 = 218 bytes and its length field is 212.
            std::vector<uint8_t> caps(34 + size_t(92) * n, 0);
            uint8_t* c = caps.data();
            const uint32_t hasOffset = printer.HasPhysicalOffset();
            const uint32_t color = printer.ColorPrint();
            PutLE16(c, NET_ITEM_PRINTER_CAPS);
            PutLE32(c + 2, 28 + 92 * n);
            PutLE32(c + 6, color);
            PutLE32(c + 10, hasOffset);
            PutLE32(c + 14, ToFixedPoint(offsets.PhysicalX));
            PutLE32(c + 18, ToFixedPoint(offsets.PhysicalY));
            PutLE32(c + 22, ToFixedPoint(offsets.CalculatedX));
            PutLE32(c + 26, ToFixedPoint(offsets.CalculatedY));
            PutLE32(c + 30, n);
            IQxLogger::Printf(g_pQxLogger, 2,
                              "CCourierdeskClient::InitializerPrinterInfo: (172)[%s]: Send printer \"%s\" capabilities: ColorPrint: \"%s\", "
                              "HasPhysicalOffset: \"%s\", DefaultOffsets[PhysicalX = %0.2f, PhysicalY = %0.2f, CalculatedX = %0.2f, "
                              "CalculatedY = %0.2f]",
                              self.c_str(), name.c_str(), color ? "yes" : "no", hasOffset ? "yes" : "no",
                              double(offsets.PhysicalX), double(offsets.PhysicalY), double(offsets.CalculatedX),
                              double(offsets.CalculatedY));
            for (uint32_t i = 0; i < n; ++i) {
                const PAPER_RECORD& p = papers[i];
                // Each paper entry holds size, then length, then width, then 32 UTF-16 units of
                // form name at offset 12, then four offsets at 76, 80, 84 and 88, filling 92
                // bytes.
                uint8_t* r = c + 34 + size_t(92) * i;
                PutLE32(r, p.PaperSize);
                PutLE32(r + 4, p.PaperLength);
                PutLE32(r + 8, p.PaperWidth);
                for (size_t u = 0; u < 32; ++u)
                    PutLE16(r + 12 + 2 * u, u < 31 ? uint16_t(p.FormName[u]) : 0);
                PutLE32(r + 76, p.PhysicalOffsetX);
                PutLE32(r + 80, p.PhysicalOffsetY);
                PutLE32(r + 84, p.OffsetX);
                PutLE32(r + 88, p.OffsetY);
                const std::string form = Utf::Utf16ToUtf8Lossy(Utf::FieldView(p.FormName, 31));
                IQxLogger::Printf(g_pQxLogger, 2,
                                  "CCourierdeskClient::InitializerPrinterInfo: (178)[%s]: Send printer \"%s\" capabilities: FormName = %s, "
                                  "PaperSize = %d, PaperWidth = %d, PaperLength = %d PhysicalOffsetX=%0.2f, PhysicalOffsetY=%0.2f, "
                                  "OffsetX=%0.2f, OffsetY=%0.2f",
                                  self.c_str(), name.c_str(), form.c_str(), int(p.PaperSize), int(p.PaperWidth), int(p.PaperLength),
                                  double(FromFixedPoint(p.PhysicalOffsetX)), double(FromFixedPoint(p.PhysicalOffsetY)),
                                  double(FromFixedPoint(p.OffsetX)), double(FromFixedPoint(p.OffsetY)));
            }
            // This catch names the caps item in the log. Any other allocation failure in the
            // record reaches the outer catch, which logs the name item.
            try {
                items.insert(items.end(), caps.begin(), caps.end());
            } catch (const std::bad_alloc&) {
                IQxLogger::Printf(g_pQxLogger, 0,
                                  "CCourierdeskClient::InitializerPrinterInfo: (187)[%s]: Unable to add \"PrinterCaps\" to packet 'VariableData'. hr = %d",
                                  self.c_str(), int(E_OUTOFMEMORY_HR));
                return 0;
            }
        }

        // The 9 header bytes plus the items. "HP" without caps gives 9 + 14 = 23; with a 2-paper
        // caps item it gives 23 + 218 = 241.
        const uint32_t size = uint32_t(9 + items.size());
        record = AllocNetPrinterRecord(size);
        if (!record) {
            IQxLogger::Printf(g_pQxLogger, 0,
                              "CCourierdeskClient::InitializerPrinterInfo: (197)[%s]: Unable to allocate memory. Size = %d, GLE=%d",
                              self.c_str(), int(size), iqxlib::GetLastError());
            return 0;
        }
        uint8_t* out = record.get();
        PutLE32(out, printer.PrinterId());
        // The flag is 1 only when the name matches the default printer's name byte for byte.
        out[4] = name == defaultName ? 1 : 0;
        PutLE32(out + 5, uint32_t(items.size()));
        std::memcpy(out + 9, items.data(), items.size());
        return size;
    } catch (const std::bad_alloc&) {
        IQxLogger::Printf(g_pQxLogger, 0,
                          "CCourierdeskClient::InitializerPrinterInfo: (144)[%s]: Unable to add PrinterName: \"%s\" to packet 'VariableData'. hr = %d",
                          self.c_str(), name.c_str(), int(E_OUTOFMEMORY_HR));
        record.reset();
        return 0;
    }
}

// Reads a payload in growing pieces, so the memory reserved follows the bytes that actually arrive
// rather than the size the peer claims. Each piece after the first is as large as everything
// delivered so far, but at least kFirstReadPiece and at most what is left. With first piece P and
// size 5P, the reads are P, P, 2P and P. It returns false only when the first read fails. A stream
// that ends later gives true with delivered below size.
bool CCourierdeskClient::ReadPayload(uint32_t size, ReceivedPayload& data, uint32_t& delivered)
{
    delivered = 0;
    uint32_t piece = std::min(size, kFirstReadPiece);
    while (delivered < size) {
        data.Reserve(size_t(delivered) + piece);
        uint32_t count = piece;
        if (!m_links.api->VtReadData(m_hConn, data.data() + delivered, &count, VT_INFINITE)) {
            // Bytes of earlier pieces were delivered: the stream ended inside the payload.
            if (delivered == 0)
                return false;
            break;
        }
        // Counts no more than was asked for, even if the library reports more.
        delivered += std::min(count, piece);
        if (count < piece)
            break;   // the stream ended early: what came is all there is
        piece = std::min(size - delivered, std::max(delivered, kFirstReadPiece));
    }
    data.SetSize(delivered);
    return true;
}

// Blocks the read thread while the bytes queued for the document thread are at or above
// kReceivedQueueBytes, and logs once per pause. Every Set of the space event makes it check again.
// It returns false when the stop event fires or the wait fails, and the read thread then ends
// without closing the connection.
bool CCourierdeskClient::WaitForReceivedSpace(iqxlib::Event& stopEvent)
{
    for (bool logged = false; m_receivedBytes.load() >= kReceivedQueueBytes; logged = true) {
        if (!logged)
            IQxLogger::Printf(g_pQxLogger, 3,
                              "CCourierdeskClient::ReadThread: [%s]: %llu byte(s) of received messages wait for the document thread: "
                              "reading paused",
                              ToString().c_str(), static_cast<unsigned long long>(m_receivedBytes.load()));
        const uint32_t wait = iqxlib::WaitAny({stopEvent, m_receivedSpaceEvent}, iqxlib::INFINITE);
        if (wait != iqxlib::WAIT_OBJECT_0 + 1)
            return false;
    }
    return true;
}

// Reads packets until the stream ends, a protocol error or exception occurs, or the client is
// stopped. Only a protocol error or an exception makes this thread close the connection. It
// returns the final netError status.
int CCourierdeskClient::ReadThread(iqxlib::Event& stopEvent, void*)
{
    const std::string begin = ToString();
    IQxLogger::Printf(g_pQxLogger, 3, "CCourierdeskClient::ReadThread: (334)[%s]: begin...", begin.c_str());
    uint32_t result = netError_Success;
    bool channelClosed = false;
    bool stopped = false;
    const std::weak_ptr<CCourierdeskClient> self = m_self;
    std::shared_ptr<CCourierdeskClient> hold;
    try {
        for (;;) {
            if (!WaitForReceivedSpace(stopEvent)) {
                stopped = true;
                break;
            }
            uint8_t raw[kNetPacketHeaderSize] = {};
            uint32_t count = kNetPacketHeaderSize;
            // A header cut short by the end of the stream is as good as no header.
            const bool read = m_links.api->VtReadData(m_hConn, raw, &count, VT_INFINITE) != 0;
            // The hold is taken only after the blocking read returns, so a thread waiting on a
            // silent peer does not keep the client alive. A null result means the client is going,
            // and the loop carries on without a hold.
            hold = self.lock();
            if (!read || count != kNetPacketHeaderSize) {
                IQxLogger::Printf(g_pQxLogger, 0,
                                  "CCourierdeskClient::ReadThread: (348)[%s]: Unable to read NET packet header. HeaderSize = %d byte(s), GLE=%d",
                                  ToString().c_str(), int(kNetPacketHeaderSize), iqxlib::GetLastError());
                result = netError_IoVantlerClose;
                channelClosed = true;
                break;
            }
            // An oversized DataSize is rejected before anything is allocated. The error result
            // goes with channelClosed still false, so the connection is closed below.
            const NET_PACKET_HEADER header = DecodeHeader(raw);
            IQxLogger::Printf(g_pQxLogger, 2,
                              "CCourierdeskClient::ReadThread: (354)[%s]: Command received from server: %s(%d), status = %d, DataSize = %d byte(s)",
                              ToString().c_str(), GetNetCommandName(header.Command), int(header.Command), int(header.Status),
                              int(header.DataSize));
            ReceivedPacket packet;
            packet.Command = header.Command;
            packet.Status = header.Status;
            packet.DataSize = header.DataSize;
            if (header.DataSize != 0) {
                // The size comes from the peer: past the limit nothing is allocated and the
                // connection goes.
                if (header.DataSize > m_maxDataSize) {
                    IQxLogger::Printf(g_pQxLogger, 0,
                                      "CCourierdeskClient::ReadThread: [%s]: Protocol error: DataSize = %u byte(s) exceeds the limit of %u byte(s)",
                                      ToString().c_str(), header.DataSize, m_maxDataSize);
                    result = netError_Fail;
                    break;
                }
                IQxLogger::Printf(g_pQxLogger, 3, "CCourierdeskClient::ReadThread: (359)[%s]: Trying to read command data: %d byte(s)...",
                                  ToString().c_str(), int(header.DataSize));
                packet.Data = std::make_shared<ReceivedPayload>();
                // On success DataSize becomes the number of bytes actually delivered, which can be
                // fewer than the header said if the stream ended. The next header read then fails.
                if (!ReadPayload(header.DataSize, *packet.Data, packet.DataSize)) {
                    IQxLogger::Printf(g_pQxLogger, 0,
                                      "CCourierdeskClient::ReadThread: (373)[%s]: Unable to read NET packet data. DataSize = %d byte(s), GLE=%d",
                                      ToString().c_str(), int(header.DataSize), iqxlib::GetLastError());
                    result = netError_IoVantlerClose;
                    channelClosed = true;
                    break;
                }
            }
            // Document commands go to the document thread. Printer lists, job control and server
            // info are handled here on the read thread, and a late cmdNegotiate is only logged.
            switch (header.Command) {
            case cmdNegotiate:
                IQxLogger::Printf(g_pQxLogger, 1, "CCourierdeskClient::ReadThread: (382)[%s]: Unexpected sequence of commands: %s(%d)",
                                  ToString().c_str(), GetNetCommandName(header.Command), int(header.Command));
                break;
            case cmdGetPrinterList:
                if (!SendListPrinters())
                    IQxLogger::Printf(g_pQxLogger, 0, "CCourierdeskClient::ReadThread: (391)[%s]: SendListPrinters() fail", ToString().c_str());
                break;
            case cmdStartDocument:
            case cmdPrintPage:
            case cmdEndDocument:
                if (header.Status != 0) {
                    IQxLogger::Printf(g_pQxLogger, 1, "CCourierdeskClient::ReadThread: (401)[%s]: Fail packet status: (%s)%d. Skip packet...",
                                      ToString().c_str(), GetNetCommandStatusName(header.Status), int(header.Status));
                    break;
                }
                {
                    // The cost is added before the packet is queued, under the same lock the
                    // document thread uses to take the queue. This keeps WaitForReceivedSpace from
                    // seeing the packet queued but not yet counted.
                    std::lock_guard lock(m_receivedLock);
                    m_receivedBytes.fetch_add(QueuedCost(packet));
                    m_receivedQueue.push_back(std::move(packet));
                    m_documentDataEvent.Set();
                }
                break;
            case cmdJobControl:
                if (!RemoteDocumentControl(packet))
                    IQxLogger::Printf(g_pQxLogger, 0, "CCourierdeskClient::ReadThread: (412)[%s]: Error job control", ToString().c_str());
                break;
            case cmdServerInfo:
                OnServerInfo(packet);
                break;
            default:
                IQxLogger::Printf(g_pQxLogger, 0, "CCourierdeskClient::ReadThread: (416)[%s]: Unknown NET command:  %s(%d)",
                                  ToString().c_str(), GetNetCommandName(header.Command), int(header.Command));
                break;
            }
            // No yield after a message: on a busy machine each hands the processor to whatever else is
            // runnable for its whole slice, and a flood of small messages waited that long for every one.
            if (LetGo(hold))
                return int(result);
        }
    } catch (const CIqxException& e) {
        IQxLogger::Printf(g_pQxLogger, 0, "CCourierdeskClient::ReadThread: (428)Exception => Error (%d), Module: \"%s\" (%d). %s",
                          int(e.Error()), e.Module().c_str(), int(e.Line()), e.Text().c_str());
        result = netError_Fail;
    } catch (const std::bad_alloc& e) {
        IQxLogger::Printf(g_pQxLogger, 0, "CCourierdeskClient::ReadThread: (444)Exception => \"%.255s\". GLE = %d", e.what(),
                          iqxlib::GetLastError());
        result = netError_Fail;
    } catch (const std::exception& e) {
        IQxLogger::Printf(g_pQxLogger, 0, "CCourierdeskClient::ReadThread: (436)Exception => Descr: \"%s\"", e.what());
        result = netError_Fail;
    }
    IQxLogger::Printf(g_pQxLogger, 3, "CCourierdeskClient::ReadThread: (449)[%s]: End. Result = (%s)%d", ToString().c_str(),
                      GetNetCommandStatusName(result), int(result));
    // The peer is still there after a protocol error or an exception: nobody would read its
    // connection any more, so it goes like one that broke. A stop comes from the owner, who closes it.
    if (!channelClosed && !stopped && m_links.closeConnection)
        m_links.closeConnection(m_hConn);
    return int(result);   // `hold` goes last: the client may go with it, after everything here
}

// Sends queued packets until stopped or until a write fails. Each wake-up takes the whole queue
// under the lock and writes it outside the lock, so QueuePacket never waits on the channel. On
// stop the queue is still drained once, so packets queued before the stop are written. After a
// failed write, the rest of that batch is dropped and the thread ends with
// netError_IoVantlerClose.
int CCourierdeskClient::WriteThread(iqxlib::Event& stopEvent, void*)
{
    IQxLogger::Printf(g_pQxLogger, 3, "CCourierdeskClient::WriteThread: (1029)[%s]: begin...", ToString().c_str());
    uint32_t result = netError_Success;
    for (bool stop = false; !stop;) {
        const uint32_t wait = iqxlib::WaitAny({stopEvent, m_writeEvent}, iqxlib::INFINITE);
        if (wait != iqxlib::WAIT_OBJECT_0 && wait != iqxlib::WAIT_OBJECT_0 + 1) {
            IQxLogger::Printf(g_pQxLogger, 0,
                              "CCourierdeskClient::WriteThread: (1037)[%s]: Failed to wait for write NET packet notification. GLE=%d, dwWait = %d",
                              ToString().c_str(), iqxlib::GetLastError(), -1);
            result = netError_Fail;
            break;
        }
        if (wait == iqxlib::WAIT_OBJECT_0) {
            IQxLogger::Printf(g_pQxLogger, 2, "CCourierdeskClient::WriteThread: (1043)[%s]: Stop on exit event...", ToString().c_str());
            stop = true;
        }
        std::deque<NetPacket> batch;
        {
            std::lock_guard lock(m_writeLock);
            batch.swap(m_writeQueue);
        }
        bool failed = false;
        for (const NetPacket& packet : batch) {
            uint32_t count = uint32_t(packet->size());
            if (!m_links.api->VtWriteData(m_hConn, packet->data(), &count, VT_INFINITE)) {
                IQxLogger::Printf(g_pQxLogger, 0,
                                  "CCourierdeskClient::WriteThread: (1068)[%s]: Unable to write NET packet(p = " HANDLE_FMT
                                  "). PacketSize = %d, GLE=%d",
                                  ToString().c_str(), H(packet.get()), int(packet->size()), iqxlib::GetLastError());
                failed = true;
                break;
            }
        }
        if (failed) {
            result = netError_IoVantlerClose;
            break;
        }
        if (stop)
            IQxLogger::Printf(g_pQxLogger, 4, "CCourierdeskClient::WriteThread: (1081)[%s]: Stop on exit event. Exit...", ToString().c_str());
    }
    IQxLogger::Printf(g_pQxLogger, 3, "CCourierdeskClient::WriteThread: (1085)[%s]: End. Result = (%s)%d", ToString().c_str(),
                      GetNetCommandStatusName(result), int(result));
    return int(result);
}

// Hands queued document commands to ProcessReceivedPacket one at a time. After each one it frees
// the packet's memory and signals the read thread that space is free. An exception from one packet
// is logged and the next packet is still processed. A stop drains the queue once more and ends
// with 1; a failed wait ends at once with 0, leaving the queue unprocessed.
int CCourierdeskClient::ProcessDocumentDataThread(iqxlib::Event& stopEvent, void*)
{
    IQxLogger::Printf(g_pQxLogger, 3, "CCourierdeskClient::ProcessDocumentDataThread: (481)[%s]: begin...", ToString().c_str());
    int result = 0;
    // The thread starts before Run gives the client its reference: it is taken once Run has set it,
    // at a wake-up when no hold is in this thread's hands (a client being destroyed elsewhere then
    // waits for this thread).
    std::weak_ptr<CCourierdeskClient> self;
    bool given = false;
    for (bool stop = false; !stop;) {
        const uint32_t wait = iqxlib::WaitAny({stopEvent, m_documentDataEvent}, iqxlib::INFINITE);
        if (wait == iqxlib::WAIT_OBJECT_0) {
            IQxLogger::Printf(g_pQxLogger, 3, "CCourierdeskClient::ProcessDocumentDataThread: (491)[%s]: Event 'Stop' signaled",
                              ToString().c_str());
            stop = true;
        } else if (wait != iqxlib::WAIT_OBJECT_0 + 1) {
            IQxLogger::Printf(g_pQxLogger, 3,
                              "CCourierdeskClient::ProcessDocumentDataThread: (495)[%s]: WaitForMultipleObjects() failed. Reason = %d, GLE=%d",
                              ToString().c_str(), int(wait), iqxlib::GetLastError());
            result = 0;
            break;
        }
        std::deque<ReceivedPacket> local;
        {
            std::lock_guard lock(m_receivedLock);
            local.swap(m_receivedQueue);
        }
        // m_runLock keeps Run from writing m_self while it is copied. given stays false, and the
        // copy is retried on later wake-ups, until a live reference is seen.
        if (!given) {
            std::lock_guard lock(m_runLock);
            self = m_self;
            given = !self.expired();
        }
        // A null hold, either before Run or while the client is being destroyed elsewhere, still
        // lets the queue be processed.
        std::shared_ptr<CCourierdeskClient> hold = self.lock();
        while (!local.empty()) {
            ReceivedPacket packet = std::move(local.front());
            local.pop_front();
            try {
                ProcessReceivedPacket(packet);
            } catch (...) {
                try {
                    iqxlib::LogCaughtException("CCourierdeskClient::ProcessDocumentDataThread", 930, 936);
                } catch (...) {
                }
            }
            // The message's memory goes before the read thread may take the next one.
            const uint64_t cost = QueuedCost(packet);
            packet = ReceivedPacket{};
            m_receivedBytes.fetch_sub(cost);
            m_receivedSpaceEvent.Set();
            // Lets other runnable threads, such as a read thread woken by the event, run between
            // packets.
            std::this_thread::yield();
        }
        // When the hold was the last, it returns without the end log, which would touch the
        // client.
        if (LetGo(hold))
            return result;
        if (stop)
            result = 1;
    }
    IQxLogger::Printf(g_pQxLogger, 3, "CCourierdeskClient::ProcessDocumentDataThread: (941)[%s]: end. Res = %d", ToString().c_str(), result);
    return result;
}
