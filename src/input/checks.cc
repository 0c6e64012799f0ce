#include "input/checks.h"

#include <charconv>

namespace wf::input {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Four decimal parts of 0..255, no leading zeros, nothing else.
bool IsIPv4(std::string_view s) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (s.empty() || s[0] != '.') return false;
      s.remove_prefix(1);
    }
    size_t n = 0;
    int value = 0;
    while (n < s.size() && n < 4 && IsDigit(s[n])) value = value * 10 + (s[n++] - '0');
    if (n == 0 || n > 3 || value > 255 || (n > 1 && s[0] == '0')) return false;
    s.remove_prefix(n);
  }
  return s.empty();
}

// Groups of one to four hex digits separated by colons, at most one "::",
// optionally ending in an IPv4 address (worth two groups); eight groups in
// all, or fewer with "::". No zone.
bool IsIPv6(std::string_view s) {
  int groups = 0;
  bool compressed = false;
  if (s.substr(0, 2) == "::") {
    compressed = true;
    s.remove_prefix(2);
  } else if (!s.empty() && s[0] == ':') {
    return false;
  }
  while (!s.empty()) {
    size_t n = 0;
    while (n < s.size() && IsHexDigit(s[n])) ++n;
    if (n < s.size() && s[n] == '.') {
      if (!IsIPv4(s)) return false;
      groups += 2;
      break;
    }
    if (n == 0 || n > 4) return false;
    ++groups;
    s.remove_prefix(n);
    if (s.empty()) break;
    if (s[0] != ':') return false;
    s.remove_prefix(1);
    if (!s.empty() && s[0] == ':') {
      if (compressed) return false;
      compressed = true;
      s.remove_prefix(1);
    } else if (s.empty()) {
      return false;  // a single trailing colon
    }
  }
  return compressed ? groups <= 7 : groups == 8;
}

}  // namespace

Status ValidateProcessName(std::string_view name) {
  if (name.empty()) return Error("process name cannot be empty");
  if (HasAny(name, kIllegalNameCharacters)) {
    return Error("process name contains illegal characters");
  }
  return OkStatus();
}

bool IsIPAddress(std::string_view text) { return IsIPv4(text) || IsIPv6(text); }

bool ParseInt64(std::string_view text, int64_t* out) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (char c : digits) {
    if (!IsDigit(c)) return false;
  }
  // from_chars takes a minus sign but no plus sign.
  std::string_view number = text[0] == '+' ? digits : text;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return false;
  if (out != nullptr) *out = value;
  return true;
}

}  // namespace wf::input
