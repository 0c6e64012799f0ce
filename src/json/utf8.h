// Internal: UTF-8 validation shared by the JSON reader and writer.
#pragma once

namespace wf::json::internal {

// Length of the valid UTF-8 sequence starting at `p` (p < end), or 0 when the
// byte at `p` does not start one. Follows the strict decoder: no overlong
// forms, no surrogates, nothing above U+10FFFF. Callers replace an invalid
// byte with U+FFFD and continue at the next byte, so every invalid byte gives
// one replacement character.
inline int Utf8Length(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = *p;
  if (c < 0x80) return 1;
  auto cont = [&](int i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return p + i < end && p[i] >= lo && p[i] <= hi;
  };
  if (c < 0xC2) return 0;
  if (c < 0xE0) return cont(1) ? 2 : 0;
  if (c < 0xF0) {
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (c < 0xF5) {
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

inline constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";

}  // namespace wf::json::internal
