// Wire bytes of the channel messages: golden packets, the item list reader, the fixed-point form and
// the round trip of every message body.
#include "NetProtocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PrintHelper.h"

namespace NP = PrintHelper::NetProtocol;
using Bytes = std::vector<uint8_t>;
using NP::NET_END_DOCUMENT;
using NP::NET_JOB_CONTROL;
using NP::NET_PRINT_PAGE;
using NP::NET_PRINT_STATISTIC;
using NP::NET_SERVER_INFO;
using NP::NET_START_DOCUMENT;

namespace {

Bytes PacketBytes(const NP::NetPacket& p) { return p ? *p : Bytes{}; }

NP::NetPrinterRecord Record(const Bytes& bytes) {
    NP::NetPrinterRecord r = NP::AllocNetPrinterRecord(static_cast<uint32_t>(bytes.size()));
    std::memcpy(r.get(), bytes.data(), bytes.size());
    return r;
}

// The header is 9 bytes: a 4-byte Command, a 1-byte Status and a 4-byte DataSize, each multi-byte
// field least significant byte first. For example, 0x04030201 goes out as 01 02 03 04 and
// 0xDDCCBBAA as AA BB CC DD, and DecodeHeader must read back the same three values.
TEST(NetProtocol, HeaderIsNineLittleEndianBytes) {
    uint8_t out[kNetPacketHeaderSize];
    NP::EncodeHeader({0x04030201, 0x7F, 0xDDCCBBAA}, out);
    EXPECT_EQ(Bytes(out, out + 9), (Bytes{0x01, 0x02, 0x03, 0x04, 0x7F, 0xAA, 0xBB, 0xCC, 0xDD}));
    const NET_PACKET_HEADER back = NP::DecodeHeader(out);
    EXPECT_EQ(back.Command, 0x04030201u);
    EXPECT_EQ(back.Status, 0x7F);
    EXPECT_EQ(back.DataSize, 0xDDCCBBAAu);

    // A request without payload is exactly the header.
    EXPECT_EQ(PacketBytes(NP::AllocNetPacket(cmdGetPrinterList, 0, netError_Success)),
              (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// Command numbers index the name table from 0, so entry i must come back for number i. The names
// are compared exactly as spelled here.
TEST(NetProtocol, CommandNames) {
    const char* expected[] = {"cmdNegotiate",   "cmdGetPrinterList", "cmdGetDefaultPrinter", "cmdPrinterPlugged",
                              "cmdPinterUnplugged", "cmdStartDocument", "cmdPrintPage",     "cmdEndDocument",
                              "cmdJobControl",  "cmdServerInfo",     "cmdPrintStatistic"};
    for (uint32_t i = 0; i < std::size(expected); ++i) EXPECT_STREQ(GetNetCommandName(i), expected[i]) << i;
    // 11 is the first number past the table. 4294967295 is the largest uint32_t, so any bound
    // check that adds to the index before comparing would wrap around; both must give "Unknown".
    EXPECT_STREQ(GetNetCommandName(11), "Unknown");
    EXPECT_STREQ(GetNetCommandName(4294967295u), "Unknown");
}

// A printer list payload is a 4-byte record count followed by the records. DataSize therefore
// counts the count word too: an empty list gives 4.
TEST(NetProtocol, PrinterListAnswers) {
    // Empty list: status 0, DataSize 4, Count 0.
    EXPECT_EQ(PacketBytes(NP::BuildPrinterListPacket({}, netError_Success)),
              (Bytes{1, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0}));

    // Two records back to back after their count; a failed build keeps its status.
    const Bytes a{0xA1, 0xA2, 0xA3};
    const Bytes b{0xB1};
    // The records are copied back to back with nothing between them, so DataSize is 4 + 3 + 1 = 8,
    // Count is 2, and netError_Fail shows up as status byte 1.
    const Bytes list = PacketBytes(NP::BuildPrinterListPacket({{Record(a), 3}, {Record(b), 1}}, netError_Fail));
    EXPECT_EQ(list, (Bytes{1, 0, 0, 0, 1, 8, 0, 0, 0, 2, 0, 0, 0, 0xA1, 0xA2, 0xA3, 0xB1}));

    // Command 4 carries only the printer id, as 4 little-endian bytes, so DataSize is 4.
    EXPECT_EQ(PacketBytes(NP::BuildPrinterUnpluggedPacket(0x01020304)),
              (Bytes{4, 0, 0, 0, 0, 4, 0, 0, 0, 4, 3, 2, 1}));
    // Command 3 carries one record with no count in front of it, so DataSize equals the record's 3
    // bytes.
    EXPECT_EQ(PacketBytes(NP::BuildPrinterPluggedPacket(Record(a), 3)),
              (Bytes{3, 0, 0, 0, 0, 3, 0, 0, 0, 0xA1, 0xA2, 0xA3}));
}

// An item is a 2-byte id, a 4-byte byte length, then a 4-byte UTF-16 unit count followed by the
// UTF-8 strings, each ending in NUL, plus a final NUL. The unit count includes each string's NUL
// but not the final one. For "AB" that is A, B and NUL, so 3 units, and the byte length is 4 + 4 =
// 8.
TEST(NetProtocol, MultiStringItems) {
    struct Case {
        std::vector<std::string> strings;
        Bytes item;
    };
    const Case cases[] = {
        {{"AB"}, {0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x41, 0x42, 0x00, 0x00}},
        {{""}, {0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
        // "é" is two UTF-8 bytes and one UTF-16 unit; U+1F600 four bytes and two units.
        {{"\xC3\xA9", "\xF0\x9F\x98\x80"},
         {0x01, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0xC3, 0xA9, 0x00, 0xF0, 0x9F, 0x98, 0x80, 0x00,
          0x00}},
    };
    for (const auto& c : cases) {
        NP::VariableDataWriter w;
        ASSERT_TRUE(w.AddMultiStringItem(NET_ITEM_PRINTER_NAME, c.strings));
        const Bytes list = w.Finish();
        // Finish puts a 4-byte list length in front of the items, and that length counts only the
        // item bytes after it.
        ASSERT_EQ(list.size(), 4 + c.item.size());
        EXPECT_EQ(NP::GetLE32(list.data()), c.item.size());
        EXPECT_EQ(Bytes(list.begin() + 4, list.end()), c.item);

        // And the spooler helpers' reader gives the strings back.
        NP::VariableDataItem item;
        ASSERT_EQ(NP::FindVariableDataItem(list, NET_ITEM_PRINTER_NAME, item), NP::kItemFound);
        std::vector<std::string> back;
        // MultiSzToStrings is given Whole, which includes the 6-byte id and length header, not
        // just Body.
        ASSERT_TRUE(PrintHelper::MultiSzToStrings(item.Whole, back));
        EXPECT_EQ(back, c.strings);
    }

    // Text that is not UTF-8, or that holds a NUL, is refused and adds nothing.
    NP::VariableDataWriter w;
    // A single bad string refuses the whole item, so even "ok" is not written. The check at the
    // end shows the list stays at length 0.
    EXPECT_FALSE(w.AddMultiStringItem(NET_ITEM_DOCUMENT_NAME, {"ok", "\xC3("}));
    EXPECT_FALSE(w.AddMultiStringItem(NET_ITEM_DOCUMENT_NAME, {std::string("a\0b", 3)}));
    EXPECT_FALSE(w.AddMultiStringItem(NET_ITEM_DOCUMENT_NAME, {"\xED\xA0\x80"}));   // a surrogate
    EXPECT_EQ(w.Finish(), (Bytes{0, 0, 0, 0}));
}

// Lists here are a 4-byte length followed by items. In these cases an item with id 3 is
// NET_ITEM_PAGE_IMAGE, and id 9 is some other id that the reader has to step over.
TEST(NetProtocol, FindItemInLists) {
    struct Case {
        const char* what;
        Bytes list;
        uint32_t result;
        Bytes body;   // when found
    };
    // Declared lengths 1 and 5 are shorter than the 6-byte item header, so they count as absent,
    // not damaged. A declared length of 9 over only 8 bytes is damaged. A body length of
    // 0xFFFFFFFF is damaged even on a skipped item, so the skip never jumps past the end.
    const Case cases[] = {
        {"length 0", {0, 0, 0, 0}, NP::kItemAbsent, {}},
        {"length 1", {1, 0, 0, 0, 3}, NP::kItemAbsent, {}},
        {"length 5", {5, 0, 0, 0, 3, 0, 0, 0, 0}, NP::kItemAbsent, {}},
        {"empty item found", {6, 0, 0, 0, 3, 0, 0, 0, 0, 0}, NP::kItemFound, {}},
        {"item found", {8, 0, 0, 0, 3, 0, 2, 0, 0, 0, 0xAA, 0xBB}, NP::kItemFound, {0xAA, 0xBB}},
        {"unknown id skipped", {15, 0, 0, 0, 9, 0, 1, 0, 0, 0, 0x11, 3, 0, 2, 0, 0, 0, 0xAA, 0xBB},
         NP::kItemFound, {0xAA, 0xBB}},
        {"other id only", {7, 0, 0, 0, 9, 0, 1, 0, 0, 0, 0x11}, NP::kItemAbsent, {}},
        {"oversized item", {8, 0, 0, 0, 3, 0, 3, 0, 0, 0, 0xAA, 0xBB}, NP::kItemDamaged, {}},
        {"oversized unknown item", {8, 0, 0, 0, 9, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0xBB}, NP::kItemDamaged, {}},
        {"length past the bytes", {9, 0, 0, 0, 3, 0, 2, 0, 0, 0, 0xAA, 0xBB}, NP::kItemDamaged, {}},
        {"huge length", {0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 0, 0}, NP::kItemDamaged, {}},
        {"no length word", {6, 0, 0}, NP::kItemDamaged, {}},
        // Bytes after the list do not count as items.
        {"trailing bytes", {0, 0, 0, 0, 3, 0, 0, 0, 0, 0}, NP::kItemAbsent, {}},
    };
    for (const auto& c : cases) {
        // Each list sits in a buffer of exactly its size, so a read past it is caught by the sanitizers.
        const auto heap = std::make_unique<uint8_t[]>(c.list.size());
        std::memcpy(heap.get(), c.list.data(), c.list.size());
        NP::VariableDataItem item;
        EXPECT_EQ(NP::FindVariableDataItem({heap.get(), c.list.size()}, NET_ITEM_PAGE_IMAGE, item), c.result)
            << c.what;
        if (c.result == NP::kItemFound) {
            EXPECT_EQ(Bytes(item.Body.begin(), item.Body.end()), c.body) << c.what;
            // Whole is Body with its 6-byte id and length header in front of it.
            EXPECT_EQ(item.Whole.size(), item.Body.size() + 6) << c.what;
        }
    }
}

// The fixed-point word holds a signed 16-bit integer part in its low half and a fraction in
// 1/65536 steps in its high half. For example, 1.5 gives 0x80000001, which is the bytes 01 00 00
// 80. The readBack column is what FromFixedPoint gives, that is integer + fraction/65536.
TEST(NetProtocol, FixedPointForm) {
    struct Case {
        float value;
        Bytes bytes;
        float readBack;
    };
    // For 0.99 the fraction is stored as 0xFD71 = 64881, and for -0.5 the word holds integer -1
    // with fraction 0x8001, so it reads back as -1 + 32769/65536. Negative inputs therefore do not
    // read back exactly.
    const Case cases[] = {
        {1.5f, {0x01, 0x00, 0x00, 0x80}, 1.5f},
        {0.25f, {0x00, 0x00, 0x00, 0x40}, 0.25f},
        {-1.0f, {0xFF, 0xFF, 0x01, 0x00}, -1.0f + 1.0f / 65536},
        {0.0f, {0x00, 0x00, 0x00, 0x00}, 0.0f},
        {0.99f, {0x00, 0x00, 0x71, 0xFD}, 64881.0f / 65536},
        {-0.5f, {0xFF, 0xFF, 0x01, 0x80}, -1.0f + 32769.0f / 65536},
        {2.0f, {0x02, 0x00, 0x00, 0x00}, 2.0f},
    };
    for (const auto& c : cases) {
        uint8_t out[4];
        NP::PutLE32(out, NP::ToFixedPoint(c.value));
        EXPECT_EQ(Bytes(out, out + 4), c.bytes) << c.value;
        EXPECT_FLOAT_EQ(NP::FromFixedPoint(NP::GetLE32(c.bytes.data())), c.readBack) << c.value;
    }
}

// Every field gets a value that differs from what the decoder fills in when the layout lacks it.
// Duplex and SettingsMode are 2 against a default of 1, and the others are nonzero against 0. This
// way each comparison shows whether the field was actually carried.
NET_START_DOCUMENT SampleStart() {
    NET_START_DOCUMENT d;
    d.VirtDocID = 0x11223344;
    d.PrinterID = 7;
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

// The flags choose the fixed part's size: 16 bytes with no layout flag, 28 with 0x02, 38 with
// 0x04, and 46 with 0x40. Inside the 38-byte layout, 0x10 adds MarginsIncluded and 0x20 adds
// YResolution. Bit 0x01 on its own changes nothing.
TEST(NetProtocol, StartDocumentLayouts) {
    NP::VariableDataWriter w;
    ASSERT_TRUE(w.AddMultiStringItem(NET_ITEM_DOCUMENT_NAME, {"doc"}));
    const Bytes vd = w.Finish();
    const NET_START_DOCUMENT sent = SampleStart();

    struct Case {
        uint32_t flags;
        size_t fixed;
        // Fields the layout carries; the others read back as their defaults.
        bool settings, collate, margins, yres, wideSizes;
    };
    const Case cases[] = {
        {0x00, 16, false, false, false, false, false},
        {0x01, 16, false, false, false, false, false},
        {0x02, 28, true, false, false, false, false},
        {0x04, 38, true, true, false, false, false},
        {0x06 | 0x10, 38, true, true, true, false, false},
        {0x04 | 0x20, 38, true, true, false, true, false},
        {0x77, 46, true, true, true, true, true},
        {0x40, 46, true, true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(NP::StartDocumentFixedSize(c.flags), c.fixed);
        Bytes payload = NP::EncodeStartDocument(sent, c.flags, vd);
        // The fixed size counts the list's 4-byte length word, which vd already starts with. That
        // is why the payload is fixed - 4 + vd.size().
        ASSERT_EQ(payload.size(), c.fixed - 4 + vd.size());

        NET_START_DOCUMENT got;
        ASSERT_TRUE(NP::DecodeStartDocument(payload, c.flags, got));
        EXPECT_EQ(got.VirtDocID, sent.VirtDocID);
        EXPECT_EQ(got.PrinterID, sent.PrinterID);
        EXPECT_EQ(got.Copies, sent.Copies);
        EXPECT_EQ(got.PaperWidth, c.settings ? sent.PaperWidth : 0u);
        EXPECT_EQ(got.PaperLength, c.settings ? sent.PaperLength : 0u);
        EXPECT_EQ(got.PrintQuality, c.settings ? sent.PrintQuality : 0);
        EXPECT_EQ(got.Duplex, c.settings ? sent.Duplex : 1);
        EXPECT_EQ(got.Orientation, c.settings ? sent.Orientation : 0);
        EXPECT_EQ(got.SettingsMode, c.settings ? sent.SettingsMode : 1);
        EXPECT_EQ(got.Collate, c.collate ? sent.Collate : 0);
        EXPECT_EQ(got.MarginsIncluded, c.margins ? sent.MarginsIncluded : 0u);
        EXPECT_EQ(got.YResolution, c.yres ? sent.YResolution : 0);

        NP::VariableDataItem item;
        ASSERT_EQ(NP::FindVariableDataItem(got.VariableData, NET_ITEM_DOCUMENT_NAME, item), NP::kItemFound);
        std::vector<std::string> names;
        ASSERT_TRUE(PrintHelper::MultiSzToStrings(item.Whole, names));
        EXPECT_EQ(names, std::vector<std::string>{"doc"});

        // One byte short of the fixed part is refused; a longer payload is read the same.
        Bytes cut(payload.begin(), payload.begin() + long(c.fixed) - 1);
        EXPECT_FALSE(NP::DecodeStartDocument(cut, c.flags, got));
        payload.push_back(0xEE);
        ASSERT_TRUE(NP::DecodeStartDocument(payload, c.flags, got));
        EXPECT_EQ(got.VirtDocID, sent.VirtDocID);
    }

    // The 38-byte layout's MarginsIncluded is one byte: the byte after it is not part of the value.
    Bytes extended = NP::EncodeStartDocument(sent, 0x14, {});
    extended.resize(38);
    extended[27] = 0xFF;
    NET_START_DOCUMENT got;
    ASSERT_TRUE(NP::DecodeStartDocument(extended, 0x14, got));
    EXPECT_EQ(got.MarginsIncluded, 1u);

    // 16-bit fields are widened without sign.
    NET_START_DOCUMENT big = sent;
    big.PaperWidth = 0xFFFF;
    // 0xFFFF would read back as 0xFFFFFFFF if the 16-bit width were sign-extended. The four zero
    // bytes are an empty list.
    ASSERT_TRUE(NP::DecodeStartDocument(NP::EncodeStartDocument(big, 0x02, Bytes{0, 0, 0, 0}), 0x02, got));
    EXPECT_EQ(got.PaperWidth, 0xFFFFu);

    // The smallest start message: 16 bytes, no flags, an empty list.
    const Bytes minimal{1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(NP::DecodeStartDocument(minimal, 0, got));
    NP::VariableDataItem item;
    EXPECT_EQ(NP::FindVariableDataItem(got.VariableData, NET_ITEM_DOCUMENT_NAME, item), NP::kItemAbsent);
}

TEST(NetProtocol, OtherBodiesRoundTrip) {
    // Page with its image item.
    NP::VariableDataWriter w;
    const Bytes image{0x89, 'P', 'N', 'G'};
    w.AddItem(NET_ITEM_PAGE_IMAGE, image);
    const Bytes page = NP::EncodePrintPage(5, 1, w.Finish());
    NET_PRINT_PAGE p;
    ASSERT_TRUE(NP::DecodePrintPage(page, p));
    EXPECT_EQ(p.VirtDocID, 5u);
    EXPECT_EQ(p.PrintedPage, 1u);
    NP::VariableDataItem item;
    ASSERT_EQ(NP::FindVariableDataItem(p.VariableData, NET_ITEM_PAGE_IMAGE, item), NP::kItemFound);
    EXPECT_EQ(Bytes(item.Body.begin(), item.Body.end()), image);
    // A page body is VirtDocID, PrintedPage and the list length word, at least 12 bytes, so 11 is
    // one byte short.
    EXPECT_FALSE(NP::DecodePrintPage(std::span(page).first(11), p));

    NET_END_DOCUMENT e;
    ASSERT_TRUE(NP::DecodeEndDocument(NP::EncodeEndDocument({9, 3}), e));
    EXPECT_EQ(e.VirtDocID, 9u);
    EXPECT_EQ(e.TotalPages, 3u);
    // An end-document body is two 4-byte fields, so 7 bytes is refused.
    EXPECT_FALSE(NP::DecodeEndDocument(Bytes(7), e));

    // The packet has command 8, status 3 for netError_NoPageImage, DataSize 8, then VirtDocID 9
    // and JobControl_Cancel as 1.
    EXPECT_EQ(PacketBytes(NP::BuildJobControlPacket(9, JobControl_Cancel, netError_NoPageImage)),
              (Bytes{8, 0, 0, 0, 3, 8, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0}));
    const Bytes jobBody{9, 0, 0, 0, 2, 0, 0, 0};
    NET_JOB_CONTROL j;
    ASSERT_TRUE(NP::DecodeJobControl(jobBody, j));
    EXPECT_EQ(j.VirtDocID, 9u);
    EXPECT_EQ(j.Command, uint32_t(JobControl_Pause));
    EXPECT_FALSE(NP::DecodeJobControl(std::span(jobBody).first(7), j));

    EXPECT_EQ(PacketBytes(NP::BuildPrintStatisticPacket(9, 4)),
              (Bytes{10, 0, 0, 0, 0, 12, 0, 0, 0, 9, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0}));
    NET_PRINT_STATISTIC s;
    const Bytes stat = PacketBytes(NP::BuildPrintStatisticPacket(9, 4));
    // subspan(9) skips the 9-byte header so the decoder sees only the 12-byte body. Starting one
    // byte later leaves 11 bytes, which is refused.
    ASSERT_TRUE(NP::DecodePrintStatistic(std::span(stat).subspan(9), s));
    EXPECT_EQ(s.Value, 4u);
    EXPECT_FALSE(NP::DecodePrintStatistic(std::span(stat).subspan(10), s));

    NET_SERVER_INFO info;
    info.ServerId = 0xA0B0C0D0;
    info.SessionId = 3;
    info.UserName = u"jo\u00E3o";
    info.DomainName = std::u16string(40, u'd');   // cut to 15 units and the NUL
    info.Guid.Data1 = 0x01020304;
    info.Guid.Data2 = 0x0506;
    info.Guid.Data3 = 0x0708;
    for (int i = 0; i < 8; ++i) info.Guid.Data4[i] = uint8_t(0x10 + i);
    // The body is 570 bytes: ServerId and SessionId, the user field at 8..521 (257 UTF-16 units),
    // the domain at 522..553 (16 units) and the GUID at 554..569, with Data1 little-endian.
    const Bytes server = NP::EncodeServerInfo(info);
    ASSERT_EQ(server.size(), 570u);
    // The text is UTF-16 little-endian, so the first unit's low byte is the ASCII letter.
    EXPECT_EQ(server[8], 'j');
    EXPECT_EQ(server[522], 'd');
    EXPECT_EQ(Bytes(server.begin() + 554, server.begin() + 558), (Bytes{4, 3, 2, 1}));
    NET_SERVER_INFO back;
    ASSERT_TRUE(NP::DecodeServerInfo(server, back));
    EXPECT_EQ(back.ServerId, info.ServerId);
    EXPECT_EQ(back.UserName, info.UserName);
    EXPECT_EQ(back.DomainName, std::u16string(15, u'd'));
    EXPECT_EQ(back.Guid.Data2, 0x0506);
    EXPECT_EQ(back.Guid.Data4[7], 0x17);
    EXPECT_FALSE(NP::DecodeServerInfo(std::span(server).first(569), back));

    // A user field with no NUL inside stops at its end instead of running into the domain.
    Bytes full = server;
    // This fills all 257 units of the user field with 'u', leaving no NUL. The decoded name must
    // then be exactly the field's length.
    for (size_t i = 8; i < 522; i += 2) full[i] = 'u', full[i + 1] = 0;
    ASSERT_TRUE(NP::DecodeServerInfo(full, back));
    EXPECT_EQ(back.UserName.size(), 257u);
}

}  // namespace
