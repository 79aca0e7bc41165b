/*
 * Turns the spooler's media list into the printer's paper forms, then finds and merges those
 * forms. Each medium gets a paper code: the code of a known PWG size found by name or, within a
 * millimetre, by size, else a code above DMPAPER_USER taken from a hash of its name; form names
 * are then made unique. Find picks, for a requested width and length, a paper equal within one
 * tenth, else a nearby larger or smaller one. Merge updates a stored list from a fresh one by form
 * name and reports each change through a log callback.
 */
#include "PrinterPaper.h"

#include "platform/SpoolerTypes.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>

namespace PaperForms {

namespace {

// One kKnown entry: the PWG name that ByName matches exactly, the size that BySize compares within
// kSizeTolerance, and the code and form name given on a match.
struct Known {
    const char* pwg;
    uint16_t code;
    const char* form;
    int width, length;   // hundredths of a millimetre
};

// PWG sizes with a paper code of their own. Where two codes share a size, the plain paper comes first.
const Known kKnown[] = {
    {"na_letter_8.5x11in", 1, "Letter", 21590, 27940},
    {"na_ledger_11x17in", 3, "Tabloid", 27940, 43180},
    {"na_legal_8.5x14in", 5, "Legal", 21590, 35560},
    {"na_invoice_5.5x8.5in", 6, "Statement", 13970, 21590},
    {"na_executive_7.25x10.5in", 7, "Executive", 18415, 26670},
    {"iso_a3_297x420mm", 8, "A3", 29700, 42000},
    {"iso_a4_210x297mm", 9, "A4", 21000, 29700},
    {"iso_a5_148x210mm", 11, "A5", 14800, 21000},
    {"jis_b4_257x364mm", 12, "B4 (JIS)", 25700, 36400},
    {"jis_b5_182x257mm", 13, "B5 (JIS)", 18200, 25700},
    {"na_foolscap_8.5x13in", 14, "Folio", 21590, 33020},
    {"na_quarto_8.5x10.83in", 15, "Quarto", 21500, 27500},
    {"na_10x14_10x14in", 16, "10x14", 25400, 35560},
    {"na_number-9_3.875x8.875in", 19, "Envelope #9", 9843, 22543},
    {"na_number-10_4.125x9.5in", 20, "Envelope #10", 10478, 24130},
    {"na_number-11_4.5x10.375in", 21, "Envelope #11", 11430, 26353},
    {"na_number-12_4.75x11in", 22, "Envelope #12", 12065, 27940},
    {"na_number-14_5x11.5in", 23, "Envelope #14", 12700, 29210},
    {"na_c_17x22in", 24, "C size sheet", 43180, 55880},
    {"na_d_22x34in", 25, "D size sheet", 55880, 86360},
    {"na_e_34x44in", 26, "E size sheet", 86360, 111760},
    {"iso_dl_110x220mm", 27, "Envelope DL", 11000, 22000},
    {"iso_c5_162x229mm", 28, "Envelope C5", 16200, 22900},
    {"iso_c3_324x458mm", 29, "Envelope C3", 32400, 45800},
    {"iso_c4_229x324mm", 30, "Envelope C4", 22900, 32400},
    {"iso_c6_114x162mm", 31, "Envelope C6", 11400, 16200},
    {"iso_c6c5_114x229mm", 32, "Envelope C65", 11400, 22900},
    {"iso_b4_250x353mm", 42, "B4 (ISO)", 25000, 35300},
    {"iso_b5_176x250mm", 34, "Envelope B5", 17600, 25000},
    {"iso_b6_125x176mm", 35, "Envelope B6", 12500, 17600},
    {"om_italian_110x230mm", 36, "Envelope", 11000, 23000},
    {"na_monarch_3.875x7.5in", 37, "Envelope Monarch", 9843, 19050},
    {"na_personal_3.625x6.5in", 38, "6 3/4 Envelope", 9208, 16510},
    {"na_fanfold-us_11x14.875in", 39, "US Std Fanfold", 37783, 27940},
    {"na_fanfold-eur_8.5x12in", 40, "German Std Fanfold", 21590, 30480},
    {"jpn_hagaki_100x148mm", 43, "Japanese Postcard", 10000, 14800},
    {"na_9x11_9x11in", 44, "9x11", 22860, 27940},
    {"na_10x11_10x11in", 45, "10x11", 25400, 27940},
    {"om_invite_220x220mm", 47, "Envelope Invite", 22000, 22000},
    {"na_letter-extra_9.5x12in", 50, "Letter Extra", 24130, 30480},
    {"na_legal-extra_9.5x15in", 51, "Legal Extra", 24130, 38100},
    {"iso_a4-extra_235.5x322.3mm", 53, "A4 Extra", 23550, 32230},
    {"na_super-a_8.94x14in", 57, "SuperA/SuperA/A4", 22708, 35560},
    {"na_b-plus_12x19.17in", 58, "SuperB/SuperB/A3", 30480, 48692},
    {"na_letter-plus_8.5x12.69in", 59, "Letter Plus", 21590, 32233},
    {"om_folio_210x330mm", 60, "A4 Plus", 21000, 33000},
    {"iso_a3-extra_322x445mm", 63, "A3 Extra", 32200, 44500},
    {"iso_a5-extra_174x235mm", 64, "A5 Extra", 17400, 23500},
    {"iso_b5-extra_201x276mm", 65, "B5 (ISO) Extra", 20100, 27600},
    {"iso_a2_420x594mm", 66, "A2", 42000, 59400},
    {"jpn_oufuku_148x200mm", 69, "Double Japan Postcard", 14800, 20000},
    {"iso_a6_105x148mm", 70, "A6", 10500, 14800},
    {"jpn_kaku2_240x332mm", 71, "Japanese Envelope Kaku #2", 24000, 33200},
    {"jpn_kaku3_216x277mm", 72, "Japanese Envelope Kaku #3", 21600, 27700},
    {"jpn_chou3_120x235mm", 73, "Japanese Envelope Chou #3", 12000, 23500},
    {"jpn_chou4_90x205mm", 74, "Japanese Envelope Chou #4", 9000, 20500},
    {"jis_b6_128x182mm", 88, "B6 (JIS)", 12800, 18200},
    {"jpn_you4_105x235mm", 91, "Japanese Envelope You #4", 10500, 23500},
    {"prc_16k_146x215mm", 93, "PRC 16K", 14600, 21500},
    {"prc_32k_97x151mm", 94, "PRC 32K", 9700, 15100},
    {"prc_1_102x165mm", 96, "PRC Envelope #1", 10200, 16500},
    {"prc_2_102x176mm", 97, "PRC Envelope #2", 10200, 17600},
    {"prc_3_125x176mm", 98, "PRC Envelope #3", 12500, 17600},
    {"prc_4_110x208mm", 99, "PRC Envelope #4", 11000, 20800},
    {"prc_5_110x220mm", 100, "PRC Envelope #5", 11000, 22000},
    {"prc_6_120x230mm", 101, "PRC Envelope #6", 12000, 23000},
    {"prc_7_160x230mm", 102, "PRC Envelope #7", 16000, 23000},
    {"prc_8_120x309mm", 103, "PRC Envelope #8", 12000, 30900},
    {"prc_10_324x458mm", 105, "PRC Envelope #10", 32400, 45800},
};

// Sizes that PPD-based queues give under a name of their own match a known size within a millimetre.
constexpr int kSizeTolerance = 100;

// An exact, case-sensitive comparison in table order; null when no entry has that PWG name.
const Known* ByName(const std::string& pwg) {
    for (const Known& k : kKnown)
        if (pwg == k.pwg) return &k;
    return nullptr;
}

// The first entry in table order whose width and length are both within kSizeTolerance wins, with
// no check of swapped sides; e.g. 21000x29800 matches A4, since both differ by at most 100.
const Known* BySize(int width, int length) {
    for (const Known& k : kKnown)
        if (std::abs(k.width - width) <= kSizeTolerance && std::abs(k.length - length) <= kSizeTolerance) return &k;
    return nullptr;
}

// FNV-1a: a code that depends on the name only.
uint32_t Hash(const std::string& s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

std::string Truncate(const std::string& s) {
    // At most kMaxFormName characters (code points), cut on a character boundary.
    size_t chars = 0, i = 0;
    // Each character's byte count is read from its lead byte: below 0x80 one, 110xxxxx two,
    // 1110xxxx three, otherwise four. E.g. "Größe" with a limit of 3 stops after G, r and ö, with
    // i = 4 bytes.
    while (i < s.size() && chars < kMaxFormName) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        i += c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
        ++chars;
    }
    // A last character cut short can leave i past the end; the min bounds it to the string.
    return s.substr(0, std::min(i, s.size()));
}

}  // namespace

// A name match is tried before a size match. On false, code and formName keep their old values.
// Unlike FromMedia, a size match here is taken even when another paper already uses that code.
bool KnownPaper(const std::string& pwgName, int width, int length, uint16_t& code, std::string& formName) {
    const Known* k = ByName(pwgName);
    if (!k) k = BySize(width, length);
    if (!k) return false;
    code = k->code;
    formName = k->form;
    return true;
}

// Physical offsets are the left and top margins divided by 2540. The other pair is half the sum of
// opposite margins divided by 2540, their mean: left 500 and right 300 give OffsetX 800/5080 ≈
// 0.157.
void SetOffsets(PRINTER_PAPER& paper, const Spooler::Media& m) {
    paper.PhysicalOffsetX = static_cast<float>(m.left) / 2540.0f;
    paper.PhysicalOffsetY = static_cast<float>(m.top) / 2540.0f;
    paper.OffsetX = static_cast<float>(m.left + m.right) / 5080.0f;
    paper.OffsetY = static_cast<float>(m.top + m.bottom) / 5080.0f;
}

// Three passes, keeping the media order in the result. The first converts each medium and matches
// it against kKnown. The second gives the unmatched ones hashed codes. The third makes form names
// unique.
std::vector<PRINTER_PAPER> FromMedia(const std::vector<Spooler::Media>& media) {
    std::vector<PRINTER_PAPER> out;
    std::set<uint16_t> used;
    std::set<std::string> names;
    std::vector<size_t> unknown;
    for (const Spooler::Media& m : media) {
        PRINTER_PAPER p;
        p.MediaName = m.pwgName;
        p.PaperWidth = ToTenths(m.width);
        p.PaperLength = ToTenths(m.length);
        const Known* k = ByName(m.pwgName);
        // A size matched by its dimensions only takes a code not yet given, so two media stay apart.
        if (!k) {
            k = BySize(m.width, m.length);
            // Only size matches are checked against used. A name match takes its code even when an
            // earlier size match already took it.
            if (k && used.count(k->code)) k = nullptr;
        }
        if (k) {
            p.PaperSize = k->code;
            p.FormName = k->form;
            used.insert(k->code);
        } else {
            // The form name falls back to the PWG name when there is no display name. The code is
            // deferred until after the loop, so that every known code from the whole list is
            // already in used.
            p.FormName = Truncate(m.displayName.empty() ? m.pwgName : m.displayName);
            unknown.push_back(out.size());
        }
        out.push_back(std::move(p));
    }
    // Codes of their own for the other sizes: from the name, stepping on past codes already taken.
    constexpr uint32_t kFirst = DMPAPER_USER + 1, kSpan = 0xFFFFu - kFirst + 1;
    // Codes run from kFirst to 0xFFFF. The hash modulo kSpan picks an offset in that range, and
    // taken codes are stepped over with wrap-around. A name therefore keeps its code across calls
    // as long as the codes taken before it are the same.
    for (size_t i : unknown) {
        uint32_t c = Hash(out[i].MediaName) % kSpan;
        while (used.count(static_cast<uint16_t>(kFirst + c))) c = (c + 1) % kSpan;
        out[i].PaperSize = static_cast<uint16_t>(kFirst + c);
        used.insert(out[i].PaperSize);
    }
    // Forms are looked up by name: keep every name once.
    for (PRINTER_PAPER& p : out) {
        std::string base = p.FormName, name = base;
        // A repeated name gets " (2)", " (3)" and so on added to its first kMaxFormName - 5 bytes
        // until it is unused, then is cut to kMaxFormName characters. For example, a second "A4"
        // becomes "A4 (2)". Names are handled in list order, so the first holder keeps the plain
        // name.
        for (int n = 2; names.count(name); ++n) name = Truncate(base.substr(0, kMaxFormName - 5) + " (" + std::to_string(n) + ")");
        p.FormName = name;
        names.insert(name);
    }
    return out;
}

// W and L are compared with PaperWidth and PaperLength in the same units. After the equal check
// come four searches in order: wider and longer, wider but shorter, narrower but longer, narrower
// and shorter. The first hit is returned with its Match; false when all of them miss.
bool Find(const std::vector<PRINTER_PAPER>& papers, uint32_t W, uint32_t L, PRINTER_PAPER& out, uint32_t& match) {
    auto give = [&](const PRINTER_PAPER& p, Match m) {
        out = p;
        match = static_cast<uint32_t>(m);
        return true;
    };
    // Equal within one tenth either way (unsigned arithmetic: a size of 0 never matches here).
    for (const PRINTER_PAPER& p : papers)
        if (p.PaperWidth - 1 <= W && W <= p.PaperWidth + 1 && p.PaperLength - 1 <= L && L <= p.PaperLength + 1)
            return give(p, Match::Equal);

    // Widths map to paper codes and lengths to papers. Each search locates a paper by its code in
    // length order, then walks lengths up or down from there.
    std::multimap<uint32_t, uint16_t> byWidth;
    std::multimap<uint32_t, const PRINTER_PAPER*> byLength;
    for (const PRINTER_PAPER& p : papers) {
        byWidth.emplace(p.PaperWidth, p.PaperSize);
        byLength.emplace(p.PaperLength, &p);
    }
    auto firstUp = [&](uint16_t code) {
        return std::find_if(byLength.begin(), byLength.end(), [&](const auto& e) { return e.second->PaperSize == code; });
    };
    auto firstDown = [&](uint16_t code) {
        return std::find_if(byLength.rbegin(), byLength.rend(), [&](const auto& e) { return e.second->PaperSize == code; });
    };

    const auto wide = byWidth.lower_bound(W);   // first width at least W
    if (wide != byWidth.end()) {
        // Larger on both sides.
        for (auto it = firstUp(wide->second); it != byLength.end(); ++it)
            if (it->second->PaperLength >= L && it->second->PaperWidth >= W) return give(*it->second, Match::Larger);
        // Shorter: from the longest down to the mark, the mark excluded.
        const auto mark = firstDown(wide->second);
        // Scanning from the longest paper down takes the longest paper that is still short enough
        // and wide enough before any shorter one.
        if (mark != byLength.rend())
            for (auto it = byLength.rbegin(); it != mark; ++it)
                if (it->second->PaperLength <= L && it->second->PaperWidth >= W) return give(*it->second, Match::Smaller);
    }
    // Example with A4 2100x2970, Letter 2159x2794 and a request of 2120x2900. Nothing is equal.
    // Wide is Letter, but neither Letter nor A4 above it is both long and wide enough, and A4, the
    // only paper above the mark, is too long to count as shorter. Narrow gives A4, which is 2970
    // long and 2100 wide, so A4 is returned as Larger.
    auto narrowIt = byWidth.upper_bound(W);   // last width at most W
    // When upper_bound is the first entry, no paper is at most W wide.
    if (narrowIt != byWidth.begin()) {
        const uint16_t code = std::prev(narrowIt)->second;
        // Narrower.
        for (auto it = firstUp(code); it != byLength.end(); ++it)
            if (it->second->PaperLength >= L && it->second->PaperWidth <= W) return give(*it->second, Match::Larger);
        // Smaller on both sides: from the mark (included) down to the lowest.
        for (auto it = firstDown(code); it != byLength.rend(); ++it)
            if (it->second->PaperLength <= L && it->second->PaperWidth <= W) return give(*it->second, Match::Smaller);
    }
    return false;
}

// Papers are matched by FormName. A fresh paper with a new name is appended, and one whose code or
// size differs replaces the stored one; the codes of both kinds are returned. Stored papers whose
// name is gone are erased and logged but not returned. A difference only in other fields, such as
// offsets, counts as no change and is not copied.
std::vector<uint16_t> Merge(std::vector<PRINTER_PAPER>& stored, const std::vector<PRINTER_PAPER>& fresh,
                            const ChangeLog& log) {
    std::vector<uint16_t> changed;
    for (const PRINTER_PAPER& f : fresh) {
        auto it = std::find_if(stored.begin(), stored.end(), [&](const PRINTER_PAPER& s) { return s.FormName == f.FormName; });
        if (it == stored.end()) {
            if (log) log(Change::Added, nullptr, f);
            stored.push_back(f);
            changed.push_back(f.PaperSize);
        } else if (it->PaperSize != f.PaperSize || it->PaperWidth != f.PaperWidth || it->PaperLength != f.PaperLength) {
            // The log gets the old paper before it is overwritten, which is why it comes first.
            if (log) log(Change::Changed, &*it, f);
            *it = f;
            changed.push_back(f.PaperSize);
        }
    }
    // Removal runs after the additions. Appended papers come from fresh, so they are never erased
    // here. erase returns the next element, so the loop advances only when nothing was erased.
    for (auto it = stored.begin(); it != stored.end();) {
        const bool gone = std::none_of(fresh.begin(), fresh.end(), [&](const PRINTER_PAPER& f) { return f.FormName == it->FormName; });
        if (gone) {
            if (log) log(Change::Removed, nullptr, *it);
            it = stored.erase(it);
        } else {
            ++it;
        }
    }
    return changed;
}

}  // namespace PaperForms
