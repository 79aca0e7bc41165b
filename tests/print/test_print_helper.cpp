// Texts of spooler codes and the name-item reader.
#include "PrintHelper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct FlagCase {
    uint32_t flags;
    const char* text;
};

TEST(PrintHelperText, PrinterChangeGroupsAndUnknownBits) {
    const FlagCase cases[] = {
        {0x0000, "0x0000"},
        {0x0002, "0x0002[PRINTER_CHANGE_SET_PRINTER | PRINTER_CHANGE_PRINTER | PRINTER_CHANGE_ALL]"},
        {0x00070000, "0x70000[PRINTER_CHANGE_ADD_FORM | PRINTER_CHANGE_SET_FORM | PRINTER_CHANGE_DELETE_FORM | "
                     "PRINTER_CHANGE_FORM | PRINTER_CHANGE_ALL]"},
        {0x00000200, "0x0200[PRINTER_CHANGE_SET_JOB | PRINTER_CHANGE_JOB | PRINTER_CHANGE_ALL]"},
        // A bit inside a group but without a name of its own brings only the groups.
        {0x00000010, "0x0010[PRINTER_CHANGE_PRINTER | PRINTER_CHANGE_ALL]"},
        // The top bit is outside PRINTER_CHANGE_ALL.
        {0x80000000, "0x80000000[PRINTER_CHANGE_TIMEOUT]"},
        // Bits that no name covers add nothing.
        {0x00800000, "0x800000[]"},
        {0x08000000, "0x8000000[PRINTER_CHANGE_SERVER | PRINTER_CHANGE_ALL]"},
    };
    // Streaming the value in hex after each assertion makes a failure name the flag value whose
    // text was wrong.
    for (const auto& c : cases) EXPECT_EQ(PrintHelper::PrinterChangeText(c.flags), c.text) << std::hex << c.flags;
}

TEST(PrintHelperText, StatusAttributesAndFields) {
    // Zero renders with no bracket at all, while a nonzero value whose bits have no names renders
    // an empty bracket, as 0x8000[] below shows.
    EXPECT_EQ(PrintHelper::PrinterStatusText(0), "0x0000");
    // 0x280 is 0x200 | 0x80, yet BUSY is expected before OFFLINE although 0x80 is the lower bit.
    EXPECT_EQ(PrintHelper::PrinterStatusText(0x280), "0x0280[PRINTER_STATUS_BUSY | PRINTER_STATUS_OFFLINE]");
    // Busy leads even when lower bits are set.
    EXPECT_EQ(PrintHelper::PrinterStatusText(0x201), "0x0201[PRINTER_STATUS_BUSY | PRINTER_STATUS_PAUSED]");
    EXPECT_EQ(PrintHelper::PrinterStatusText(0x04000004),
              "0x4000004[PRINTER_STATUS_PENDING_DELETION | PRINTER_STATUS_DRIVER_UPDATE_NEEDED]");
    // 0x1280 is 0x1000 | 0x200 | 0x80, so three names are expected.
    EXPECT_EQ(PrintHelper::JobStatusText(0x1280),
              "0x1280[JOB_STATUS_BLOCKED_DEVQ | JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE]");
    EXPECT_EQ(PrintHelper::JobStatusText(0x8000), "0x8000[]");
    // 0x0449 is 0x400 | 0x40 | 0x8 | 0x1, so four bits give four names.
    EXPECT_EQ(PrintHelper::PrinterAttributesText(0x0449),
              "0x0449[PRINTER_ATTRIBUTE_QUEUED | PRINTER_ATTRIBUTE_SHARED | PRINTER_ATTRIBUTE_LOCAL | "
              "PRINTER_ATTRIBUTE_WORK_OFFLINE]");
    // Two bits are set here, 0x100000 and 0x10000, but a single name is expected.
    EXPECT_EQ(PrintHelper::PrinterAttributesText(0x00110000), "0x110000[PRINTER_ATTRIBUTE_FRIENDLY_NAME]");
    // 0x1903 is 0x1000 | 0x800 | 0x100 | 0x2 | 0x1, so five bits give five names.
    EXPECT_EQ(PrintHelper::DevModeFieldsText(0x1903),
              "0x1903[DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_COLOR | DM_DUPLEX]");
    // DM_DISPLAYORIENTATION (0x80) has no place in the printer list.
    EXPECT_EQ(PrintHelper::DevModeFieldsText(0x80), "0x0080[]");
}

