// Text helpers of the library: UTF-8 names from the control channel into the record's UTF-16
// fields, and the session GUID text of VtResolveAddressW.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vt {

// Copies at most units-1 code units and a terminating zero, never splitting a surrogate pair.
void CopyTruncated(const std::u16string& from, char16_t* to, std::size_t units);

// The GUID text of a wide string, when it is plain ASCII and of sane length.
std::optional<std::string> NarrowAscii(const char16_t* s, std::size_t maxUnits);

// Printable form of a control line for the error output.
std::string Printable(std::string_view s);

}  // namespace vt
