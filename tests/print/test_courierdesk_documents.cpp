// Received documents with the store, the print manager and the client engine replaced by recorders:
// the start layouts and flags, duplicate documents, pages and ends of unknown documents, first-page
// failures and their answers, refused starts (never for a live document's VirtDocID), job commands both
// ways and the pages-printed statistic.
#include "CourierdeskDocuments.h"

#include "recording_logger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

using namespace PrintHelper::NetProtocol;

namespace {

// One packet as the recorder saw it: the header's command and status, and the bytes after the
// header. Word(i) reads the i-th little-endian 32-bit value of that payload; the tests check
// sent.size() before indexing and only ask for words the command carries.
struct Sent {
    uint32_t command;
    uint8_t status;
    std::vector<uint8_t> payload;
    uint32_t Word(size_t i) const { return GetLE32(payload.data() + 4 * i); }
};

// Every link records its arguments under m and returns a result the test can set beforehand. This
// lets a test refuse one step (store, page, task, default printer) and see what the component
// sends back.
struct Recorder {
    // By default the lookup finds a printer named "Sim" that is not a file device. Going by the
    // copies test, that is why a default start hands the store one copy.
    CourierdeskDocumentLinks::Printer printer{CourierdeskDocumentLinks::Lookup::Found, "Sim", false};
    bool defaultOk = true;
    std::string defaultName = "PDF";
    bool storeOk = true, pageOk = true, taskOk = true;
    // Ids from createDocument start at 100 and grow only on success. The first document is
    // therefore 100, a replacing start gets 101, and the threaded test can guess ids in start
    // order.
    uint32_t nextId = 100;
    std::vector<uint32_t> storeCopies, deleted, pages, tasks;
    std::vector<std::pair<uint32_t, uint32_t>> jobControls;
    std::vector<std::shared_ptr<PrintFileInfo>> infos;
    std::vector<Sent> sent;
    std::mutex m;   // the links are called from several threads

