// UTF-8 and UTF-16 conversion, the one place where either encoding is read or written.
//
// UTF-8 is read strictly: a lead byte must be followed by its exact number of continuation bytes
// (10xxxxxx), and overlong forms, surrogates (U+D800..U+DFFF) and values past U+10FFFF are invalid.
// UTF-16 is read strictly too: a high surrogate must be followed by a low one and a low one never
// stands alone. The strict calls fail the whole text on the first invalid sequence; the lossy calls put
// U+FFFD in its place (one per invalid byte of UTF-8, one per unpaired surrogate) and go on.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Utf {

inline constexpr char32_t kReplacement = 0xFFFD;

// The code point that starts at s[pos], pos moved past it; nullopt (pos moved by one byte) when the
// sequence there is invalid or cut short. pos must be below s.size().
std::optional<char32_t> DecodeUtf8(std::string_view s, size_t& pos);
// Appends the UTF-8 form of a valid code point.
void AppendUtf8(std::string& out, char32_t cp);

// Strict: nullopt on the first invalid sequence.
std::optional<std::u16string> Utf8ToUtf16(std::string_view s);
std::optional<std::string> Utf16ToUtf8(std::u16string_view s);

// Lossy: invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16Lossy(std::string_view s);
std::string Utf16ToUtf8Lossy(std::u16string_view s);

// Lossy, into a fixed buffer of maxUnits units: stops before the first character that does not fit whole
// (a surrogate pair is never split) and returns the units written. No terminator is added.
size_t Utf8ToUtf16Into(std::string_view s, char16_t* out, size_t maxUnits);

// The text of a fixed UTF-16 field: up to its first NUL or its end, whichever comes first.
std::u16string_view FieldView(const char16_t* field, size_t units);
// The same for a field of a packed record, which may sit at any address: the units are copied out
// byte-wise, never loaded through a char16_t pointer.
std::u16string FieldCopy(const void* field, size_t units);

// Text from a peer made fit for one log line: control characters (C0, DEL, C1, and the Unicode line
// and paragraph separators U+2028, U+2029) become escapes: backslash and r, n or t, else backslash,
// x and two hex digits (backslash, u and four for the separators). Invalid UTF-8 becomes U+FFFD.
std::string EscapeControls(std::string_view text);

}  // namespace Utf