// These codes are single values, not flags: each gives one name or "Unknown" in brackets. Notify
// fields print as two-digit hex, while job control, orientation and duplex print in plain decimal.
TEST(PrintHelperText, Codes) {
    // Case holds text that is already computed, so every call runs while the array is built,
    // before any comparison.
    struct Case {
        std::string got;
        const char* want;
    };
    // Values sit on both sides of each known range, for example 0x17 and 0x18 for job fields, 0x1b
    // and 0x1c for printer fields, and 0 and 10 around job control's 1 and 9.
    const Case cases[] = {
        {PrintHelper::JobNotifyFieldText(0x0a), "0x0a[JOB_NOTIFY_FIELD_STATUS]"},
        {PrintHelper::JobNotifyFieldText(0x00), "0x00[JOB_NOTIFY_FIELD_PRINTER_NAME]"},
        {PrintHelper::JobNotifyFieldText(0x17), "0x17[JOB_NOTIFY_FIELD_BYTES_PRINTED]"},
        {PrintHelper::JobNotifyFieldText(0x18), "0x18[Unknown]"},
        {PrintHelper::PrinterNotifyFieldText(0x1b), "0x1b[PRINTER_NOTIFY_FIELD_FRIENDLY_NAME]"},
        {PrintHelper::PrinterNotifyFieldText(0x12), "0x12[PRINTER_NOTIFY_FIELD_STATUS]"},
        {PrintHelper::PrinterNotifyFieldText(0x1c), "0x1c[Unknown]"},
        {PrintHelper::JobControlText(0), "0[Unknown]"},
        {PrintHelper::JobControlText(1), "1[JOB_CONTROL_PAUSE]"},
        {PrintHelper::JobControlText(9), "9[JOB_CONTROL_RELEASE]"},
        {PrintHelper::JobControlText(10), "10[Unknown]"},
        {PrintHelper::OrientationText(2), "2[DMORIENT_LANDSCAPE ]"},
        {PrintHelper::OrientationText(1), "1[DMORIENT_PORTRAIT]"},
        {PrintHelper::OrientationText(-1), "-1[Unknown]"},
        {PrintHelper::DuplexText(3), "3[DMDUP_HORIZONTAL]"},
        {PrintHelper::DuplexText(0), "0[Unknown]"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// PaperSizeText answers through two out-parameters: the bracketed name and a readable description.
TEST(PrintHelperText, PaperSizes) {
    struct Case {
        uint16_t code;
        const char* name;
        const char* description;
    };
    // Unknown codes (0, 119, 200 and 300) must give "Unknown" and an empty description. 300 needs
    // more than a byte and prints as 0x12c, so the hex has at least two digits but no fixed width.
    const Case cases[] = {
        {1, "0x01[DMPAPER_LETTER]", "Letter 8 1 / 2 x 11 in"},
        {9, "0x09[DMPAPER_A4]", "A4 210 x 297 mm"},
        {12, "0x0c[DMPAPER_B4]", "B4(JIS) 250 x 354"},
        {20, "0x14[DMPAPER_ENV_10]", "Envelope #10 4 1 / 8 x 9 1 / 2"},
        {48, "0x30[DMPAPER_RESERVED_48]", "RESERVED--DO NOT USE"},
        {71, "0x47[DMPAPER_JENV_KAKU2]", "Japanese Envelope Kaku #2"},
        {109, "0x6d[\tDMPAPER_PENV_1_ROTATED]", "PRC Envelope #1 Rotated 165 x 102 mm"},
        {111, "0x6f[\tDMPAPER_PENV_3_ROTATED]", "PRC Envelope #3 Rotated 176 x 125 mm"},
        {112, "0x70[DMPAPER_PENV_4_ROTATED]", "PRC Envelope #4 Rotated 208 x 110 mm"},
        {118, "0x76[DMPAPER_PENV_10_ROTATED]", "PRC Envelope #10 Rotated 458 x 324 mm"},
        {0, "0x00[Unknown]", ""},
        {119, "0x77[Unknown]", ""},
        {200, "0xc8[Unknown]", ""},
        {300, "0x12c[Unknown]", ""},
    };
    for (const auto& c : cases) {
        // Both outputs start as "stale", so each case proves the call overwrites them, including
        // with an empty description.
        std::string name = "stale", description = "stale";
        PrintHelper::PaperSizeText(c.code, name, description);
        EXPECT_EQ(name, c.name) << c.code;
        EXPECT_EQ(description, c.description) << c.code;
    }
}

// Some codes carry a symbolic name in angle brackets before the message, some only the message,
// and an unknown code gets "Unknown error".
TEST(PrintHelperText, HResults) {
    EXPECT_EQ(PrintHelper::HResultText(0x80004005), "hr=0x80004005 <WINCODEC_ERR_GENERIC_ERROR> - \"Unspecified error\"");
    EXPECT_EQ(PrintHelper::HResultText(0x80070002), "hr=0x80070002 \"The system cannot find the file specified.\"");
    // rfind(prefix, 0) == 0 is a starts-with test, so only the text up to the opening quote is
    // fixed and the message itself is not checked.
    EXPECT_EQ(PrintHelper::HResultText(0x88982F07).rfind("hr=0x88982F07 <WINCODEC_ERR_UNKNOWNIMAGEFORMAT> - \"", 0), 0u);
    EXPECT_EQ(PrintHelper::HResultText(0x88982F93).rfind("hr=0x88982F93 <WINCODEC_ERR_INVALIDQUERYCHARACTER> - \"", 0), 0u);
    EXPECT_EQ(PrintHelper::HResultText(0x12345678), "hr=0x12345678 \"Unknown error\"");
}

// Builds a name item: id, size (count + text), count, text.
std::vector<uint8_t> Item(const std::string& text, uint32_t count, int sizeDelta = 0) {
    // These two bytes are the item id. The item header is ten bytes in all: id, size, then count.
    std::vector<uint8_t> v = {0x07, 0x00};
    // The size counts the four-byte count field plus the text. sizeDelta lets a case lie about it:
    // for "A\0B\0" the size is 8, and a delta of 1 claims 9 bytes where only 8 follow.
    const uint32_t size = static_cast<uint32_t>(4 + text.size() + sizeDelta);
    // Size and count are written low byte first.
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(size >> (8 * i)));
    // The count is written as given, apart from the text, so a case can make it disagree with the
    // bytes.
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(count >> (8 * i)));
    v.insert(v.end(), text.begin(), text.end());
    return v;
}

TEST(PrintHelperMultiSz, Table) {
    using S = std::vector<std::string>;
    struct Case {
        const char* what;
        std::vector<uint8_t> item;
        bool ok;
        S list;
    };
    // The length argument keeps the embedded NULs. Building from a plain C string would stop at
    // the first one.
    const std::string ab("A\0B\0", 4);
    // The count must match the text's UTF-16 units exactly: for "A\0B\0", 4 passes while 2 and 5
    // fail. Any header field that disagrees with the bytes, or any malformed UTF-8, must make the
    // call return false.
    const Case cases[] = {
        {"two strings", Item(ab, 4), true, {"A", "B"}},
        {"single string with its NUL", Item(std::string("Printer\0", 8), 8), true, {"Printer"}},
        {"last string without NUL is not taken", Item(std::string("A\0B", 3), 3), true, {"A"}},
        {"empty string between", Item(std::string("A\0\0B\0", 5), 5), true, {"A", "", "B"}},
        {"multibyte: two UTF-16 units for three bytes each",
         Item(std::string("\xE6\x97\xA5\xE6\x9C\xAC\0", 7), 3), true, {"日本"}},
        {"Ü counts as one unit", Item(std::string("\xC3\x9C\0", 3), 2), true, {"Ü"}},
        {"outside the BMP takes two units", Item(std::string("\xF0\x9F\x96\xA8\0", 5), 3), true, {"🖨"}},
        {"outside the BMP does not fit one unit", Item(std::string("\xF0\x9F\x96\xA8\0", 5), 1), false, {}},
        {"count smaller than the text", Item(ab, 2), false, {}},
        {"size 4: no text", Item("", 0), false, {}},
        {"one character only", Item("A", 1), false, {}},
        {"invalid UTF-8", Item(std::string("A\xFF\0", 3), 3), false, {}},
        {"overlong UTF-8", Item(std::string("\xC0\x80\0", 3), 3), false, {}},
        {"truncated UTF-8", Item(std::string("A\xE6\x97", 3), 3), false, {}},
        {"size larger than the item", Item(ab, 4, 1), false, {}},
        {"size far past the item", Item(ab, 4, 0x7FFFFF00), false, {}},
        {"size below the count field", Item(ab, 4, -4), false, {}},
        {"count past the received text is a damaged list", Item(ab, 0xFFFFFFFFu), false, {}},
        {"count one past the text", Item(ab, 5), false, {}},
        {"header cut short", std::vector<uint8_t>{0x07, 0x00, 0x08}, false, {}},
    };
    for (const auto& c : cases) {
        // The list starts non-empty and no expected list contains "stale", so a successful call
        // must replace what was there before.
        std::vector<std::string> list = {"stale"};
        EXPECT_EQ(PrintHelper::MultiSzToStrings(c.item, list), c.ok) << c.what;
        // Contents are compared only on success. After a failure the list is not checked.
        if (c.ok) {
            EXPECT_EQ(list, c.list) << c.what;
        }
    }
    // Bytes after the item (the next item of the record) are never read.
    std::vector<uint8_t> record = Item(ab, 4);
    // The item's length is taken before the extra bytes are appended, so it marks where the item
    // ends.
    const size_t itemSize = record.size();
    record.insert(record.end(), {'C', 0, 'D', 0});
    std::vector<std::string> list;
    // first(itemSize) hands over only the item's own bytes. The result must equal the standalone
    // case, without the appended C and D.
    ASSERT_TRUE(PrintHelper::MultiSzToStrings(std::span(record).first(itemSize), list));
    EXPECT_EQ(list, (std::vector<std::string>{"A", "B"}));
}

}  // namespace
