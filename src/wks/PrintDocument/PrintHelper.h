#pragma once
// Thin wrappers around the spooler and the texts that turn spooler, printer-setting and imaging codes into
// readable log text. No state: every function may be called from any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Spooler.h"
#include "platform/SpoolerTypes.h"

namespace PrintHelper {

namespace Job {
// One JOB_CONTROL_* command for a job of the printer; printerName is for the log. The fourth argument is
// not used. With `uuid`, only for the job of that job-uuid. True when the spooler accepted the command.
bool SetJobInfo(const std::string& printerName, Spooler::Printer* hPrinter, uint32_t jobId, uint32_t unused,
                uint32_t command, const std::string& uuid = {});
// The job's state at level 1 (state, reasons, status text, impressions); false, logged, when it cannot be
// read.
bool GetJobInfo(const std::string& printerName, Spooler::Printer* hPrinter, uint32_t jobId,
                std::optional<Spooler::JobInfo>& info);
}  // namespace Job

namespace Printer {
// The printer's details (levels 2 and 6 give the same record; level 6 callers read the status).
bool GetPrinterInfo(Spooler::Printer* hPrinter, uint32_t level, std::optional<Spooler::PrinterInfo2>& info);
// True with the name, or with an empty name when there is no default printer; false on failure.
bool GetDefaultPrinterName(std::string& name);
}  // namespace Printer

std::string JobNotifyFieldText(uint16_t field);
std::string PrinterNotifyFieldText(uint16_t field);
std::string PrinterChangeText(uint32_t flags);
std::string PrinterStatusText(uint32_t flags);
std::string JobStatusText(uint32_t flags);
std::string PrinterAttributesText(uint32_t flags);
std::string DevModeFieldsText(uint32_t flags);
void PaperSizeText(uint16_t paper, std::string& name, std::string& description);
std::string JobControlText(uint32_t command);
std::string OrientationText(int orientation);
std::string DuplexText(int duplex);
std::string HResultText(uint32_t hr);

// A name item of a channel record: 16-bit item id, 32-bit size of what follows, 32-bit UTF-16 character
// count without the final NUL, then UTF-8 text of NUL-separated strings. `item` is the whole item as it
// lies in the received record; a size that runs past it is refused. True when the text gave more than
// one character; `list` holds the strings (UTF-8).
bool MultiSzToStrings(std::span<const uint8_t> item, std::vector<std::string>& list);

}  // namespace PrintHelper
