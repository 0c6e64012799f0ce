// The text form of an IP address, the one formatter of the service: IPv4 in
// dotted decimal, IPv6 in the RFC 5952 form (hexadecimal in lower case
// without leading zeros, the longest run of two or more zero groups as
// "::", the first of equal runs), an IPv4-mapped address as
// "::ffff:a.b.c.d". Header-only and allocation-free, because the packet
// decoder formats two addresses per frame and depends on nothing but the
// standard library. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace wf::input {

// The longest text is 39 characters (eight full groups).
struct AddressText {
  char data[48] = {};
  uint8_t size = 0;
  std::string_view view() const { return {data, size}; }
  std::string str() const { return std::string(view()); }
};

// `bytes` of 4 or 16; other sizes give the empty text.
inline AddressText FormatIpAddress(std::span<const uint8_t> bytes) {
  AddressText out;
  char* w = out.data;
  // Dotted decimal by hand: printf-style formatting was the largest cost
  // when tens of thousands of rows are formatted.
  const auto put_dotted = [&w](const uint8_t* b) {
    for (int i = 0; i < 4; ++i) {
      if (i > 0) *w++ = '.';
      const unsigned v = b[i];
      if (v >= 100) *w++ = static_cast<char>('0' + v / 100);
      if (v >= 10) *w++ = static_cast<char>('0' + v / 10 % 10);
      *w++ = static_cast<char>('0' + v % 10);
    }
  };
  if (bytes.size() == 4) {
    put_dotted(bytes.data());
  } else if (bytes.size() == 16) {
    static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(bytes.data(), kMappedPrefix, 12) == 0) {
      std::memcpy(w, "::ffff:", 7);
      w += 7;
      put_dotted(bytes.data() + 12);
    } else {
      uint16_t groups[8];
      for (int i = 0; i < 8; ++i) {
        groups[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
      }
      int best = -1;
      int best_length = 1;  // a single zero group stays "0"
      for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
          ++i;
          continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0) ++j;
        if (j - i > best_length) {
          best = i;
          best_length = j - i;
        }
        i = j;
      }
      static constexpr char kHex[] = "0123456789abcdef";
      for (int i = 0; i < 8; ++i) {
        if (i == best) {
          *w++ = ':';
          *w++ = ':';
          i += best_length - 1;
          continue;
        }
        if (i > 0 && i != best + best_length) *w++ = ':';
        const uint16_t v = groups[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
          const unsigned digit = (v >> shift) & 0xF;
          if (digit != 0 || started || shift == 0) {
            *w++ = kHex[digit];
            started = true;
          }
        }
      }
    }
  }
  out.size = static_cast<uint8_t>(w - out.data);
  return out;
}

}  // namespace wf::input