    // The lambdas capture this, so the Recorder must outlive the component holding them. Fixture
    // declares rec before docs, so docs is destroyed first.
    CourierdeskDocumentLinks Links() {
        CourierdeskDocumentLinks l;
        // The PrinterID is ignored and the current printer field is returned. A test that changes
        // printer after construction therefore affects the next start.
        l.findPrinter = [this](uint32_t) { return printer; };
        l.defaultPrinterName = [this](std::string& n) {
            n = defaultName;
            return defaultOk;
        };
        // Refuses when storeOk is false or when asked for zero copies. A start with Copies = 0
        // must reach the store as 1, or the document is never created. On success it hands out the
        // next id and a newly created event, and records the copy count.
        l.createDocument = [this](uint32_t& id, std::shared_ptr<iqxlib::Event>& ev, const std::shared_ptr<EVENT_ENDDOC>&,
                                  uint32_t copies) {
            std::lock_guard lock(m);
            if (!storeOk || copies == 0) return false;
            id = nextId++;
            ev = std::make_shared<iqxlib::Event>();
            ev->Create(false, false);
            storeCopies.push_back(copies);
            return true;
        };
        // Only the document id is kept, not the page bytes. pages can show which document a page
        // reached but not what it held.
        l.addPage = [this](uint32_t id, const void*, uint32_t) {
            std::lock_guard lock(m);
            pages.push_back(id);
            return pageOk;
        };
        l.deleteDocument = [this](uint32_t id) {
            std::lock_guard lock(m);
            deleted.push_back(id);
            return true;
        };
        // The id and the shared info are both kept. tasks counts how many first pages turned into
        // print tasks, and taskOk lets a test make the manager refuse.
        l.addPrintTask = [this](uint32_t id, const std::shared_ptr<PrintFileInfo>& info, const std::shared_ptr<SERVER_JOB_COMMAND>&) {
            std::lock_guard lock(m);
            tasks.push_back(id);
            infos.push_back(info);
            return taskOk;
        };
        l.onJobControl = [this](uint32_t id, uint32_t cmd) {
            std::lock_guard lock(m);
            jobControls.emplace_back(id, cmd);
            return true;
        };
        // The header is decoded before taking the lock because it touches only the packet. Only
        // the bytes after kNetPacketHeaderSize are kept as the payload.
        l.queuePacket = [this](const NetPacket& p) {
            const NET_PACKET_HEADER h = DecodeHeader(p->data());
            std::lock_guard lock(m);
            sent.push_back({h.Command, h.Status, std::vector<uint8_t>(p->begin() + kNetPacketHeaderSize, p->end())});
        };
        return l;
    }
};

// Variable data holding a single multistring item with the document name, as a start record
// carries it.
std::vector<uint8_t> NameList(const std::string& name) {
    VariableDataWriter w;
    w.AddMultiStringItem(NET_ITEM_DOCUMENT_NAME, {name});
    return w.Finish();
}

// Every start field gets a nonzero value that differs from the defaults in the layout table. The
// test can then tell which fields a layout carried and which kept their defaults.
NET_START_DOCUMENT Full(uint32_t virt) {
    NET_START_DOCUMENT d;
    d.VirtDocID = virt;
    d.PrinterID = 5;
    d.Copies = 2;
    d.PaperWidth = 2100;
    d.PaperLength = 2970;
    d.PrintQuality = 600;
    d.Duplex = 2;
    d.Orientation = 2;
    d.SettingsMode = 2;
    d.Collate = 1;
    d.MarginsIncluded = 1;
    d.YResolution = 300;
    return d;
}

// With withImage false the variable data has no items at all, which drives the missing-image paths
// on first and later pages.
std::vector<uint8_t> Page(uint32_t virt, uint32_t n, bool withImage = true) {
    VariableDataWriter w;
    const uint8_t image[] = {1, 2, 3, 4};
    if (withImage) w.AddItem(NET_ITEM_PAGE_IMAGE, image);
    return EncodePrintPage(virt, n, w.Finish());
}

// The component gets the flags, the recorder's links and a client name of "client"; that name is
// why the expected log lines contain "[client]".
struct Fixture {
    RecordingLogger log;
    Recorder rec;
    std::unique_ptr<CCourierdeskDocuments> docs;
    explicit Fixture(uint32_t flags = 0) {
        docs = std::make_unique<CCourierdeskDocuments>(flags, rec.Links(), [] { return std::string("client"); });
    }
    // The flags passed here go only into the encoded record. Tests that care pass the same value
    // to the Fixture constructor.
    void Start(const NET_START_DOCUMENT& d, uint32_t flags, const std::vector<uint8_t>& vd) {
        docs->ProcessDocumentRecord(cmdStartDocument, EncodeStartDocument(d, flags, vd));
    }
    // The plain start used by most tests: every field set by Full and the name "report.pdf".
    void Start(uint32_t virt, uint32_t flags = 0) { Start(Full(virt), flags, NameList("report.pdf")); }
};

// Each row gives the settings expected for one layout flag value. With flags 0 only defaults
// appear (duplex 1, settings 1). Going by the rows, 0x02 adds paper, quality, duplex, orientation
// and settings; 0x04 adds collate; 0x10 adds margins; 0x20 adds YResolution; 0x40 alone yields
// them all.
TEST(CourierdeskDocuments, StartLayoutsAndFlagsGiveTheDocumentSettings) {
    struct Want {
        uint32_t width, length;
        uint16_t quality, duplex, orientation, settings, collate;
        uint32_t margins;
        uint16_t yres;
    };
    struct Case {
        uint32_t flags;
        Want w;
    } cases[] = {
        {0x00, {0, 0, 0, 1, 0, 1, 0, 0, 0}},
        {0x02, {2100, 2970, 600, 2, 2, 2, 0, 0, 0}},
        {0x04, {2100, 2970, 600, 2, 2, 2, 1, 0, 0}},
        {0x14, {2100, 2970, 600, 2, 2, 2, 1, 1, 0}},
        {0x24, {2100, 2970, 600, 2, 2, 2, 1, 0, 300}},
        {0x34, {2100, 2970, 600, 2, 2, 2, 1, 1, 300}},
        {0x40, {2100, 2970, 600, 2, 2, 2, 1, 1, 300}},
        {0x46, {2100, 2970, 600, 2, 2, 2, 1, 1, 300}},   // the wide layout wins
        {0x06, {2100, 2970, 600, 2, 2, 2, 1, 0, 0}},
    };
    // Each case builds a new Fixture with the same flags for the component and the record, so no
    // document leaks between rows.
    for (const Case& c : cases) {
        Fixture f(c.flags);
        f.Start(7, c.flags);
        const auto map = f.docs->Documents();
        ASSERT_EQ(map.size(), 1u) << c.flags;
        const PrintFileInfo& i = *map.begin()->second.FileInfo;
        EXPECT_EQ(i.PrinterName, "Sim");
        EXPECT_EQ(i.DocumentName, "report.pdf");
        EXPECT_EQ(i.Copies, 2u);
        EXPECT_EQ(i.PaperWidth, c.w.width) << c.flags;
        EXPECT_EQ(i.PaperLength, c.w.length) << c.flags;
        EXPECT_EQ(i.PrintQuality, c.w.quality) << c.flags;
        EXPECT_EQ(i.Duplex, c.w.duplex) << c.flags;
        EXPECT_EQ(i.Orientation, c.w.orientation) << c.flags;
        EXPECT_EQ(i.SettingsMode, c.w.settings) << c.flags;
        EXPECT_EQ(i.Collate, c.w.collate) << c.flags;
        EXPECT_EQ(i.MarginsIncluded, c.w.margins) << c.flags;
        EXPECT_EQ(i.YResolution, c.w.yres) << c.flags;
        EXPECT_EQ(i.IsFilePrinter, 0u);
        // At start the end-of-document record exists but holds no page total yet; the end command
        // fills it in later.
        EXPECT_TRUE(i.EndDoc && !i.EndDoc->TotalPages);
        // "Sim" is neither a file device nor one of the named writers, so the two requested copies
        // reach the store as one in every row.
        EXPECT_EQ(f.rec.storeCopies, std::vector<uint32_t>{1});
    }
}

// Copies reach the store only when collated and the printer is one of the two named writers or a
// file device. A name differing only in case gets 1, and so do 0 and 0x80000000 copies.
TEST(CourierdeskDocuments, StoreKeepsCopiesOnlyForCollatedFilePrinters) {
    struct Case {
        const char* printer;
        bool fileDevice;
        uint16_t collate;
        uint32_t copies;
        uint32_t want;
    } cases[] = {
        {"Microsoft Print to PDF", false, 1, 3, 3},
        {"Microsoft XPS Document Writer", false, 1, 3, 3},
        {"Microsoft Print to PDF", false, 0, 3, 1},
        {"microsoft print to pdf", false, 1, 3, 1},   // the name is matched exactly
        {"PDF", true, 1, 3, 3},                       // a queue that writes files
        {"Microsoft Print to PDF", false, 1, 0, 1},   // no copies from the server means one
        {"Microsoft Print to PDF", false, 1, 0x80000000u, 1},
    };
    for (const Case& c : cases) {
        // Flags 0x04 are used because, going by the layout table, that is the first value whose
        // start record carries Collate, which this test varies.
        Fixture f(0x04);
        f.rec.printer = {CourierdeskDocumentLinks::Lookup::Found, c.printer, c.fileDevice};
        NET_START_DOCUMENT d = Full(1);
        d.Collate = c.collate;
        d.Copies = c.copies;
        f.Start(d, 0x04, NameList("x"));
        EXPECT_EQ(f.rec.storeCopies, std::vector<uint32_t>{c.want}) << c.printer << " " << c.copies;
    }
}

// The second start with VirtDocID 7 makes document 101 and cancels 100 through onJobControl. Only
// the new one stays in the map.
TEST(CourierdeskDocuments, ASecondStartOfTheSameDocumentReplacesAndCancelsTheFirst) {
    Fixture f;
    f.Start(7);
    f.Start(7);
    const auto map = f.docs->Documents();
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.begin()->first, 101u);
    EXPECT_EQ(f.rec.jobControls, (std::vector<std::pair<uint32_t, uint32_t>>{{100, JobControl_Cancel}}));
    EXPECT_EQ(f.log.CountContaining("(714)[client]: Document with <VirtID = 7> already being printed. DocumentID = 100. Delete it..."), 1u);
    // Reports about the old document find nothing and send nothing.
    EXPECT_FALSE(f.docs->SendJobControl(100, JobControl_Completed, 0));
    EXPECT_FALSE(f.docs->SendPrintStatistic(100, 2, 1));
    EXPECT_TRUE(f.rec.sent.empty());
}

