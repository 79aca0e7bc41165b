/*
 * Builds the settings record of a received document from its start message, with the negotiated
 * flags deciding which of the message's fields count. Each layout constructor first delegates to
 * the private one, which normalises the copy count and makes a fresh end-of-document record. The
 * Wide and Extended layouts then copy the carried fields through Take. The Settings layout does
 * the same but resets collate, margins and y-resolution afterwards, and the Basic layout keeps
 * every default. All paths end by marking whether the printer is one of the two file printers.
 */
#include "PrintFileInfo.h"

using PrintHelper::NetProtocol::NET_START_DOCUMENT;

namespace {

// A count of 0, or one above 0x7FFFFFFF (negative on the server), becomes 1: 0xFFFFFFFF gives 1,
// while 3 stays 3.
uint32_t CopiesFrom(uint32_t wire) { return wire == 0 || wire > 0x7FFFFFFFu ? 1u : wire; }

}  // namespace

PrintFileInfo::PrintFileInfo(const std::string& printer, const std::string& document, uint32_t copies,
                             std::weak_ptr<IDocumentInitiator> initiator)
    : Initiator(std::move(initiator)), PrinterName(printer), DocumentName(document), Copies(CopiesFrom(copies)),
      EndDoc(std::make_shared<EVENT_ENDDOC>()) {}

// The decoder leaves what a layout lacks at its default (and the 0x10 and 0x20 fields at 0 without their
// flags), so every layout takes the same fields.
void PrintFileInfo::Take(const NET_START_DOCUMENT& s) {
    PaperWidth = s.PaperWidth;
    PaperLength = s.PaperLength;
    PrintQuality = s.PrintQuality;
    YResolution = s.YResolution;
    Duplex = s.Duplex;
    Orientation = s.Orientation;
    SettingsMode = s.SettingsMode;
    Collate = s.Collate;
    MarginsIncluded = s.MarginsIncluded;
    // Relies on PrinterName, which the delegated constructor has already set.
    SetIsFilePrinter();
}

PrintFileInfo::PrintFileInfo(Wide, const std::string& printer, const std::string& document, const NET_START_DOCUMENT& s,
                             std::weak_ptr<IDocumentInitiator> initiator)
    : PrintFileInfo(printer, document, s.Copies, std::move(initiator)) {
    Take(s);
}

PrintFileInfo::PrintFileInfo(Extended, const std::string& printer, const std::string& document,
                             const NET_START_DOCUMENT& s, std::weak_ptr<IDocumentInitiator> initiator)
    : PrintFileInfo(printer, document, s.Copies, std::move(initiator)) {
    Take(s);
}

PrintFileInfo::PrintFileInfo(Settings, const std::string& printer, const std::string& document,
                             const NET_START_DOCUMENT& s, std::weak_ptr<IDocumentInitiator> initiator)
    : PrintFileInfo(printer, document, s.Copies, std::move(initiator)) {
    Take(s);
    // The settings layout does not carry these three, so they return to their defaults after Take
    // has overwritten them.
    Collate = 0;
    MarginsIncluded = 0;
    YResolution = 0;
}

PrintFileInfo::PrintFileInfo(Basic, const std::string& printer, const std::string& document,
                             const NET_START_DOCUMENT& s, std::weak_ptr<IDocumentInitiator> initiator)
    : PrintFileInfo(printer, document, s.Copies, std::move(initiator)) {
    SetIsFilePrinter();
}

std::shared_ptr<PrintFileInfo> PrintFileInfo::ForFlags(uint32_t flags, const std::string& printer,
                                                       const std::string& document, const NET_START_DOCUMENT& start,
                                                       std::weak_ptr<IDocumentInitiator> initiator) {
    // The flags are tested in order, so a set with several bits, such as 0x44, takes the wide
    // layout.
    if (flags & NET_FLAG_START_WIDE) return std::make_shared<PrintFileInfo>(Wide{}, printer, document, start, std::move(initiator));
    if (flags & NET_FLAG_START_EXTENDED) return std::make_shared<PrintFileInfo>(Extended{}, printer, document, start, std::move(initiator));
    if (flags & NET_FLAG_START_SETTINGS) return std::make_shared<PrintFileInfo>(Settings{}, printer, document, start, std::move(initiator));
    return std::make_shared<PrintFileInfo>(Basic{}, printer, document, start, std::move(initiator));
}

void PrintFileInfo::SetIsFilePrinter() {
    // The name must match exactly, case included; any other name gives 0.
    IsFilePrinter = PrinterName == "Microsoft XPS Document Writer" || PrinterName == "Microsoft Print to PDF" ? 1 : 0;
}
