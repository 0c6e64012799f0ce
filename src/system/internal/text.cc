/*
 * Pure string helpers over std::string_view: whitespace trimming, ASCII lower-casing, a substring
 * test, strict decimal parsing, splitting at blanks and tabs, and the last path component. The
 * views they return point into the input, so the input must outlive them.
 */
#include "system/internal/text.h"

namespace wf::system::internal {

std::string_view TrimSpace(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  // Empty or all-whitespace text yields an empty view.
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ContainsText(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

std::optional<uint64_t> ParseUint(std::string_view s) {
  // UINT64_MAX has 20 digits, so longer text cannot fit.
  if (s.empty() || s.size() > 20) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t next = v * 10 + static_cast<uint64_t>(c - '0');
    // Detects wraparound. For example, v = 1844674407370955161 followed by digit 6 wraps to 0, and
    // 0/10 differs from v.
    if (next / 10 != v) return std::nullopt;
    v = next;
  }
  return v;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

size_t SplitFields(std::string_view line, std::string_view* out, size_t max) {
  size_t count = 0;
  size_t i = 0;
  while (count < max) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Stops early when the line has fewer than `max` fields.
    if (i == line.size()) break;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    out[count++] = line.substr(start, i - start);
  }
  return count;
}

std::string_view BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  // A trailing slash yields an empty name ("dir/" -> "").
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace wf::system::internal
