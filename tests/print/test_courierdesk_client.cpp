// The protocol client over a socketpair channel: printer-list answers and printer records byte for
// byte, plugged and unplugged reports, server information, the dispatch of every command, the payload
// limit, a failed write, and the read thread started once; memory that follows the bytes received, the
// bound of the received messages, and every end of the read loop but a closed channel closing it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cinttypes>
#include <cstring>
#include <new>
#include <stdexcept>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "CourierdeskClient.h"
#include "IqxException.h"
#include "engine_test_support.h"
#include "fake_channel.h"
#include "hooked_logger.h"

using namespace std::chrono_literals;
using namespace PrintHelper::NetProtocol;
using fake_channel::Header;
using fake_channel::Peer;
using Bytes = std::vector<uint8_t>;

namespace {

struct FakePrinter : IPrinterInfoSource {
    uint32_t id = 1;
    std::string name = "P1";
    uint32_t color = 1;
    uint32_t measured = 1;
    bool papersOk = true;
    std::vector<PAPER_RECORD> papers;
    DEFAULT_OFFSETS offsets{};   // -1.0 each: what the printer leaves when it cannot measure

    uint32_t PrinterId() override { return id; }
    std::string PrinterName() override { return name; }
    uint32_t ColorPrint() override { return color; }
    uint32_t HasPhysicalOffset() override { return measured; }
    bool GetPapersInfo(std::vector<PAPER_RECORD>& out, DEFAULT_OFFSETS& o) override
    {
        if (!papersOk)
            return false;
        out = papers;
        if (measured)
            o = offsets;
        return true;
    }
};

std::shared_ptr<FakePrinter> Printer(uint32_t id, std::string name)
{
    auto p = std::make_shared<FakePrinter>();
    p->id = id;
    p->name = std::move(name);
    return p;
}

void Le32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
void Le16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// The record of a printer without capabilities: id, default flag, then item 1 with an ASCII name.
Bytes NameRecord(uint32_t id, bool isDefault, const std::string& name, size_t capsBytes = 0)
{
    Bytes b;
    Le32(b, id);
    b.push_back(isDefault ? 1 : 0);
    Le32(b, uint32_t(6 + 4 + name.size() + 2 + capsBytes));
    Le16(b, 1);
    Le32(b, uint32_t(4 + name.size() + 2));
    Le32(b, uint32_t(name.size() + 1));
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    b.push_back(0);
    return b;
}

// Closes the client's channel, as its owner does, and lets the client go once its read thread has
// ended and holds it no more: the last reference is then this one, and the client is destroyed here
// with its threads joined, before the test's logger and channel go.
template <class Log>
void CloseAndRelease(Peer& peer, std::shared_ptr<CCourierdeskClient>& client, Log& log)
{
    fake_channel::Close(peer.Handle());
    if (!client)
        return;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while ((!log.Has("ReadThread: (449)[") || client.use_count() != 1) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(client.use_count(), 1) << "a thread of the client still holds it";
    client.reset();
}

class ClientFixture : public ::testing::Test {
protected:
    void Make(uint32_t flags, uint32_t maxData = 0)
    {
        CourierdeskLinks links;
        links.api = fake_channel::Table();
        links.availablePrinters = [this](std::vector<std::shared_ptr<IPrinterInfoSource>>& out) {
            std::lock_guard lock(m);
            if (!engineAlive)
                return false;
            out.assign(printers.begin(), printers.end());
            return true;
        };
        links.defaultPrinterName = [this](std::string& name) {
            std::lock_guard lock(m);
            name = defaultName;
            return engineAlive;
        };
        links.closeConnection = [this](VT_HANDLE c) {
            // Counted first: tests read the count once the peer sees the connection closed.
            {
                std::lock_guard lock(m);
                ++closes;
            }
            fake_channel::Close(c);
        };
        links.maxDataSize = maxData;
        if (api)
            links.api = api;
        client = std::make_shared<CCourierdeskClient>(peer.Handle(), nullptr, nullptr, flags, links);
        ASSERT_EQ(client->Run(client), 1u);
    }
    void TearDown() override
    {
        CloseAndRelease(peer, client, log);
    }
    std::optional<std::pair<Bytes, Bytes>> Recv()
    {
        auto h = peer.Recv(9);
        if (!h)
            return std::nullopt;
        uint32_t size = GetLE32(h->data() + 5);
        auto body = peer.Recv(size);
        if (!body)
            return std::nullopt;
        return std::make_pair(*h, *body);
    }
    bool WaitLog(const std::string& part, std::chrono::milliseconds t = 5s)
    {
        auto end = std::chrono::steady_clock::now() + t;
        while (!log.Has(part)) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    engine_test::CapturingLogger log;
    Peer peer;
    std::mutex m;
    bool engineAlive = true;
    std::string defaultName = "P1";
    std::vector<std::shared_ptr<IPrinterInfoSource>> printers;
    int closes = 0;
    std::shared_ptr<CCourierdeskClient> client;
    const VantlerApi* api = nullptr;   // null: the plain socketpair table
};

}  // namespace

// Item 4 of a printer whose papers list is empty: default offsets -1.0, no paper records.
static void AppendEmptyCaps(Bytes& r, uint32_t color, uint32_t measured)
{
    Le16(r, 4);
    Le32(r, 28);
    Le32(r, color);
    Le32(r, measured);
    for (int i = 0; i < 4; ++i)
        for (uint8_t b : {0xFF, 0xFF, 0x01, 0x00})
            r.push_back(b);
    Le32(r, 0);
}

class PrinterListAnswers : public ClientFixture, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(PrinterListAnswers, NoneOneAndThreePrinters)
{
    const uint32_t flags = GetParam();
    const bool caps = flags & 0x10;
    Make(flags);
    auto record = [&](uint32_t id, bool isDefault, const std::string& name) {
        Bytes r = NameRecord(id, isDefault, name, caps ? 34 : 0);
        if (caps)
            AppendEmptyCaps(r, 1, 1);
        return r;
    };
    // None: status 0, DataSize 4, Count 0.
    ASSERT_TRUE(peer.Send(Header(cmdGetPrinterList, 0, 0)));
    auto p = Recv();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->first, Header(cmdGetPrinterList, 0, 4));
    EXPECT_EQ(p->second, (Bytes{0, 0, 0, 0}));

    // One, the default one (a request payload is ignored).
    printers = {Printer(1, "P1")};
    ASSERT_TRUE(peer.Send(Header(cmdGetPrinterList, 0, 3)));
    ASSERT_TRUE(peer.Send(Bytes{9, 9, 9}));
    p = Recv();
    ASSERT_TRUE(p);
    Bytes one = {1, 0, 0, 0};
    Bytes r1 = record(1, true, "P1");
    ASSERT_EQ(r1.size(), caps ? 57u : 23u);
    one.insert(one.end(), r1.begin(), r1.end());
    EXPECT_EQ(p->first, Header(cmdGetPrinterList, 0, uint32_t(one.size())));
    EXPECT_EQ(p->second, one);

    // Three, in the engine's order; the default name matches exactly only ("p1" is not "P1").
    printers = {Printer(1, "P1"), Printer(7, "p1"), Printer(9, "Sala 3")};
    ASSERT_TRUE(peer.Send(Header(cmdGetPrinterList, 0, 0)));
    p = Recv();
    ASSERT_TRUE(p);
    Bytes three = {3, 0, 0, 0};
    for (const Bytes& r : {record(1, true, "P1"), record(7, false, "p1"), record(9, false, "Sala 3")})
        three.insert(three.end(), r.begin(), r.end());
    EXPECT_EQ(p->first, Header(cmdGetPrinterList, 0, uint32_t(three.size())));
    EXPECT_EQ(p->second, three);
}

INSTANTIATE_TEST_SUITE_P(Flags, PrinterListAnswers, ::testing::Values(0u, 0x77u),
                         [](const auto& info) { return info.param ? std::string("WithCaps") : std::string("NoCaps"); });

TEST_F(ClientFixture, PrinterListWithCapabilitiesEndsAtAFailingPrinter)
{
    Make(0x77);
    auto good = Printer(1, "P1");
    good->measured = 0;
    auto offline = Printer(2, "Offline");
    offline->papersOk = false;
    printers = {good, offline, Printer(3, "Later")};
    ASSERT_TRUE(peer.Send(Header(cmdGetPrinterList, 0, 0)));
    auto p = Recv();
    ASSERT_TRUE(p);
    // Only the record before the failure, Status 1, Count 1.
    Bytes expect = {1, 0, 0, 0};
    Bytes r = NameRecord(1, true, "P1", 34);
    AppendEmptyCaps(r, 1, 0);
    expect.insert(expect.end(), r.begin(), r.end());
    EXPECT_EQ(p->first, Header(cmdGetPrinterList, 1, uint32_t(expect.size())));
    EXPECT_EQ(p->second, expect);
    EXPECT_TRUE(log.Has("(154)"));
    EXPECT_TRUE(WaitLog("(391)"));
    // When the engine is gone nothing is sent.
    {
        std::lock_guard lock(m);
        engineAlive = false;
    }
    ASSERT_TRUE(peer.Send(Header(cmdGetPrinterList, 0, 0)));
    EXPECT_TRUE(WaitLog("Start getting a list of printers"));
    EXPECT_TRUE(peer.Silent(150ms));
}

TEST_F(ClientFixture, RecordWithThreeMeasuredPapers)
{
    Make(0x10);
    FakePrinter printer;
    printer.name = "PDF";
    printer.color = 0;
    printer.offsets = {0.25f, 1.5f, -1.0f, 0.0f};
    for (uint32_t i = 0; i < 3; ++i) {
        PAPER_RECORD paper;
        paper.PaperSize = 9 + i;
        paper.PaperLength = 2970 + i;
        paper.PaperWidth = 2100 + i;
        // The first name fills all 32 units: the record carries 31 and a NUL.
        for (size_t u = 0; u < (i == 0 ? 32u : 2u); ++u)
            paper.FormName[u] = char16_t('A' + u % 26);
        paper.PhysicalOffsetX = ToFixedPoint(0.25f);
        paper.OffsetY = ToFixedPoint(1.5f);
        printer.papers.push_back(paper);
    }
    NetPrinterRecord record;
    const uint32_t size = client->InitializerPrinterInfo(printer, record);
    ASSERT_EQ(size, 9u + 6 + 4 + 5 + 310);
    const uint8_t* caps = record.get() + 9 + 15;
    EXPECT_EQ(GetLE16(caps), 4);
    EXPECT_EQ(GetLE32(caps + 2), 304u);
    EXPECT_EQ(GetLE32(caps + 6), 0u);
    EXPECT_EQ(GetLE32(caps + 10), 1u);
    EXPECT_EQ(Bytes(caps + 14, caps + 30), (Bytes{0, 0, 0, 0x40, 1, 0, 0, 0x80, 0xFF, 0xFF, 0x01, 0x00, 0, 0, 0, 0}));
    EXPECT_EQ(GetLE32(caps + 30), 3u);
    const uint8_t* first = caps + 34;
    EXPECT_EQ(GetLE32(first), 9u);
    EXPECT_EQ(GetLE32(first + 4), 2970u);   // length before width
    EXPECT_EQ(GetLE32(first + 8), 2100u);
    EXPECT_EQ(GetLE16(first + 12 + 2 * 30), uint16_t('A' + 30 % 26));
    EXPECT_EQ(GetLE16(first + 12 + 2 * 31), 0);
    EXPECT_EQ(Bytes(first + 76, first + 80), (Bytes{0, 0, 0, 0x40}));
    EXPECT_EQ(Bytes(first + 88, first + 92), (Bytes{1, 0, 0, 0x80}));
    EXPECT_EQ(GetLE32(caps + 34 + 92 * 2), 11u);
    EXPECT_TRUE(log.Has("capabilities: ColorPrint: \"no\", HasPhysicalOffset: \"yes\", DefaultOffsets[PhysicalX = 0.25, "
                        "PhysicalY = 1.50, CalculatedX = -1.00, CalculatedY = 0.00]"));
    EXPECT_TRUE(log.Has("FormName = AB, PaperSize = 10, PaperWidth = 2101, PaperLength = 2971 PhysicalOffsetX=0.25"));

    // A name that is not valid text goes as the empty multistring.
    FakePrinter broken;
    broken.name = "bad\xff";
    broken.measured = 0;
    ASSERT_EQ(client->InitializerPrinterInfo(broken, record), 9u + 12 + 34);
    EXPECT_EQ(Bytes(record.get() + 9, record.get() + 21), (Bytes{1, 0, 6, 0, 0, 0, 1, 0, 0, 0, 0, 0}));
}

TEST_F(ClientFixture, PluggedAndUnpluggedReports)
{
    Make(0);
    auto p = Printer(5, "Sala");
    EXPECT_TRUE(client->SendPrinter(true, std::shared_ptr<IPrinterInfoSource>(p)));
    EXPECT_TRUE(client->SendPrinter(false, std::shared_ptr<IPrinterInfoSource>(p)));
    auto plugged = Recv();
    ASSERT_TRUE(plugged);
    EXPECT_EQ(plugged->first, Header(cmdPrinterPlugged, 0, 9 + 14 + 2));
    EXPECT_EQ(plugged->second, NameRecord(5, false, "Sala"));
    auto unplugged = Recv();
    ASSERT_TRUE(unplugged);
    EXPECT_EQ(unplugged->first, Header(cmdPinterUnplugged, 0, 4));
    EXPECT_EQ(unplugged->second, (Bytes{5, 0, 0, 0}));
    // Without the client engine a printer gets no record.
    {
        std::lock_guard lock(m);
        engineAlive = false;
    }
    EXPECT_FALSE(client->SendPrinter(true, std::shared_ptr<IPrinterInfoSource>(p)));
    EXPECT_TRUE(log.Has("(251)"));
}

TEST_F(ClientFixture, ServerInformationNeedsTheWholeRecordAndStatusZero)
{
    Make(0);
    NET_SERVER_INFO info;
    info.ServerId = 12;
    info.SessionId = 34;
    info.UserName = u"maria";
    info.DomainName = u"CORP";
    info.Guid.Data1 = 0x01234567;
    info.Guid.Data2 = 0x89ab;
    info.Guid.Data3 = 0xcdef;
    for (int i = 0; i < 8; ++i)
        info.Guid.Data4[i] = uint8_t(0x10 * i + 1);
    Bytes body = EncodeServerInfo(info);
    ASSERT_TRUE(peer.Send(Header(cmdServerInfo, 0, 569)));
    ASSERT_TRUE(peer.Send(Bytes(body.begin(), body.begin() + 569)));
    ASSERT_TRUE(WaitLog("packet size <569 byte(s)> less than size of struct 'serverinfo' <570 byte(s)>"));
    ASSERT_TRUE(peer.Send(Header(cmdServerInfo, 6, 570)));
    ASSERT_TRUE(peer.Send(body));
    ASSERT_TRUE(WaitLog("(1208)"));
    EXPECT_FALSE(client->ServerInfo().has_value());
    EXPECT_TRUE(client->ToString().ends_with("RemoteInfo: <not available>"));
    ASSERT_TRUE(peer.Send(Header(cmdServerInfo, 0, 570)));
    ASSERT_TRUE(peer.Send(body));
    ASSERT_TRUE(WaitLog("Server connected. ServerId = 12, SessionId = 34, CORP/maria, GUID: 01234567-89ab-cdef-0111-213141516171"));
    EXPECT_TRUE(client->ToString().ends_with("RemoteInfo: <ServerId = 12, SessionId = 34>"));
}

TEST_F(ClientFixture, DispatchOfEveryOtherCommand)
{
    Make(0);
    ASSERT_TRUE(peer.Send(Header(cmdNegotiate, 0, 0)));
    ASSERT_TRUE(peer.Send(Header(cmdPrintStatistic, 0, 0)));
    ASSERT_TRUE(peer.Send(Header(77, 0, 2)));
    ASSERT_TRUE(peer.Send(Bytes{1, 2}));
    ASSERT_TRUE(peer.Send(Header(cmdPrintPage, 6, 0)));
    ASSERT_TRUE(peer.Send(Header(cmdEndDocument, 0, 0)));   // no payload: reaches the document thread
    ASSERT_TRUE(peer.Send(Header(cmdJobControl, 0, 0)));
    ASSERT_TRUE(WaitLog("(412)"));
    EXPECT_TRUE(log.Has("Unexpected sequence of commands: cmdNegotiate(0)"));
    EXPECT_TRUE(log.Has("Unknown NET command:  cmdPrintStatistic(10)"));
    EXPECT_TRUE(log.Has("Unknown NET command:  Unknown(77)"));
    EXPECT_TRUE(log.Has("Fail packet status: (netError_PrinterNotFound)6. Skip packet..."));
    EXPECT_TRUE(WaitLog("Invalid data: packet size <0 byte(s)> less than size of struct 'enddoc' <8 byte(s)>"));
    EXPECT_FALSE(log.Has("cmdPrintPage(6), DataSize"));
    EXPECT_EQ(client->Run(client), 1u);
    EXPECT_EQ(log.Find("(334)").size(), 1u);   // one read thread
}

TEST_F(ClientFixture, AnnouncedPayloadPastTheLimitClosesTheConnection)
{
    Make(0, 1024);
    ASSERT_TRUE(peer.Send(Header(cmdPrintPage, 0, 0xFFFFFFF0u)));
    ASSERT_TRUE(WaitLog("End. Result = (netError_Fail)1"));
    EXPECT_FALSE(log.Has("(359)"));   // nothing read, nothing allocated
    EXPECT_TRUE(peer.ExpectClosed());
    std::lock_guard lock(m);
    EXPECT_EQ(closes, 1);
}

TEST_F(ClientFixture, AFailedWriteDropsTheBatchAndEverythingAfter)
{
    Make(0);
    {
        std::lock_guard lock(fake_channel::Global().mutex);
        fake_channel::Global().writes = 0;
        fake_channel::Global().failWritesAfter = 0;
    }
    client->QueuePacket(AllocNetPacket(cmdPinterUnplugged, 4, 0));
    ASSERT_TRUE(WaitLog("(1068)"));
    {
        std::lock_guard lock(fake_channel::Global().mutex);
        fake_channel::Global().failWritesAfter = -1;
    }
    client->QueuePacket(AllocNetPacket(cmdPinterUnplugged, 4, 0));
    client->QueuePacket(nullptr);
    EXPECT_TRUE(peer.Silent(150ms));
    EXPECT_TRUE(log.Has("WriteThread: (1085)") && log.Has("End. Result = (netError_IoVantlerClose)8"));
}

TEST_F(ClientFixture, DocumentMessagesReachTheReceivedDocuments)
{
    Make(0);
    // Without a client engine the start is refused, and the server is told so for its document.
    VariableDataWriter names;
    names.AddMultiStringItem(NET_ITEM_DOCUMENT_NAME, {"memo"});
    NET_START_DOCUMENT start;
    start.VirtDocID = 42;
    start.PrinterID = 3;
    start.Copies = 1;
    const Bytes payload = EncodeStartDocument(start, 0, names.Finish());
    ASSERT_TRUE(peer.Send(Header(cmdStartDocument, 0, uint32_t(payload.size()))));
    ASSERT_TRUE(peer.Send(payload));
    const auto answer = Recv();
    ASSERT_TRUE(answer);
    EXPECT_EQ(GetLE32(answer->first.data()), uint32_t(cmdJobControl));
    EXPECT_EQ(answer->first[4], uint8_t(netError_Fail));
    EXPECT_EQ(GetLE32(answer->second.data()), 42u);
    EXPECT_EQ(GetLE32(answer->second.data() + 4), uint32_t(JobControl_Cancel));
    EXPECT_TRUE(log.Has("Unexpected behavior: instance <CClientEngine> is not found"));
    // A server command for a document the client does not have is refused.
    const Bytes pause = {42, 0, 0, 0, 2, 0, 0, 0};
    ASSERT_TRUE(peer.Send(Header(cmdJobControl, 0, 8)));
    ASSERT_TRUE(peer.Send(pause));
    EXPECT_TRUE(WaitLog("Document with <VirtId: 42> not found in the list"));
}

namespace {

// The socketpair table, with the size of every read the client asks for kept.
struct ReadSizes {
    static std::mutex& Mutex() { static std::mutex m; return m; }
    static std::vector<uint32_t>& Sizes() { static std::vector<uint32_t> v; return v; }
    static VT_BOOL Read(VT_HANDLE h, void* buf, uint32_t* count, uint32_t wait)
    {
        {
            std::lock_guard lock(Mutex());
            Sizes().push_back(*count);
        }
        return fake_channel::Read(h, buf, count, wait);
    }
    static const VantlerApi* Table()
    {
        static VantlerApi t = [] {
            VantlerApi v = *fake_channel::Table();
            v.VtReadData = &ReadSizes::Read;
            return v;
        }();
        return &t;
    }
    static uint32_t Largest()
    {
        std::lock_guard lock(Mutex());
        uint32_t m = 0;
        for (uint32_t s : Sizes())
            m = std::max(m, s);
        return m;
    }
};

// Links of a client without a client engine: no printers, no default, a close that closes.
CourierdeskLinks NoEngineLinks()
{
    CourierdeskLinks links;
    links.api = fake_channel::Table();
    links.availablePrinters = [](std::vector<std::shared_ptr<IPrinterInfoSource>>&) { return false; };
    links.defaultPrinterName = [](std::string&) { return false; };
    links.closeConnection = [](VT_HANDLE c) { fake_channel::Close(c); };
    return links;
}

// A cmdStartDocument of one copy with the document's name.
bool SendStart(Peer& peer, uint32_t virt, const std::string& name)
{
    NET_START_DOCUMENT start;
    start.VirtDocID = virt;
    start.Copies = 1;
    VariableDataWriter names;
    names.AddMultiStringItem(NET_ITEM_DOCUMENT_NAME, {name});
    const Bytes payload = EncodeStartDocument(start, 0, names.Finish());
    return peer.Send(Header(cmdStartDocument, 0, uint32_t(payload.size()))) && peer.Send(payload);
}

// Holds the thread writing a line that contains `gate` until Open.
class Gate {
public:
    explicit Gate(std::string part) : m_part(std::move(part)) {}
    void OnLine(const std::string& line)
    {
        if (line.find(m_part) == std::string::npos)
            return;
        std::unique_lock lock(m_mutex);
        m_held = true;
        m_cv.notify_all();
        m_cv.wait_for(lock, 30s, [&] { return m_open; });
    }
    bool WaitHeld()
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, 5s, [&] { return m_held; });
    }
    void Open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }

