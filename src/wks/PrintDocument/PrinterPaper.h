#pragma once
// Paper forms of a printer: sizes in tenths of a millimetre, margins in inches. The spooler lists media
// by PWG name with sizes and margins in hundredths of a millimetre; this module turns them into forms
// with the paper codes the servers know, and holds the pure parts of the paper search and list merge.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Spooler.h"

struct PRINTER_PAPER {
    uint16_t PaperSize = 0;     // DMPAPER_ code; 0 until known
    uint32_t PaperWidth = 0;    // tenths of a millimetre
    uint32_t PaperLength = 0;   // tenths of a millimetre
    std::string FormName;       // at most 64 characters
    float PhysicalOffsetX = 0.0f;   // left margin, inches
    float PhysicalOffsetY = 0.0f;   // top margin, inches
    float OffsetX = 0.0f;           // mean of left and right margins, inches
    float OffsetY = 0.0f;           // mean of top and bottom margins, inches
    std::string MediaName;          // PWG name of the spooler's medium (what a job asks for)
};

namespace PaperForms {

inline constexpr size_t kMaxFormName = 64;

// The paper code and Windows form name of a known PWG size; false for sizes without one.
bool KnownPaper(const std::string& pwgName, int width, int length, uint16_t& code, std::string& formName);

// Builds the forms of a queue's media in the spooler's order: known sizes get their codes and form names,
// other sizes codes of their own from 257 on, derived from the PWG name (so stable across runs) and unique
// within the list. Form names are unique within the list. Offsets are left at 0.
std::vector<PRINTER_PAPER> FromMedia(const std::vector<Spooler::Media>& media);

// Margins of a medium as the four offsets of a form.
void SetOffsets(PRINTER_PAPER& paper, const Spooler::Media& media);

// Hundredths of a millimetre to tenths, rounded.
inline uint32_t ToTenths(int hundredths) { return hundredths <= 0 ? 0u : static_cast<uint32_t>((hundredths + 5) / 10); }

enum class Match : uint32_t { Smaller = 0, Larger = 1, Equal = 2 };

// The paper search over a list: equal within one tenth, else larger on both sides, shorter, narrower,
// smaller on both, in that order (the first success ends the search). The output is written only on success.
bool Find(const std::vector<PRINTER_PAPER>& papers, uint32_t width, uint32_t length, PRINTER_PAPER& out,
          uint32_t& match);

enum class Change { Added, Changed, Removed };
using ChangeLog = std::function<void(Change, const PRINTER_PAPER* before, const PRINTER_PAPER& now)>;

// Merges a fresh list into the stored one by FormName: new forms are appended, changed ones overwritten in
// place (offsets from the fresh entry), vanished ones removed; order kept. Returns the codes of the added
// and changed forms, in the order met.
std::vector<uint16_t> Merge(std::vector<PRINTER_PAPER>& stored, const std::vector<PRINTER_PAPER>& fresh,
                            const ChangeLog& log);

}  // namespace PaperForms
