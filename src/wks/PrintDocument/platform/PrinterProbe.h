#pragma once
// A few bounded questions to the CUPS server named by the usual client settings (CUPS_SERVER,
// client.conf): every call connects with its own time limit, so a dead or silent server costs at
// most that limit and never hangs the caller.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace platform::PrinterProbe {

inline constexpr std::chrono::milliseconds kDefaultLimit{5000};

// The user's default printer (lpoptions, then the server's default). Empty with errno set when
// the server cannot be reached or names no default.
std::optional<std::string> DefaultPrinterName(std::chrono::milliseconds limit = kDefaultLimit);
// Connects to the named printer and closes the connection again; whether it can be opened.
bool OpenAndClose(const std::string& name, std::chrono::milliseconds limit = kDefaultLimit);
// The names of all queues the server offers; empty when the server cannot be asked.
std::optional<std::vector<std::string>> PrinterNames(std::chrono::milliseconds limit = kDefaultLimit);

}  // namespace platform::PrinterProbe
