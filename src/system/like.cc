#include "system/like.h"

#include <cstdint>
#include <vector>

namespace wf::system {
namespace {

// Code points, ASCII letters folded to lower case. Bytes that do not form
// valid UTF-8 stand for themselves, one each.
std::vector<uint32_t> Fold(std::string_view s) {
  std::vector<uint32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool valid = n > 0 && i + n <= s.size();
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; valid && k < n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      valid = (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!valid) {
      cp = 0x110000u + c;  // outside Unicode: never equal to a real code point
      n = 1;
    }
    if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
    out.push_back(cp);
    i += n;
  }
  return out;
}

}  // namespace

bool MatchLike(std::string_view text, std::string_view pattern) {
  const std::vector<uint32_t> t = Fold(text);
  const std::vector<uint32_t> p = Fold(pattern);
  // Greedy matching that backtracks only to the last '%': linear in
  // practice, O(n*m) at worst.
  size_t ti = 0, pi = 0;
  size_t star = SIZE_MAX, star_t = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '%') {
      star = pi++;
      star_t = ti;
    } else if (pi < p.size() && (p[pi] == '_' || p[pi] == t[ti])) {
      ++pi, ++ti;
    } else if (star != SIZE_MAX) {
      pi = star + 1;
      ti = ++star_t;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '%') ++pi;
  return pi == p.size();
}

}  // namespace wf::system
