// The base library's UTF-8/UTF-16 conversion: strict and lossy reading of both encodings, the
// fixed-buffer form that never splits a character, fields of packed records, and peer text made fit
// for one log line.
#include "Utf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

namespace {

struct Utf8Case {
    const char* what;
    std::string in;
    std::optional<std::u16string> strict;   // nullopt: refused
    std::u16string lossy;
};

TEST(Utf, Utf8ToUtf16Table) {
    const Utf8Case cases[] = {
        {"empty", "", u"", u""},
        {"ascii", "A4 Letter", u"A4 Letter", u"A4 Letter"},
        {"two bytes", "\xC3\x9C", u"\u00DC", u"\u00DC"},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC", u"\u20AC"},
        {"four bytes become a pair", "\xF0\x9F\x98\x80", u"\U0001F600", u"\U0001F600"},
        {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", u"\U0010FFFF"},
        {"NUL kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3), std::u16string(u"a\0b", 3)},
        // A lead byte followed by a byte that is no continuation: the lead alone is replaced and the
        // next byte is read on its own.
        {"bad continuation", "\xC3" "A", std::nullopt, u"\uFFFD" "A"},
        {"bad second continuation", "\xE2\x82" "A", std::nullopt, u"\uFFFD\uFFFD" "A"},
        {"cut short at the end", "ab\xE2\x82", std::nullopt, u"ab\uFFFD\uFFFD"},
        {"lone continuation", "\x80", std::nullopt, u"\uFFFD"},
        {"overlong slash", "\xC0\xAF", std::nullopt, u"\uFFFD\uFFFD"},
        {"overlong three bytes", "\xE0\x80\xAF", std::nullopt, u"\uFFFD\uFFFD\uFFFD"},
        {"surrogate encoded", "\xED\xA0\x80", std::nullopt, u"\uFFFD\uFFFD\uFFFD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", std::nullopt, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", std::nullopt, u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Utf::Utf8ToUtf16(c.in), c.strict);
        EXPECT_EQ(Utf::Utf8ToUtf16Lossy(c.in), c.lossy);
        char16_t buf[32];
        const size_t n = Utf::Utf8ToUtf16Into(c.in, buf, std::size(buf));
        EXPECT_EQ(std::u16string(buf, n), c.lossy);
    }
}

TEST(Utf, Utf16ToUtf8Table) {
    struct Case {
        const char* what;
        std::u16string in;
        std::optional<std::string> strict;
        std::string lossy;
    };
    const Case cases[] = {
        {"ascii", u"Sim", "Sim", "Sim"},
        {"bmp", u"\u00DC\u20AC", "\xC3\x9C\xE2\x82\xAC", "\xC3\x9C\xE2\x82\xAC"},
        {"pair", u"\U0001F600", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"lone high", std::u16string{0xD83D, u'x'}, std::nullopt, "\xEF\xBF\xBDx"},
        {"lone low", std::u16string{0xDE00}, std::nullopt, "\xEF\xBF\xBD"},
        {"high at the end", std::u16string{u'a', 0xD83D}, std::nullopt, "a\xEF\xBF\xBD"},
        {"two highs", std::u16string{0xD83D, 0xD83D, 0xDE00}, std::nullopt, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Utf::Utf16ToUtf8(c.in), c.strict);
        EXPECT_EQ(Utf::Utf16ToUtf8Lossy(c.in), c.lossy);
    }
}

TEST(Utf, FixedBufferStopsBeforeACharacterThatDoesNotFit) {
    char16_t buf[4] = {u'#', u'#', u'#', u'#'};
    // "ab" and a pair need four units; with three, the pair is left out whole, and so is what follows.
    EXPECT_EQ(Utf::Utf8ToUtf16Into("ab\xF0\x9F\x98\x80" "c", buf, 3), 2u);
    EXPECT_EQ(buf[2], u'#');
    EXPECT_EQ(Utf::Utf8ToUtf16Into("abcdef", buf, 4), 4u);
    EXPECT_EQ(Utf::Utf8ToUtf16Into("abc", buf, 0), 0u);
}

// Long ASCII runs are widened several bytes at a time: a non-ASCII sequence at any position of such a
// run, and a buffer limit anywhere, give what the character-by-character reading gives.
TEST(Utf, FixedBufferMatchesTheLossyReadingAroundLongAsciiRuns) {
    const std::string inserts[] = {"\xC3\x9C", "\xF0\x9F\x98\x80", "\xFF", "\xE2\x82"};
    for (const auto& insert : inserts) {
        for (size_t at = 0; at <= 20; ++at) {
            const std::string in = std::string(at, 'a') + insert + std::string(19, 'b');
            const std::u16string whole = Utf::Utf8ToUtf16Lossy(in);
            for (size_t limit = 0; limit <= whole.size(); ++limit) {
                // What fits: the longest prefix of whole characters within the limit.
                size_t fits = limit;
                if (fits > 0 && fits < whole.size() && whole[fits - 1] >= 0xD800 && whole[fits - 1] < 0xDC00)
                    --fits;
                char16_t buf[64];
                std::fill(std::begin(buf), std::end(buf), u'#');
                const size_t n = Utf::Utf8ToUtf16Into(in, buf, limit);
                ASSERT_EQ(std::u16string(buf, n), whole.substr(0, fits)) << "at " << at << " limit " << limit;
            }
        }
    }
}

TEST(Utf, FieldEndsAtItsTerminatorOrItsSize) {
    const char16_t field[4] = {u'a', u'b', 0, u'c'};
    EXPECT_EQ(Utf::FieldView(field, 4), u"ab");
    const char16_t full[3] = {u'x', u'y', u'z'};
    EXPECT_EQ(Utf::FieldView(full, 3), u"xyz");
}

TEST(Utf, FieldOfAPackedRecordIsCopiedFromAnyAddress) {
    // "ab" then NUL then "c", little-endian units, starting at an odd address.
    alignas(2) const unsigned char bytes[] = {0xEE, 'a', 0, 'b', 0, 0, 0, 'c', 0};
    EXPECT_EQ(Utf::FieldCopy(bytes + 1, 4), u"ab");
    EXPECT_EQ(Utf::FieldCopy(bytes + 1, 1), u"a");
    const unsigned char euro[] = {0, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE};   // U+20AC, then a surrogate pair
    EXPECT_EQ(Utf::FieldCopy(euro + 1, 3), u"\u20AC\U0001F600");
}

TEST(Utf, PeerTextIsEscapedIntoOneLogLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"report.pdf", "report.pdf"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {std::string("nul\0bell\a", 9), "nul\\x00bell\\x07"},
        {"del\x7f", "del\\x7F"},
        {"c1\xc2\x85next", "c1\\x85next"},                   // NEL
        {"sep\xe2\x80\xa8par\xe2\x80\xa9", "sep\\u2028par\\u2029"},
        {"caf\xc3\xa9 \xe2\x82\xac DOMAIN\\user", "caf\xc3\xa9 \xe2\x82\xac DOMAIN\\user"},
        {"bad\xff", "bad\xef\xbf\xbd"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(Utf::EscapeControls(in), out) << in;
}

}  // namespace