// A page and an end for VirtDocID 9, which never started: each is logged as not found with status
// JobNotFound. Nothing reaches the store and nothing is sent.
TEST(CourierdeskDocuments, PagesAndEndsOfUnknownDocumentsAreIgnored) {
    Fixture f;
    f.docs->ProcessDocumentRecord(cmdPrintPage, Page(9, 1));
    f.docs->ProcessDocumentRecord(cmdEndDocument, EncodeEndDocument({9, 3}));
    EXPECT_EQ(f.log.CountContaining("(794)[client]: Document with <VirtId: 9> not found in the list"), 1u);
    EXPECT_EQ(f.log.CountContaining("(877)[client]: Document with <VirtId: 9> not found in the list"), 1u);
    EXPECT_EQ(f.log.CountContaining("(909)[client] Status = netError_JobNotFound<7>. Skip document processing..."), 2u);
    EXPECT_TRUE(f.rec.pages.empty());
    EXPECT_TRUE(f.rec.sent.empty());
}

// Each case breaks one step of the first page. The document is deleted from the store and the
// server gets a Cancel carrying the VirtDocID. The status is 3 when the image is missing and 1
// when the store or the manager refuses.
TEST(CourierdeskDocuments, FirstPageFailuresDeleteTheDocumentAndCancelItAtTheServer) {
    struct Case {
        const char* what;
        bool withImage, pageOk, taskOk;
        uint8_t status;
    } cases[] = {
        {"no image", false, true, true, 3},
        {"store refuses", true, false, true, 1},
        {"manager refuses", true, true, false, 1},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.rec.pageOk = c.pageOk;
        f.rec.taskOk = c.taskOk;
        f.Start(7);
        f.docs->ProcessDocumentRecord(cmdPrintPage, Page(7, 1, c.withImage));
        EXPECT_EQ(f.rec.deleted, std::vector<uint32_t>{100}) << c.what;
        ASSERT_EQ(f.rec.sent.size(), 1u) << c.what;
        EXPECT_EQ(f.rec.sent[0].command, static_cast<uint32_t>(cmdJobControl));
        EXPECT_EQ(f.rec.sent[0].status, c.status) << c.what;
        EXPECT_EQ(f.rec.sent[0].Word(0), 7u);
        EXPECT_EQ(f.rec.sent[0].Word(1), static_cast<uint32_t>(JobControl_Cancel));
        EXPECT_TRUE(f.docs->Documents().empty()) << c.what;
    }
    // A later page without its image is only logged.
    Fixture f;
    f.Start(7);
    f.docs->ProcessDocumentRecord(cmdPrintPage, Page(7, 1));
    f.docs->ProcessDocumentRecord(cmdPrintPage, Page(7, 2, false));
    EXPECT_EQ(f.log.CountContaining("(815)[client]: Unable to get page image data hr=0x1"), 1u);
    EXPECT_EQ(f.log.CountContaining("(909)[client] Status = Unknown<3>. Skip document processing..."), 1u);
    EXPECT_TRUE(f.rec.deleted.empty());
    EXPECT_TRUE(f.rec.sent.empty());
    EXPECT_EQ(f.docs->Documents().size(), 1u);
    EXPECT_EQ(f.rec.tasks, std::vector<uint32_t>{100});
}

