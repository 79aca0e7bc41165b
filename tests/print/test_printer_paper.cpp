// Paper forms: codes from media, the paper search and the list merge, margins in inches.
#include "PrinterPaper.h"

#include <gtest/gtest.h>

#include <set>

using PaperForms::Change;

namespace {

// Builds a paper entry with only the code, width, length and name set; the sizes are in tenths of
// a millimetre, so 2100 × 2970 is 210 × 297 mm.
PRINTER_PAPER P(uint16_t code, uint32_t w, uint32_t l, const char* name = "") {
    PRINTER_PAPER p;
    p.PaperSize = code;
    p.PaperWidth = w;
    p.PaperLength = l;
    p.FormName = name;
    return p;
}

// Reference papers shared by the tests, with the codes the media conversion below expects for
// Letter (1), A4 (9) and A5 (11).
const PRINTER_PAPER A4 = P(9, 2100, 2970, "A4"), A3 = P(8, 2970, 4200, "A3"), A5 = P(11, 1480, 2100, "A5"),
                    Letter = P(1, 2159, 2794, "Letter"), Legal = P(5, 2159, 3556, "Legal");

TEST(PaperFind, Table) {
    struct Case {
        const char* what;
        std::vector<PRINTER_PAPER> list;
        uint32_t w, l;
        bool found;
        uint16_t code;
        uint32_t match;
    };
    // The match values the cases expect are 2 when the page is within one tenth of a paper on both
    // sides, 1 for a narrower paper or one that holds the page, and 0 when only a smaller paper is
    // left. For example, 2101 × 2969 against A4 is one tenth off each way and gives 2.
    const Case cases[] = {
        {"exact A4", {A3, A4}, 2100, 2970, true, 9, 2},
        {"one tenth off either way", {A3, A4}, 2101, 2969, true, 9, 2},
        {"two tenths off: narrower", {A4}, 2103, 2970, true, 9, 1},
        {"larger: A3 holds the page", {A4, A3}, 2200, 3000, true, 8, 1},
        {"only A4: smaller", {A4}, 2200, 3000, true, 9, 0},
        {"first equal in list order wins", {P(100, 2100, 2970, "X"), A4}, 2100, 2970, true, 100, 2},
        {"duplicate code: the first of the code", {A4, P(9, 2100, 3000, "A4 long")}, 2000, 2980, true, 9, 1},
        {"zero sizes never equal", {P(0, 0, 0, "none"), A3}, 0, 0, true, 0, 1},
        {"zero-sized page: narrowest that holds it", {A4, A5}, 0, 0, true, 11, 1},
        {"wider than all but shorter: narrower walk", {A4, Letter}, 2500, 2000, true, 1, 1},
        {"longer than all: smaller on both", {A5, Legal}, 1500, 4000, true, 11, 0},
        {"nothing narrower, nothing holds it", {Legal}, 2000, 4000, false, 0, 0},
        {"larger wins over a short wide paper", {P(20, 3000, 2000, "wide"), A3}, 2500, 3000, true, 8, 1},
        {"shorter: a longer paper above the mark", {A3, P(21, 3000, 4400, "tall")}, 2500, 4500, true, 21, 0},
        {"empty list", {}, 2100, 2970, false, 0, 0},
    };
    for (const auto& c : cases) {
        // Sentinel values let the failing cases check that Find leaves both out-parameters
        // untouched.
        PRINTER_PAPER out = P(77, 7, 7, "untouched");
        uint32_t match = 99;
        EXPECT_EQ(PaperForms::Find(c.list, c.w, c.l, out, match), c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(out.PaperSize, c.code) << c.what;
            EXPECT_EQ(match, c.match) << c.what;
        } else {
            // A failed search must not write a partial result into out.
            EXPECT_EQ(out.PaperSize, 77) << c.what;
            EXPECT_EQ(match, 99u) << c.what;
        }
    }
}

TEST(PaperMerge, AddChangeRemoveKeepOrder) {
    // The stored list is edited in place, so its order is part of what the test checks.
    std::vector<PRINTER_PAPER> stored = {A4, A3, Letter, A5};
    // This measured offset must be cleared when A3 is replaced by a paper of a different length.
    stored[1].PhysicalOffsetX = 0.5f;   // measured before
    PRINTER_PAPER a3big = P(8, 2970, 4300, "A3");
    PRINTER_PAPER custom = P(300, 1000, 1000, "Card");
    // Compared with stored, Card is new, A3 is 100 tenths longer, Letter is missing, and A5 and A4
    // are only reordered.
    std::vector<PRINTER_PAPER> fresh = {custom, A5, a3big, A4};   // Letter gone
    std::vector<std::pair<Change, std::string>> seen;
    // The callback receives the old entry only for Changed, and the test expects the events in the
    // order Added, Changed, Removed.
    auto codes = PaperForms::Merge(stored, fresh, [&](Change c, const PRINTER_PAPER* before, const PRINTER_PAPER& now) {
        seen.emplace_back(c, now.FormName);
        if (c == Change::Changed) {
            ASSERT_NE(before, nullptr);
            EXPECT_EQ(before->PaperLength, 4200u);
        }
    });
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[0].FormName, "A4");
    EXPECT_EQ(stored[1].FormName, "A3");
    EXPECT_EQ(stored[1].PaperLength, 4300u);
    // A changed paper keeps its slot but loses its offsets, so it has to be measured again.
    EXPECT_EQ(stored[1].PhysicalOffsetX, 0.0f);   // to be measured again
    EXPECT_EQ(stored[2].FormName, "A5");
    EXPECT_EQ(stored[3].FormName, "Card");        // appended
    // Merge returns the codes of added papers, then of changed ones; removed codes are not
    // included.
    EXPECT_EQ(codes, (std::vector<uint16_t>{300, 8}));
    EXPECT_EQ(seen, (std::vector<std::pair<Change, std::string>>{
                        {Change::Added, "Card"}, {Change::Changed, "A3"}, {Change::Removed, "Letter"}}));
    // Merging the same list again changes nothing.
    EXPECT_TRUE(PaperForms::Merge(stored, fresh, nullptr).empty());
    // The second merge also passes a null callback, so Merge must accept having no listener.
    EXPECT_EQ(stored.size(), 4u);
}

