// Bounds-unchecked big/little-endian reads and text helpers shared by the
// capture base code. Callers prove the bounds before reading.

#ifndef WF_CAPTURE_INTERNAL_BYTES_H_
#define WF_CAPTURE_INTERNAL_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace wf::capture::internal {

// Both bytes are promoted to int before the shift, so no bits are lost; {0x01, 0x02} gives 0x0102.
inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Each byte is widened to uint32_t before shifting, so a top byte of 0x80 or more never shifts
// into an int's sign bit.
inline uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// No copy is made: the view is valid only while `bytes` is.
inline std::string_view AsText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// An input made only of spaces gives an empty view, because `b` reaches `e` in the first loop.
inline std::string_view TrimSpace(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace wf::capture::internal

#endif  // WF_CAPTURE_INTERNAL_BYTES_H_