// Each case fails a start in a different way; every one is answered with exactly one Cancel
// carrying VirtDocID 7 and the row's status.
TEST(CourierdeskDocuments, RefusedStartsAreAnsweredWithCancel) {
    struct Case {
        const char* what;
        void (*setup)(Fixture&);
        std::vector<uint8_t> (*payload)();
        uint8_t status;
        const char* line;
    } cases[] = {
        {"too short", nullptr, [] { return std::vector<uint8_t>{7, 0, 0, 0, 5, 0, 0, 0}; }, 3,
         "less than size of struct 'startdoc' <16 byte(s)>"},
        {"no printer, no default", [](Fixture& f) {
             f.rec.printer.result = CourierdeskDocumentLinks::Lookup::NotFound;
             f.rec.defaultOk = false;
         }, [] { return EncodeStartDocument(Full(7), 0, NameList("a")); }, 6, "(611)[client]: Unable to get default printer."},
        {"store refuses", [](Fixture& f) { f.rec.storeOk = false; },
         [] { return EncodeStartDocument(Full(7), 0, NameList("a")); }, 1, "(749)[client]: Unable to create document for VirtDocId = 7"},
        {"engine gone", [](Fixture& f) { f.rec.printer.result = CourierdeskDocumentLinks::Lookup::EngineGone; },
         [] { return EncodeStartDocument(Full(7), 0, NameList("a")); }, 1, "(599)[client]: Unexpected behavior"},
        {"count past the received text", nullptr,
         [] {
             std::vector<uint8_t> vd = NameList("a");
             // The list keeps its size but claims far more units than the bytes that follow, so
             // the name conversion must fail instead of reading on.
             PutLE32(vd.data() + 4 + kItemHeaderSize, 0xFFFFFFFFu);   // the multistring's unit count
             return EncodeStartDocument(Full(7), 0, vd);
         }, 1, "(574)[client]: Unable to convert UTF-8 multistring to string array."},
        {"damaged name list", nullptr,
         [] {
             std::vector<uint8_t> vd = NameList("a");
             // The item now claims a size far past the list's end, so the name lookup fails before
             // any conversion.
             PutLE32(vd.data() + 4 + 2, 0x7FFFFFFFu);   // the item's size, far past the list's end
             return EncodeStartDocument(Full(7), 0, vd);
         }, 1, "(590)[client]: Unable to get document name"},
    };
    for (const Case& c : cases) {
        Fixture f;
        if (c.setup) c.setup(f);
        f.docs->ProcessDocumentRecord(cmdStartDocument, c.payload());
        EXPECT_TRUE(f.docs->Documents().empty()) << c.what;
        EXPECT_GE(f.log.CountContaining(c.line), 1u) << c.what;
        ASSERT_EQ(f.rec.sent.size(), 1u) << c.what;
        EXPECT_EQ(f.rec.sent[0].status, c.status) << c.what;
        EXPECT_EQ(f.rec.sent[0].Word(0), 7u) << c.what;
        EXPECT_EQ(f.rec.sent[0].Word(1), static_cast<uint32_t>(JobControl_Cancel)) << c.what;
    }
    // A payload shorter than its layout's fixed part is refused whole, never read past its end.
    {
        // With flags 0x40 the fixed part is 46 bytes, so a 20-byte record is refused by the size
        // check and no document is made.
        Fixture f(0x40);
        const std::vector<uint8_t> twenty(20, 0);
        f.docs->ProcessDocumentRecord(cmdStartDocument, twenty);
        EXPECT_EQ(f.log.CountContaining("packet size <20 byte(s)> less than size of struct 'startdoc' <46 byte(s)>"), 1u);
        EXPECT_TRUE(f.docs->Documents().empty());
    }
    // A payload that cannot even name its document gets no answer.
    Fixture f;
    // Two bytes cannot hold the 32-bit VirtDocID, so there is no id to answer with and nothing is
    // queued.
    f.docs->ProcessDocumentRecord(cmdStartDocument, std::vector<uint8_t>{7, 0});
    EXPECT_TRUE(f.rec.sent.empty());
}

