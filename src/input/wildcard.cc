#include "input/wildcard.h"

#include <cstdint>

namespace wf::input {
namespace {

// Never equal to a code point: where a byte outside valid UTF-8 stands.
constexpr uint32_t kStrayByte = 0x110000;

// The character at s[i] with ASCII letters folded to lower case; advances i.
uint32_t Next(std::string_view s, size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  bool valid = n > 0 && i + n <= s.size();
  uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; valid && k < n; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    valid = (cc & 0xC0) == 0x80;
    cp = (cp << 6) | (cc & 0x3F);
  }
  if (!valid) {
    ++i;
    return kStrayByte + c;
  }
  i += n;
  return cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp;
}

}  // namespace

bool MatchWildcard(std::string_view text, std::string_view pattern, Wildcards wildcards) {
  const uint32_t any_run = static_cast<unsigned char>(wildcards.any_run);
  const uint32_t one = static_cast<unsigned char>(wildcards.one);
  // Byte offsets: the next character of each, and where to resume after the
  // last run wildcard when a later character fails.
  size_t t = 0, p = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    size_t p_next = p;
    const uint32_t pc = p < pattern.size() ? Next(pattern, p_next) : kStrayByte + 0x100;
    size_t t_next = t;
    const uint32_t tc = Next(text, t_next);
    if (p < pattern.size() && pc == any_run) {
      star = p_next;
      resume = t;
      p = p_next;
    } else if (p < pattern.size() && (pc == one || pc == tc)) {
      p = p_next;
      t = t_next;
    } else if (star != std::string_view::npos) {
      p = star;
      Next(text, resume);
      t = resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size()) {
    size_t p_next = p;
    if (Next(pattern, p_next) != any_run) return false;
    p = p_next;
  }
  return true;
}

}  // namespace wf::input
