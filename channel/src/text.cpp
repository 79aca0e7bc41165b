/*
 * Moves text between the control channel and the library's UTF-16 buffers: bounded copies that
 * keep surrogate pairs whole, ASCII-only narrowing of GUID text, and a clipped, escaped view of
 * raw lines for logging.
 */
#include "text.h"

namespace vt {

void CopyTruncated(const std::u16string& from, char16_t* to, std::size_t units) {
  if (units == 0) return;
  std::size_t n = from.size() < units - 1 ? from.size() : units - 1;
  // A high surrogate whose low half was cut off goes too: with units 4 and "ab" plus a pair, n
  // drops from 3 to 2.
  if (n > 0 && n < from.size() && from[n - 1] >= 0xD800 && from[n - 1] <= 0xDBFF) --n;
  for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  // Zero-fills the whole rest of the buffer, not only one terminator.
  for (std::size_t i = n; i < units; ++i) to[i] = 0;
}

std::optional<std::string> NarrowAscii(const char16_t* s, std::size_t maxUnits) {
  std::string out;
  for (std::size_t i = 0; s[i] != 0; ++i) {
    // At most maxUnits units pass; a longer string, a control character or anything above '~'
    // refuses the whole text.
    if (i >= maxUnits || s[i] > 0x7E || s[i] < 0x20) return std::nullopt;
    out += static_cast<char>(s[i]);
  }
  return out;
}

std::string Printable(std::string_view s) {
  static constexpr std::size_t kShown = 200;
  std::string out;
  for (std::size_t i = 0; i < s.size() && i < kShown; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      static constexpr char kDigits[] = "0123456789abcdef";
      out += "\\x";
      // Other bytes become \xNN in lowercase hex.
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  if (s.size() > kShown) out += "...";
  return out;
}

}  // namespace vt