// A refused start for a VirtDocID that already has a live document must not send Cancel, because
// that Cancel would name the live document too. The refusal is only logged.
TEST(CourierdeskDocuments, ARefusedStartNeverCancelsTheLiveDocumentOfItsVirtDocID) {
    struct Case {
        const char* what;
        void (*refuse)(Fixture&);
    } cases[] = {
        {"store refuses", [](Fixture& f) { f.rec.storeOk = false; }},
        {"no printer, no default", [](Fixture& f) {
             f.rec.printer.result = CourierdeskDocumentLinks::Lookup::NotFound;
             f.rec.defaultOk = false;
         }},
        {"engine gone", [](Fixture& f) { f.rec.printer.result = CourierdeskDocumentLinks::Lookup::EngineGone; }},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.Start(7);
        ASSERT_EQ(f.docs->Documents().size(), 1u) << c.what;
        const uint32_t live = f.docs->Documents().begin()->first;
        // The first page turns the live document into a print task before the next start is
        // refused.
        f.docs->ProcessDocumentRecord(cmdPrintPage, Page(7, 1));
        c.refuse(f);
        f.Start(7);
        // Neither the server nor the manager hears anything, and the map still holds the same
        // entry.
        EXPECT_TRUE(f.rec.sent.empty()) << c.what;   // the server would cancel the live one
        EXPECT_TRUE(f.rec.jobControls.empty()) << c.what;
        ASSERT_EQ(f.docs->Documents().size(), 1u) << c.what;
        EXPECT_EQ(f.docs->Documents().begin()->first, live) << c.what;
        EXPECT_EQ(f.log.CountContaining("Refused start of <VirtID = 7> not reported"), 1u) << c.what;
        // The live document still prints and reports as its own.
        EXPECT_TRUE(f.docs->SendJobControl(live, JobControl_Completed, 0)) << c.what;
        ASSERT_EQ(f.rec.sent.size(), 1u) << c.what;
        EXPECT_EQ(f.rec.sent[0].Word(0), 7u) << c.what;
        EXPECT_EQ(f.rec.sent[0].Word(1), static_cast<uint32_t>(JobControl_Completed)) << c.what;
        // Once it is gone, a refused start with that VirtDocID is answered again.
        f.Start(7);
        EXPECT_EQ(f.rec.sent.size(), 2u) << c.what;
    }
}

