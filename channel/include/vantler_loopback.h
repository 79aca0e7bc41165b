// Control protocol of the loopback channel library, shared by the library and by peers.
//
// The peer (the remote-desktop side, which announces sessions) serves a Unix stream socket at
// $VANTLER_LOOPBACK_CONTROL. The library connects in VtInit and reconnects every 200 ms when the
// connection drops (every open session is then disconnected). One message per line, UTF-8,
// fields separated by one space, names percent-encoded.
//
//   peer -> library
//     SESSION_OPEN <guid> <id> <user|service> <user> <domain>
//     SESSION_CLOSE <guid>
//     BREAK_LISTEN <guid> <port>        raise BROKENCONNECTION on the session's listening handle
//     RAISE <guid> <port> <event>       raise any event value on it
//     FAIL <op> <guid|*> <errno>        the next call of op (for that session, or any) fails with
//                                       errno; errno 0 withdraws a pending fault. op is one of
//                                       resolve listen register_listen register_conn
//                                       start_notification init. VtInit waits up to 200 ms for
//                                       the peer's first lines, so a peer that wants it to fail
//                                       sends "FAIL init * <errno>" as soon as it accepts.
//   library -> peer
//     READY                             once connected
//     LISTEN <guid> <port> 127.0.0.1:<tcp-port> <token-hex>
//     LISTEN_CLOSED <guid> <port>
//     ACCEPTED <guid> <port> <handle>   handle as 0x<hex>
//     CLOSED <handle>                   an accepted connection was closed by the client
//
// The peer opens TCP to the LISTEN address and writes the 16 token bytes first (within 2 s; a
// wrong token closes the connection); from then on the connection is the channel byte stream.
// <guid> is "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x" of the record's 16 bytes (first
// three fields little-endian); the library also reads it with braces or in upper case.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantler_loopback {

inline constexpr const char* kControlEnv = "VANTLER_LOOPBACK_CONTROL";
inline constexpr std::size_t kTokenBytes = 16;
inline constexpr int kTokenTimeoutMs = 2000;
inline constexpr int kReconnectMs = 200;
inline constexpr int kGreetingWaitMs = 200;
inline constexpr std::size_t kMaxLine = 4096;

using Guid = std::array<std::uint8_t, 16>;
using Token = std::array<std::uint8_t, kTokenBytes>;

inline std::string FormatGuid(const Guid& g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                unsigned(g[0] | g[1] << 8 | g[2] << 16 | unsigned(g[3]) << 24), unsigned(g[4] | g[5] << 8),
                unsigned(g[6] | g[7] << 8), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  return text;
}

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the text form of FormatGuid; braces and upper case are accepted.
inline std::optional<Guid> ParseGuid(std::string_view s) {
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return std::nullopt;
  std::uint8_t raw[16];  // bytes in text order
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    if (s[i] == '-') { --i; continue; }
    int hi = HexValue(s[i]), lo = i + 1 < s.size() ? HexValue(s[i + 1]) : -1;
    if (hi < 0 || lo < 0 || n >= 16) return std::nullopt;
    raw[n++] = std::uint8_t(hi << 4 | lo);
  }
  if (n != 16) return std::nullopt;
  return Guid{raw[3], raw[2], raw[1], raw[0], raw[5], raw[4], raw[7], raw[6],
              raw[8], raw[9], raw[10], raw[11], raw[12], raw[13], raw[14], raw[15]};
}

inline std::string HexEncode(const std::uint8_t* p, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

inline std::optional<Token> ParseToken(std::string_view hex) {
  if (hex.size() != kTokenBytes * 2) return std::nullopt;
  Token t{};
  for (std::size_t i = 0; i < kTokenBytes; ++i) {
    int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    t[i] = std::uint8_t(hi << 4 | lo);
  }
  return t;
}

// Every byte outside [A-Za-z0-9-._~] becomes %XX, so names never hold a space or a line end.
inline std::string PercentEncode(std::string_view s) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      out += char(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

inline std::optional<std::string> PercentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += char(hi << 4 | lo);
    i += 2;
  }
  return out;
}

// Fields of one line (without its line end), separated by single spaces.
inline std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start <= line.size()) {
    std::size_t sp = line.find(' ', start);
    if (sp == std::string_view::npos) sp = line.size();
    fields.push_back(line.substr(start, sp - start));
    start = sp + 1;
  }
  return fields;
}

// Parses an unsigned decimal field that fits in T.
template <typename T>
inline std::optional<T> ParseNumber(std::string_view s) {
  if (s.empty() || s.size() > 20) return std::nullopt;
  unsigned long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned long long next = v * 10 + unsigned(c - '0');
    if (next / 10 != v) return std::nullopt;
    v = next;
  }
  if (v > static_cast<unsigned long long>(std::numeric_limits<T>::max())) return std::nullopt;
  return static_cast<T>(v);
}

inline std::string FormatHandle(std::uint64_t h) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(h));
  return text;
}

inline std::optional<std::uint64_t> ParseHandle(std::string_view s) {
  if (s.size() < 3 || s.size() > 18 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s.substr(2)) {
    int d = HexValue(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | unsigned(d);
  }
  return v;
}

}  // namespace vantler_loopback