// Builds a medium whose sizes and margins are in hundredths of a millimetre, so 21590 is 215.9 mm,
// which is 2159 tenths in a paper.
Spooler::Media M(const char* pwg, int w, int l, const char* display = "", int lm = 0, int rm = 0, int tm = 0,
                 int bm = 0) {
    Spooler::Media m;
    m.pwgName = pwg;
    m.displayName = display;
    m.width = w;
    m.length = l;
    m.left = lm;
    m.right = rm;
    m.top = tm;
    m.bottom = bm;
    return m;
}

TEST(PaperForms, CodesNamesAndSizesFromMedia) {
    // The second and third media differ slightly from standard sizes, and the conversion is
    // expected to match them to A4 and A5 by size rather than by name.
    const std::vector<Spooler::Media> media = {
        M("na_letter_8.5x11in", 21590, 27940, "8.5 x 11 \""),
        M("iso_a4_210x297mm", 20990, 29704, "210 x 297 mm"),          // PPD sizes are a little off
        M("custom_148.52x209.9mm_148.52x209.9mm", 14852, 20990, "149 x 210 mm"),   // A5 by its size
        M("custom_210x297mm_210x297mm", 21000, 29700, "210 x 297 mm"),             // A4 already given
        M("na_index-4x6_4x6in", 10160, 15240, "4 x 6 \""),
        M("oe_photo-l_3.5x5in", 8890, 12700, "3.5 x 5 \""),
    };
    auto papers = PaperForms::FromMedia(media);
    ASSERT_EQ(papers.size(), 6u);
    EXPECT_EQ(papers[0].PaperSize, 1);
    EXPECT_EQ(papers[0].FormName, "Letter");
    EXPECT_EQ(papers[0].PaperWidth, 2159u);
    EXPECT_EQ(papers[0].PaperLength, 2794u);
    EXPECT_EQ(papers[1].PaperSize, 9);
    EXPECT_EQ(papers[1].FormName, "A4");
    // 20990 hundredths becomes 2099 tenths, so the last digit is cut off, not rounded, while the
    // medium's name is kept in MediaName.
    EXPECT_EQ(papers[1].PaperWidth, 2099u);
    EXPECT_EQ(papers[1].PaperLength, 2970u);
    EXPECT_EQ(papers[1].MediaName, "iso_a4_210x297mm");
    EXPECT_EQ(papers[2].PaperSize, 11);
    EXPECT_EQ(papers[2].FormName, "A5");
    // When a standard code is already taken, the medium gets a code above 256 and keeps its
    // display name.
    EXPECT_GT(papers[3].PaperSize, 256);   // A4 taken: a code of its own
    EXPECT_EQ(papers[3].FormName, "210 x 297 mm");
    std::set<uint16_t> codes;
    std::set<std::string> names;
    for (const auto& p : papers) {
        codes.insert(p.PaperSize);
        names.insert(p.FormName);
    }
    EXPECT_EQ(codes.size(), papers.size());
    EXPECT_EQ(names.size(), papers.size());
    // Own codes depend on the name only: the same medium gets the same code in another list and run.
    auto again = PaperForms::FromMedia({media[4]});
    EXPECT_EQ(again[0].PaperSize, papers[4].PaperSize);
    EXPECT_GT(again[0].PaperSize, 256);
}