// When the printer is not found, the default printer's name is used. An empty default name is kept
// as it is, not refused.
TEST(CourierdeskDocuments, MissingPrinterGoesToTheDefaultAndAnEmptyNameIsKept) {
    for (const char* def : {"PDF", ""}) {
        Fixture f;
        f.rec.printer.result = CourierdeskDocumentLinks::Lookup::NotFound;
        f.rec.defaultName = def;
        f.Start(7);
        EXPECT_EQ(f.log.CountContaining(std::string("The document will be printed on the default printer: \"") + def + "\""), 1u);
        ASSERT_EQ(f.docs->Documents().size(), 1u);
        EXPECT_EQ(f.docs->Documents().begin()->second.FileInfo->PrinterName, def);
    }
}

// An end arriving before any page stores the total of 4 and sets PageEvent, so a printing side
// waiting on that event wakes up.
TEST(CourierdeskDocuments, EndBeforeAnyPageSetsTheTotalAndWakesThePrintingSide) {
    Fixture f;
    f.Start(7);
    f.docs->ProcessDocumentRecord(cmdEndDocument, EncodeEndDocument({7, 4}));
    const auto map = f.docs->Documents();
    ASSERT_EQ(map.size(), 1u);
    const auto& info = map.begin()->second.FileInfo;
    EXPECT_EQ(info->EndDoc->TotalPages, std::optional<uint32_t>(4));
    EXPECT_TRUE(info->PageEvent->IsSet());
}

// Going by these expectations, a statistic is sent only when its value is above the last one sent.
// Of 2, 2, 1, 3, only 2 and 3 go out, each naming VirtDocID 7 in its first word.
TEST(CourierdeskDocuments, JobCommandsBothWaysAndStatistics) {
    Fixture f;
    f.Start(7);
    // Statistics only go up.
    for (uint32_t v : {2u, 2u, 1u, 3u}) f.docs->SendPrintStatistic(100, 99, v);
    ASSERT_EQ(f.rec.sent.size(), 2u);
    EXPECT_EQ(f.rec.sent[0].command, static_cast<uint32_t>(cmdPrintStatistic));
    EXPECT_EQ(f.rec.sent[0].Word(0), 7u);
    EXPECT_EQ(f.rec.sent[0].Word(1), 2u);
    EXPECT_EQ(f.rec.sent[0].Word(2), 2u);
    EXPECT_EQ(f.rec.sent[1].Word(2), 3u);
    f.rec.sent.clear();
    // A local pause is sent and keeps the document.
    EXPECT_TRUE(f.docs->SendJobControl(100, JobControl_Pause, 0));
    ASSERT_EQ(f.rec.sent.size(), 1u);
    EXPECT_EQ(f.rec.sent[0].Word(1), static_cast<uint32_t>(JobControl_Pause));
    EXPECT_EQ(f.docs->Documents().size(), 1u);
    f.rec.sent.clear();
    // The server cancels; a pause after that reaches the manager but the cancel stays recorded.
    auto rc = [&](uint32_t cmd) {
        const uint8_t body[] = {7, 0, 0, 0, static_cast<uint8_t>(cmd), 0, 0, 0};
        return f.docs->RemoteDocumentControl(cmdJobControl, 0, body);
    };
    EXPECT_TRUE(rc(JobControl_Cancel));
    EXPECT_TRUE(rc(JobControl_Pause));
    // A Completed from the server is refused, while Cancel and Pause both reach the manager. The
    // stored JobCommand keeps Cancel even after the later Pause.
    EXPECT_FALSE(rc(JobControl_Completed));
    EXPECT_EQ(f.rec.jobControls, (std::vector<std::pair<uint32_t, uint32_t>>{{100, JobControl_Cancel}, {100, JobControl_Pause}}));
    const auto cmd = f.docs->Documents().begin()->second.JobCommand;
    EXPECT_EQ(cmd->Command, std::optional<uint32_t>(JobControl_Cancel));
    // Its completion is then not reported, and the document goes.
    EXPECT_TRUE(f.docs->SendJobControl(100, JobControl_Completed, 0));
    EXPECT_TRUE(f.rec.sent.empty());
    EXPECT_TRUE(f.docs->Documents().empty());
    EXPECT_EQ(f.log.CountContaining("(985)[client]:Skip sending job <DocId = 100>"), 1u);
    // Commands for unknown documents, other commands and short records are refused.
    EXPECT_FALSE(rc(JobControl_Pause));
    const uint8_t shortBody[] = {7, 0, 0};
    EXPECT_FALSE(f.docs->RemoteDocumentControl(cmdJobControl, 0, shortBody));
    EXPECT_FALSE(f.docs->RemoteDocumentControl(cmdPrintPage, 0, shortBody));
}