private:
    std::string m_part;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_held = false;
    bool m_open = false;
};

}  // namespace

TEST_F(ClientFixture, AnnouncedPayloadTakesMemoryOnlyAsItsBytesArrive)
{
    {
        std::lock_guard lock(ReadSizes::Mutex());
        ReadSizes::Sizes().clear();
    }
    api = ReadSizes::Table();
    Make(0);
    // 200 MiB announced, 1000 bytes sent, then nothing: no read may ask for more than the first piece.
    ASSERT_TRUE(peer.Send(Header(cmdPrintPage, 0, 200u << 20)));
    ASSERT_TRUE(peer.Send(Bytes(1000, 0x5a)));
    ASSERT_TRUE(WaitLog("Trying to read command data: 209715200 byte(s)"));
    ASSERT_TRUE(peer.WaitReading());
    EXPECT_LE(ReadSizes::Largest(), CCourierdeskClient::kFirstReadPiece);
}

TEST_F(ClientFixture, PayloadReadInPiecesArrivesWhole)
{
    {
        std::lock_guard lock(ReadSizes::Mutex());
        ReadSizes::Sizes().clear();
    }
    api = ReadSizes::Table();
    Make(0);
    // cmdServerInfo of 3 MiB: only its first 570 bytes matter, and they must be the ones sent.
    Bytes info(3u << 20, 0);
    for (size_t i = 0; i < 8; ++i)
        info[i] = uint8_t(i + 1);   // ServerId 0x04030201, SessionId 0x08070605
    std::thread sender([&] {
        peer.Send(Header(cmdServerInfo, 0, uint32_t(info.size())));
        peer.Send(info);
    });
    EXPECT_TRUE(WaitLog("Server connected. ServerId = 67305985, SessionId = 134678021"));
    sender.join();
    std::lock_guard lock(ReadSizes::Mutex());
    // Pieces double: 64 KiB, 64 KiB, 128 KiB ... never more than what had come before.
    uint64_t before = 0;
    size_t pieces = 0;
    for (uint32_t s : ReadSizes::Sizes()) {
        if (s == 9)
            continue;
        EXPECT_LE(s, std::max<uint64_t>(before, CCourierdeskClient::kFirstReadPiece));
        before += s;
        ++pieces;
    }
    EXPECT_EQ(before, info.size());
    EXPECT_LE(pieces, 8u);
}

