#include "proxy/wininet.h"

#include <unordered_set>

#include "input/checks.h"

namespace wf::proxy::wininet {
namespace {

Option Flags(uint32_t flags) { return Option{kPerConnFlags, false, flags, ""}; }

Option Text(uint32_t option, std::string_view text) {
  return Option{option, true, 0, std::string(text)};
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<Option> PacOptions(std::string_view url) {
  return {Flags(kProxyTypeDirect | kProxyTypeAutoProxyUrl), Text(kPerConnAutoconfigUrl, url)};
}

std::vector<Option> GlobalOptions(std::string_view host, std::string_view port,
                                  std::string_view bypass) {
  std::string server = std::string(host) + ":" + std::string(port);
  return {Flags(kProxyTypeDirect | kProxyTypeProxy), Text(kPerConnProxyServer, server),
          Text(kPerConnProxyBypass, FilterWinInetBypass(bypass))};
}

std::vector<Option> OffOptions() { return {Flags(kProxyTypeDirect | kProxyTypeAutoDetect)}; }

std::string FilterWinInetBypass(std::string_view bypass) {
  std::vector<std::string_view> kept = {"<local>"};
  // Views into `bypass` (and the literal): repeats are found in constant
  // time, so a long list costs linear time.
  std::unordered_set<std::string_view> seen(kept.begin(), kept.end());
  seen.reserve(bypass.size() / 8 + 1);  // about one piece per eight bytes
  size_t i = 0;
  while (i < bypass.size()) {
    while (i < bypass.size() && IsSpace(bypass[i])) ++i;
    size_t start = i;
    while (i < bypass.size() && !IsSpace(bypass[i])) ++i;
    std::string_view piece = bypass.substr(start, i - start);
    if (piece.empty() || piece.find('/') != std::string_view::npos) continue;
    if (input::IsIPAddress(piece) && piece != "127.0.0.1") continue;
    if (seen.insert(piece).second) kept.push_back(piece);
  }
  std::string out;
  out.reserve(bypass.size() + 8);
  for (std::string_view k : kept) {
    if (!out.empty()) out.push_back(';');
    out.append(k);
  }
  return out;
}

std::vector<std::string> ParseTasklistPids(std::string_view output) {
  std::vector<std::string> pids;
  while (!output.empty()) {
    size_t nl = output.find('\n');
    std::string_view line = Trim(output.substr(0, nl));
    output = nl == std::string_view::npos ? std::string_view() : output.substr(nl + 1);
    if (line.empty() || line.find("INFO: No tasks") != std::string_view::npos) continue;
    size_t first = line.find(',');
    if (first == std::string_view::npos) continue;
    std::string_view field = line.substr(first + 1);
    field = field.substr(0, field.find(','));
    while (!field.empty() && field.front() == '"') field.remove_prefix(1);
    while (!field.empty() && field.back() == '"') field.remove_suffix(1);
    if (!field.empty()) pids.emplace_back(field);
  }
  return pids;
}

}  // namespace wf::proxy::wininet