TEST(CourierdeskDocuments, CompletedDocumentIsReportedOnceAndForgotten) {
    Fixture f;
    f.Start(7);
    // The first Completed is sent and removes the entry. The second finds no document, returns
    // false and sends nothing.
    EXPECT_TRUE(f.docs->SendJobControl(100, JobControl_Completed, 0));
    ASSERT_EQ(f.rec.sent.size(), 1u);
    EXPECT_EQ(f.rec.sent[0].Word(0), 7u);
    EXPECT_EQ(f.rec.sent[0].Word(1), static_cast<uint32_t>(JobControl_Completed));
    EXPECT_FALSE(f.docs->SendJobControl(100, JobControl_Completed, 0));
    EXPECT_EQ(f.rec.sent.size(), 1u);
    // Nine is not a job command, so its name falls back to "Unknown".
    EXPECT_EQ(GetJobControlName(9), std::string("Unknown"));
}

// Three threads share the component. One starts 200 documents, each with one page and an end. One
// keeps sending Pause for VirtDocIDs in a cycle. One sends statistics and completes ids from 100
// upward after every third statistic.
TEST(CourierdeskDocuments, MessagesCommandsAndReportsFromSeveralThreads) {
    Fixture f;
    constexpr uint32_t kDocs = 200;
    std::atomic<bool> done{false};
    std::thread server([&] {
        for (uint32_t v = 1; v <= kDocs; ++v) {
            f.Start(v);
            f.docs->ProcessDocumentRecord(cmdPrintPage, Page(v, 1));
            f.docs->ProcessDocumentRecord(cmdEndDocument, EncodeEndDocument({v, 1}));
        }
        done = true;
    });
    std::thread reader([&] {
        uint32_t v = 1;
        while (!done) {
            const uint8_t body[] = {static_cast<uint8_t>(v), 0, 0, 0, JobControl_Pause, 0, 0, 0};
            f.docs->RemoteDocumentControl(cmdJobControl, 0, body);
            v = v % kDocs + 1;
        }
    });
    std::thread watch([&] {
        uint32_t id = 100, pages = 0;
        while (!done) {
            f.docs->SendPrintStatistic(id, 2, ++pages);
            // Ids run in start order from 100, so the watch thread may complete an id before its
            // start or first page has arrived.
            if (pages % 3 == 0) f.docs->SendJobControl(id++, JobControl_Completed, 0);
        }
    });
    server.join();
    reader.join();
    watch.join();
    // Every document is either still there or was reported once; none is left half-made.
    for (const auto& [id, e] : f.docs->Documents()) {
        EXPECT_TRUE(e.FileInfo && e.JobCommand);
        EXPECT_EQ(e.FileInfo->EndDoc->TotalPages, std::optional<uint32_t>(1));
    }
    // A document reported complete before its first page came finds no entry for that page.
    EXPECT_EQ(f.rec.tasks.size() + f.log.CountContaining("(794)[client]"), kDocs);
}

}  // namespace