TEST(PaperForms, CollidingNamesAndLongNames) {
    const std::string longName(80, 'x');
    // Two media share the display name Same, one name is 80 characters long, and one is a
    // multibyte UTF-8 name.
    auto papers = PaperForms::FromMedia({M("a_1", 1000, 1000, "Same"), M("a_2", 1100, 1100, "Same"),
                                         M("a_3", 1200, 1200, longName.c_str()),
                                         M("a_4", 1300, 1300, "\xC3\x9C\xC3\x9C")});
    EXPECT_EQ(papers[0].FormName, "Same");
    // A repeated display name gets a counter suffix so that form names stay unique.
    EXPECT_EQ(papers[1].FormName, "Same (2)");
    // Over-long names are cut to exactly kMaxFormName characters.
    EXPECT_EQ(papers[2].FormName.size(), PaperForms::kMaxFormName);
    EXPECT_EQ(papers[3].FormName, "\xC3\x9C\xC3\x9C");
}

TEST(PaperForms, MarginsInInches) {
    PRINTER_PAPER p;
    // Margins in hundredths of a millimetre are divided by 2540 to give inches.
    PaperForms::SetOffsets(p, M("iso_a4_210x297mm", 21000, 29700, "", 340, 340, 102, 1168));
    EXPECT_FLOAT_EQ(p.PhysicalOffsetX, 340.0f / 2540.0f);
    EXPECT_FLOAT_EQ(p.PhysicalOffsetY, 102.0f / 2540.0f);
    // OffsetX is the mean of the left and right margins: (340 + 340) / 2 / 2540. Likewise OffsetY
    // is (102 + 1168) / 2 / 2540, which is 0.25 inch.
    EXPECT_FLOAT_EQ(p.OffsetX, 680.0f / 5080.0f);
    EXPECT_FLOAT_EQ(p.OffsetY, 1270.0f / 5080.0f);   // a quarter inch
    // A left margin of 635 alone gives 0.25 inch of physical offset but only 0.125 inch of mean
    // offset.
    PaperForms::SetOffsets(p, M("x", 1, 1, "", 635, 0, 0, 0));
    EXPECT_FLOAT_EQ(p.PhysicalOffsetX, 0.25f);
    EXPECT_FLOAT_EQ(p.OffsetX, 0.125f);
}

}  // namespace
