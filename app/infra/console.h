#pragma once

#include <QString>

// The app's console (standard error). Every line goes through the session log's secret
// masking first, so a registered secret never reaches the console in the clear either.
namespace Console {

// Writes one line, masked, with its line feed.
void erro(const QString& linha);

}  // namespace Console
