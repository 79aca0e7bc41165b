// The printer record of the test services' ippeveprinter queue, built from the real CPhysPrinter and
// read back field by field against what the printer object holds.
#include <cstring>

#include <gtest/gtest.h>

#include "CourierdeskClient.h"
#include "PrintHelper.h"
#include "Utf.h"
#include "fake_channel.h"
#include "platform/SpoolerTypes.h"
#include "recording_logger.h"

using namespace PrintHelper::NetProtocol;

// A real CPhysPrinter for the "Sim" queue is opened, the client encodes its record, and the test
// decodes that record at fixed byte offsets, comparing each field with what the printer object
// reports.
TEST(PrinterRecordOnCups, SimQueueReadBackFieldByField)
{
    RecordingLogger log;
    auto printer = std::make_shared<CPhysPrinter>(7, "Sim", PRINTER_ATTRIBUTE_QUEUED | PRINTER_ATTRIBUTE_LOCAL);
    // If Open fails, the streamed lambda joins every captured log line, so the failure message
    // carries the logger's explanation.
    ASSERT_TRUE(printer->Open()) << [&] { std::string all; for (auto& l : log.Lines()) all += l.text + "\n"; return all; }();
    fake_channel::Peer peer;
    CourierdeskLinks links;
    links.api = fake_channel::Table();
    links.availablePrinters = [](auto&) { return true; };
    // Reporting "Sim" as the default printer is what makes the default flag byte at r[4] equal 1
    // for this record.
    links.defaultPrinterName = [](std::string& name) {
        name = "Sim";
        return true;
    };
    links.closeConnection = [](VT_HANDLE) {};
    CCourierdeskClient withLinks(peer.Handle(), nullptr, nullptr, 0x77, links);

    NetPrinterRecord record;
    // The return value is the number of bytes encoded; zero means no record was built, so none of
    // the offsets below would be valid.
    const uint32_t size = withLinks.InitializerPrinterInfo(printer, record);
    ASSERT_GT(size, 0u);
    const uint8_t* r = record.get();
    // Record layout: a 4-byte little-endian id (7), one flag byte, a 4-byte length, then that many
    // bytes of items, so size is 9 + length; a 300-byte item list gives 309.
    EXPECT_EQ(GetLE32(r), 7u);
    EXPECT_EQ(r[4], 1);   // the default printer's name
    const uint32_t length = GetLE32(r + 5);
    ASSERT_EQ(size, 9 + length);

    // The span starts at the length field, not after it, so FindVariableDataItem receives the item
    // list with its own 4-byte length prefix, 4 + length bytes in all.
    std::span<const uint8_t> list(r + 5, 4 + length);
    VariableDataItem name, caps;
    ASSERT_EQ(FindVariableDataItem(list, NET_ITEM_PRINTER_NAME, name), kItemFound);
    std::vector<std::string> names;
    ASSERT_TRUE(PrintHelper::MultiSzToStrings(name.Whole, names));
    EXPECT_EQ(names, std::vector<std::string>{"Sim"});

    ASSERT_EQ(FindVariableDataItem(list, NET_ITEM_PRINTER_CAPS, caps), kItemFound);
    const uint8_t* c = caps.Body.data();
    EXPECT_EQ(GetLE32(c), printer->IsColorCapable() ? 1u : 0u);
    const uint32_t measured = GetLE32(c + 4);
    EXPECT_EQ(measured, printer->GetOffsetState() ? 1u : 0u);
    ASSERT_EQ(measured, 1u) << "the simulated printer reports its margins";
    // The caps body has a 28-byte header (colour at offset 0, measured margins at 4, paper count
    // at 24), followed by one 92-byte entry per paper.
    const uint32_t n = GetLE32(c + 24);
    const auto papers = printer->GetPaperList();
    ASSERT_EQ(n, papers.size());
    ASSERT_EQ(caps.Body.size(), 28 + 92 * size_t(n));
    for (uint32_t i = 0; i < n; ++i) {
        SCOPED_TRACE(papers[i].FormName);
        // Entry layout: size, length and width at 0, 4 and 8; a form name of up to 32 UTF-16 units
        // at 12 through 75; then four fixed-point offsets at 76, 80, 84 and 88.
        const uint8_t* p = c + 28 + 92 * size_t(i);
        EXPECT_EQ(GetLE32(p), papers[i].PaperSize);
        EXPECT_EQ(GetLE32(p + 4), papers[i].PaperLength);
        EXPECT_EQ(GetLE32(p + 8), papers[i].PaperWidth);
        std::u16string form;
        // The name ends at the first zero unit or after 32 units. The comparison uses the first 31
        // bytes of FormName, so longer names are expected to be cut.
        for (size_t u = 0; u < 32 && GetLE16(p + 12 + 2 * u) != 0; ++u)
            form.push_back(char16_t(GetLE16(p + 12 + 2 * u)));
        EXPECT_EQ(Utf::Utf16ToUtf8Lossy(form), papers[i].FormName.substr(0, 31));
        // A tolerance of 1/65536 allows one step of rounding in the fixed-point conversion.
        EXPECT_NEAR(FromFixedPoint(GetLE32(p + 76)), papers[i].PhysicalOffsetX, 1.0 / 65536);
        EXPECT_NEAR(FromFixedPoint(GetLE32(p + 80)), papers[i].PhysicalOffsetY, 1.0 / 65536);
        EXPECT_NEAR(FromFixedPoint(GetLE32(p + 84)), papers[i].OffsetX, 1.0 / 65536);
        EXPECT_NEAR(FromFixedPoint(GetLE32(p + 88)), papers[i].OffsetY, 1.0 / 65536);
    }
    // One log line tagged "(172)[" is expected for the record, and one tagged "(178)[" for each
    // paper entry, so n papers give n lines.
    EXPECT_EQ(log.CountContaining("(172)["), 1u);
    EXPECT_EQ(log.CountContaining("(178)["), size_t(n));
}