TEST(ClientBounds, AFloodOfPagesPausesReadingUntilTheDocumentThreadCatchesUp)
{
    // The document thread is held in its first message; the peer then sends 96 MiB of pages.
    Gate gate("(553)");
    HookedLogger<engine_test::CapturingLogger> log([&](const std::string& line) { gate.OnLine(line); });
    Peer peer;
    const CourierdeskLinks links = NoEngineLinks();
    auto client = std::make_shared<CCourierdeskClient>(peer.Handle(), nullptr, nullptr, 0, links);
    ASSERT_EQ(client->Run(client), 1u);

    ASSERT_TRUE(SendStart(peer, 9, "flood"));
    ASSERT_TRUE(gate.WaitHeld());

    constexpr int kPages = 96;
    const Bytes page(1u << 20, 0x11);
    std::atomic<int> sent{0};
    std::thread sender([&] {
        for (int i = 0; i < kPages; ++i) {
            if (!peer.Send(Header(cmdPrintPage, 0, uint32_t(page.size()))) || !peer.Send(page))
                return;
            ++sent;
        }
    });
    // Reading pauses at the bound; the peer's writes then block in the channel.
    auto end = std::chrono::steady_clock::now() + 10s;
    while (!log.Has("reading paused") && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(log.Has("reading paused"));
    EXPECT_LE(client->ReceivedQueueBytes(),
              CCourierdeskClient::kReceivedQueueBytes + page.size() + CCourierdeskClient::kReceivedPacketCost);
    EXPECT_LT(sent.load(), kPages);

    // Once the document thread goes on, everything is read and handled.
    gate.Open();
    sender.join();
    EXPECT_EQ(sent.load(), kPages);
    // A message's bytes leave the queue once the document thread is done with it, after its line.
    end = std::chrono::steady_clock::now() + 20s;
    while ((log.Find("(794)").size() < size_t(kPages) || client->ReceivedQueueBytes() != 0) &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(log.Find("(794)").size(), size_t(kPages));   // each page refused: its document was never made
    EXPECT_EQ(client->ReceivedQueueBytes(), 0u);
    CloseAndRelease(peer, client, log);
}

class ReadLoopExceptions : public ClientFixture, public ::testing::WithParamInterface<int> {};

TEST_P(ReadLoopExceptions, CloseTheConnectionNobodyWouldRead)
{
    const int kind = GetParam();
    CourierdeskLinks links;
    links.api = fake_channel::Table();
    links.availablePrinters = [kind](std::vector<std::shared_ptr<IPrinterInfoSource>>&) -> bool {
        if (kind == 0)
            throw std::runtime_error("printer list broke");
        if (kind == 1)
            throw std::bad_alloc();
        throw iqxlib::CIqxException(5, "ClientEngine", 99, "engine broke");
    };
    links.defaultPrinterName = [](std::string&) { return false; };
    links.closeConnection = [this](VT_HANDLE c) {
        // Counted first: the test reads the count once the peer sees the connection closed.
        {
            std::lock_guard lock(m);
            ++closes;
        }
        fake_channel::Close(c);
    };
    client = std::make_shared<CCourierdeskClient>(peer.Handle(), nullptr, nullptr, 0, links);
    ASSERT_EQ(client->Run(client), 1u);
    ASSERT_TRUE(peer.Send(Header(cmdGetPrinterList, 0, 0)));
    const char* expected[] = {"(436)Exception => Descr: \"printer list broke\"", "(444)Exception => \"std::bad_alloc\"",
                              "(428)Exception => Error (5), Module: \"ClientEngine\" (99). engine broke"};
    ASSERT_TRUE(WaitLog(expected[kind])) << kind;
    EXPECT_TRUE(WaitLog("End. Result = (netError_Fail)1"));
    EXPECT_TRUE(peer.ExpectClosed());
    std::lock_guard lock(m);
    EXPECT_EQ(closes, 1);
}

INSTANTIATE_TEST_SUITE_P(RuntimeBadAllocAndOwnException, ReadLoopExceptions, ::testing::Values(0, 1, 2));

TEST_F(ClientFixture, AClosedChannelEndsReadingWithoutAnotherClose)
{
    Make(0);
    peer.ShutdownWrite();
    ASSERT_TRUE(WaitLog("End. Result = (netError_IoVantlerClose)8"));
    std::lock_guard lock(m);
    EXPECT_EQ(closes, 0);
}

// The client's owner lets it go on one of the client's own threads, at a moment when that thread's
// function still has work to do: the read thread seeing its connection closed (it then logs the end
// of its loop), or the document thread handling a start (the received documents go on with it). The
// owner closes the connection first, as it does before it lets a client go.
class ClientReleasedOnItsOwnThread : public ::testing::TestWithParam<const char*> {};

TEST_P(ClientReleasedOnItsOwnThread, IsNotUsedOnceGone)
{
    const std::string at = GetParam();
    Peer peer;
    std::mutex m;
    std::shared_ptr<CCourierdeskClient> client;
    std::atomic<bool> released{false}, destroyed{false};
    HookedLogger<engine_test::CapturingLogger> log([&](const std::string& line) {
        if (line.find("(73)[") != std::string::npos) {
            destroyed = true;   // the last the client's threads do with this hook
            return;
        }
        if (line.find(at) == std::string::npos)
            return;
        std::shared_ptr<CCourierdeskClient> last;
        {
            std::lock_guard lock(m);
            last.swap(client);
        }
        if (!last)
            return;
        fake_channel::Close(peer.Handle());
        last.reset();
        released = true;
    });
    const CourierdeskLinks links = NoEngineLinks();
    {
        auto made = std::make_shared<CCourierdeskClient>(peer.Handle(), nullptr, nullptr, 0, links);
        ASSERT_EQ(made->Run(made), 1u);
        std::lock_guard lock(m);
        client = std::move(made);
    }
    ASSERT_TRUE(SendStart(peer, 5, "gone"));
    auto waitLog = [&](const char* part) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!log.Has(part) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(2ms);
        return log.Has(part);
    };
    ASSERT_TRUE(waitLog("(553)"));
    peer.ShutdownWrite();   // the read thread's case: its next read fails
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!destroyed.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(destroyed.load()) << "the client was never destroyed";
    EXPECT_TRUE(released.load());
}

INSTANTIATE_TEST_SUITE_P(ReadAndDocumentThreads, ClientReleasedOnItsOwnThread, ::testing::Values("(348)", "(553)"));

// A payload grows as its bytes arrive: in the heap while it is small, then in a mapping of its own.
// Whatever the steps, the bytes written so far survive each growth, and the memory it is charged for
// is at least what it can hold.
TEST(ReceivedPayloads, KeepTheirBytesAcrossEveryGrowth)
{
    struct Case {
        const char* name;
        std::vector<size_t> steps;
        bool mapped;
    };
    const Case cases[] = {
        {"one small piece", {17}, false},
        {"small pieces up to the heap's share", {8, 4096, ReceivedPayload::kHeapLimit}, false},
        {"from the heap into a mapping", {ReceivedPayload::kHeapLimit, 3 * ReceivedPayload::kHeapLimit}, true},
        {"a mapping growing in place", {200000, 1u << 20, 5u << 20}, true},
    };
    for (const Case& c : cases) {
        ReceivedPayload p;
        size_t written = 0;
        for (size_t step : c.steps) {
            p.Reserve(step);
            ASSERT_GE(p.capacity(), step) << c.name;
            for (size_t i = 0; i < written; ++i)
                ASSERT_EQ(p.data()[i], uint8_t(i * 7 + 1)) << c.name << ": byte " << i << " lost growing to " << step;
            for (; written < step; ++written)
                p.data()[written] = uint8_t(written * 7 + 1);
        }
        p.SetSize(written);
        EXPECT_EQ(p.size(), written) << c.name;
        EXPECT_EQ(p.mapped(), c.mapped) << c.name;
        EXPECT_GE(p.BytesTaken(), p.capacity()) << c.name;
    }
}
