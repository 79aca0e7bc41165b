#include "Utf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Utf {

namespace {

bool IsSurrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }
bool IsHighSurrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDBFF; }
bool IsLowSurrogate(char32_t cp) { return cp >= 0xDC00 && cp <= 0xDFFF; }

void AppendUtf16(std::u16string& out, char32_t cp)
{
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
        out += static_cast<char16_t>(cp);
    }
}

// The code point that starts at s[pos], pos moved past it; nullopt (pos moved by one unit) for an unpaired
// surrogate.
std::optional<char32_t> DecodeUtf16(std::u16string_view s, size_t& pos)
{
    const char32_t u = s[pos++];
    if (!IsSurrogate(u))
        return u;
    if (IsHighSurrogate(u) && pos < s.size() && IsLowSurrogate(s[pos]))
        return 0x10000 + ((u - 0xD800) << 10) + (char32_t(s[pos++]) - 0xDC00);
    return std::nullopt;
}

}  // namespace

std::optional<char32_t> DecodeUtf8(std::string_view s, size_t& pos)
{
    const auto lead = static_cast<unsigned char>(s[pos++]);
    if (lead < 0x80)
        return lead;
    size_t extra;
    char32_t cp;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (s.size() - pos < extra)
        return std::nullopt;
    for (size_t k = 0; k < extra; ++k) {
        const auto c = static_cast<unsigned char>(s[pos + k]);
        if ((c & 0xC0) != 0x80)
            return std::nullopt;
        cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || IsSurrogate(cp))
        return std::nullopt;
    pos += extra;
    return cp;
}

void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

std::optional<std::u16string> Utf8ToUtf16(std::string_view s)
{
    std::u16string out;
    out.reserve(s.size());
    for (size_t pos = 0; pos < s.size();) {
        const auto cp = DecodeUtf8(s, pos);
        if (!cp)
            return std::nullopt;
        AppendUtf16(out, *cp);
    }
    return out;
}

std::optional<std::string> Utf16ToUtf8(std::u16string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t pos = 0; pos < s.size();) {
        const auto cp = DecodeUtf16(s, pos);
        if (!cp)
            return std::nullopt;
        AppendUtf8(out, *cp);
    }
    return out;
}

std::u16string Utf8ToUtf16Lossy(std::string_view s)
{
    std::u16string out;
    out.reserve(s.size());
    for (size_t pos = 0; pos < s.size();)
        AppendUtf16(out, DecodeUtf8(s, pos).value_or(kReplacement));
    return out;
}

std::string Utf16ToUtf8Lossy(std::u16string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t pos = 0; pos < s.size();)
        AppendUtf8(out, DecodeUtf16(s, pos).value_or(kReplacement));
    return out;
}

size_t Utf8ToUtf16Into(std::string_view s, char16_t* out, size_t maxUnits)
{
    size_t n = 0;
    for (size_t pos = 0; pos < s.size();) {
        // Runs of ASCII, most of every log line, are widened many bytes at a time without decoding
        // (a byte becomes the low half of a little-endian unit).
        const size_t run = std::min(s.size() - pos, maxUnits - n);
        const char* src = s.data() + pos;
        size_t k = 0;
#if defined(__SSE2__)
        for (const __m128i zero = _mm_setzero_si128(); k + 16 <= run; k += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
            if (_mm_movemask_epi8(bytes))
                break;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n + k), _mm_unpacklo_epi8(bytes, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n + k + 8), _mm_unpackhi_epi8(bytes, zero));
        }
        if (k < run && k + 16 > run && run >= 16) {
            // The rest of the run is shorter than a step: widen its last 16 bytes, some of them again.
            const size_t last = run - 16;
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + last));
            if (!_mm_movemask_epi8(bytes)) {
                const __m128i zero = _mm_setzero_si128();
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n + last), _mm_unpacklo_epi8(bytes, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n + last + 8), _mm_unpackhi_epi8(bytes, zero));
                k = run;
            }
        }
#endif
        while (k < run && static_cast<unsigned char>(src[k]) < 0x80) {
            out[n + k] = static_cast<unsigned char>(src[k]);
            ++k;
        }
        pos += k;
        n += k;
        if (pos == s.size() || n == maxUnits)
            break;
        char32_t cp = DecodeUtf8(s, pos).value_or(kReplacement);
        const size_t units = cp >= 0x10000 ? 2 : 1;
        if (maxUnits - n < units)
            break;
        if (units == 2) {
            cp -= 0x10000;
            out[n++] = static_cast<char16_t>(0xD800 + (cp >> 10));
            out[n++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out[n++] = static_cast<char16_t>(cp);
        }
    }
    return n;
}

std::u16string_view FieldView(const char16_t* field, size_t units)
{
    size_t n = 0;
    while (n < units && field[n] != 0)
        ++n;
    return {field, n};
}

std::u16string FieldCopy(const void* field, size_t units)
{
    const auto* bytes = static_cast<const unsigned char*>(field);
    std::u16string out;
    for (size_t i = 0; i < units; ++i) {
        char16_t unit;
        std::memcpy(&unit, bytes + 2 * i, sizeof unit);
        if (unit == 0)
            break;
        out.push_back(unit);
    }
    return out;
}

std::string EscapeControls(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const std::optional<char32_t> cp = DecodeUtf8(text, pos);
        const char32_t c = cp.value_or(kReplacement);
        char hex[16];
        if (c == U'\r') {
            out += "\\r";
        } else if (c == U'\n') {
            out += "\\n";
        } else if (c == U'\t') {
            out += "\\t";
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(c));
            out += hex;
        } else if (c == 0x2028 || c == 0x2029) {
            std::snprintf(hex, sizeof hex, "\\u%04X", unsigned(c));
            out += hex;
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

}  // namespace Utf
