/*
 * Quote writes the input between double quotes, byte by byte. ASCII goes through the switch:
 * quote, backslash and the named control characters get C escapes, other controls and DEL get
 * \xHH. Any byte from 0x80 up goes to Utf8Length. A whole valid sequence is copied unchanged.
 * Otherwise only the lead byte becomes \xHH, and scanning resumes at the next byte.
 */
#include "core/quote.h"

#include <fmt/format.h>

namespace wf::core {
namespace {

// Length of the valid UTF-8 sequence at the start of `s` (0 when invalid).
size_t Utf8Length(std::string_view s) {
  // The caller only calls this with a byte of 0x80 or more, so `s` is never empty here.
  auto c = static_cast<unsigned char>(s[0]);
  // Continuation bytes (0x80–0xBF) and the overlong two-byte leads 0xC0 and 0xC1 get length 0.
  // Leads from 0xF5 up are rejected on the next line.
  size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (c >= 0xF5 || len == 0 || s.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
  }
  // len is at least 2 here, so s[1] exists. Only the second byte decides the remaining range
  // cases.
  auto c1 = static_cast<unsigned char>(s[1]);
  if (c == 0xE0 && c1 < 0xA0) return 0;   // overlong
  if (c == 0xED && c1 >= 0xA0) return 0;  // surrogate
  if (c == 0xF0 && c1 < 0x90) return 0;   // overlong
  if (c == 0xF4 && c1 >= 0x90) return 0;  // beyond U+10FFFF
  return len;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    auto c = static_cast<unsigned char>(s[0]);
    if (c >= 0x80) {
      size_t len = Utf8Length(s);
      if (len > 0) {
        out.append(s.substr(0, len));
        s.remove_prefix(len);
      } else {
        // A truncated "\xe2\x82" comes out as \xe2 and then \x82. The continuation byte is retried
        // as a lead, fails, and is escaped on its own.
        out += fmt::format("\\x{:02x}", c);
        s.remove_prefix(1);
      }
      continue;
    }
    s.remove_prefix(1);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace wf::core
