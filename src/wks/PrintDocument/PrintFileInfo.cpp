#include "PrintFileInfo.h"

using PrintHelper::NetProtocol::NET_START_DOCUMENT;

namespace {

uint32_t CopiesFrom(uint32_t wire) { return wire == 0 || wire > 0x7FFFFFFFu ? 1u : wire; }

}  // namespace

PrintFileInfo::PrintFileInfo(const std::string& printer, const std::string& document, uint32_t copies,
                             std::weak_ptr<IDocumentInitiator> initiator)
    : Initiator(std::move(initiator)), PrinterName(printer), DocumentName(document), Copies(CopiesFrom(copies)),
      EndDoc(std::make_shared<EVENT_ENDDOC>()) {}

PrintFileInfo::PrintFileInfo(Wide, const std::string& printer, const std::string& document, const NET_START_DOCUMENT& s,
                             std::weak_ptr<IDocumentInitiator> initiator)
    : PrintFileInfo(printer, document, s.Copies, std::move(initiator)) {
    PaperWidth = s.PaperWidth;
    PaperLength = s.PaperLength;
    PrintQuality = s.PrintQuality;
    YResolution = s.YResolution;
    Duplex = s.Duplex;
    Orientation = s.Orientation;
    SettingsMode = s.SettingsMode;
    Collate = s.Collate;
    MarginsIncluded = s.MarginsIncluded;
    SetIsFilePrinter();
}

PrintFileInfo::PrintFileInfo(Extended, const std::string& printer, const std::string& document,
                             const NET_START_DOCUMENT& s, std::weak_ptr<IDocumentInitiator> initiator)
    : PrintFileInfo(printer, document, s.Copies, std::move(initiator)) {
    PaperWidth = s.PaperWidth;
    PaperLength = s.PaperLength;
    PrintQuality = s.PrintQuality;
    Duplex = s.Duplex;
    Orientation = s.Orientation;
    SettingsMode = s.SettingsMode;
    Collate = s.Collate;
    MarginsIncluded = s.MarginsIncluded;   // the decoder keeps it 0 without flag 0x10
    YResolution = s.YResolution;           // and this one 0 without flag 0x20
    SetIsFilePrinter();
}

PrintFileInfo::PrintFileInfo(Settings, const std::string& printer, const std::string& document,
                             const NET_START_DOCUMENT& s, std::weak_ptr<IDocumentInitiator> initiator)
    : PrintFileInfo(printer, document, s.Copies, std::move(initiator)) {
    PaperWidth = s.PaperWidth;
    PaperLength = s.PaperLength;
    PrintQuality = s.PrintQuality;
    Duplex = s.Duplex;
    Orientation = s.Orientation;
    SettingsMode = s.SettingsMode;
    SetIsFilePrinter();
}

PrintFileInfo::PrintFileInfo(Basic, const std::string& printer, const std::string& document,
                             const NET_START_DOCUMENT& s, std::weak_ptr<IDocumentInitiator> initiator)
    : PrintFileInfo(printer, document, s.Copies, std::move(initiator)) {
    SetIsFilePrinter();
}

std::shared_ptr<PrintFileInfo> PrintFileInfo::ForFlags(uint32_t flags, const std::string& printer,
                                                       const std::string& document, const NET_START_DOCUMENT& start,
                                                       std::weak_ptr<IDocumentInitiator> initiator) {
    if (flags & NET_FLAG_START_WIDE) return std::make_shared<PrintFileInfo>(Wide{}, printer, document, start, std::move(initiator));
    if (flags & NET_FLAG_START_EXTENDED) return std::make_shared<PrintFileInfo>(Extended{}, printer, document, start, std::move(initiator));
    if (flags & NET_FLAG_START_SETTINGS) return std::make_shared<PrintFileInfo>(Settings{}, printer, document, start, std::move(initiator));
    return std::make_shared<PrintFileInfo>(Basic{}, printer, document, start, std::move(initiator));
}

void PrintFileInfo::SetIsFilePrinter() {
    IsFilePrinter = PrinterName == "Microsoft XPS Document Writer" || PrinterName == "Microsoft Print to PDF" ? 1 : 0;
}
