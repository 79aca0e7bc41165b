#include "text.h"

namespace vt {

std::optional<std::u16string> Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    std::size_t extra;
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      return std::nullopt;
    }
    if (i + extra >= s.size()) return std::nullopt;
    for (std::size_t k = 1; k <= extra; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return std::nullopt;
      cp = cp << 6 | (cc & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += extra + 1;
  }
  return out;
}

void CopyTruncated(const std::u16string& from, char16_t* to, std::size_t units) {
  if (units == 0) return;
  std::size_t n = from.size() < units - 1 ? from.size() : units - 1;
  if (n > 0 && n < from.size() && from[n - 1] >= 0xD800 && from[n - 1] <= 0xDBFF) --n;
  for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  for (std::size_t i = n; i < units; ++i) to[i] = 0;
}

std::optional<std::string> NarrowAscii(const char16_t* s, std::size_t maxUnits) {
  std::string out;
  for (std::size_t i = 0; s[i] != 0; ++i) {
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
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  if (s.size() > kShown) out += "...";
  return out;
}

}  // namespace vt
