#include "ClientEngine.h"

#include "platform/LastError.h"
#include "platform/Spooler.h"

namespace {

// The queues of the configured CUPS server (never the DNS-SD browsed ones), with the spooler flags that
// the layer synthesises from their IPP state.
class CupsPrinterEnumerator : public PrinterEnumerator {
public:
    bool Enumerate(std::vector<ENUM_PRINTER>& printers) override
    {
        printers.clear();
        std::vector<Spooler::PrinterEntry> entries;
        if (!Spooler::EnumPrinters(entries)) {
            iqxlib::SetLastError(Spooler::LastError());
            return false;
        }
        printers.reserve(entries.size());
        for (const Spooler::PrinterEntry& e : entries)
            printers.push_back({e.name, std::string(), e.Attributes(), e.Status()});
        return true;
    }
};

}  // namespace

std::shared_ptr<PrinterEnumerator> PrinterEnumerator::Cups() { return std::make_shared<CupsPrinterEnumerator>(); }
