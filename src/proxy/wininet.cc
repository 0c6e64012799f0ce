/*
 * Builds the WinINet per-connection option lists for the PAC, global and off modes, and applies a
 * list through an injected call: the list first, then three notices. Flags and Text build the two
 * kinds of Option; GlobalOptions passes the bypass text through FilterWinInetBypass.
 */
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

}  // namespace

std::vector<Option> PacOptions(std::string_view url) {
  return {Flags(kProxyTypeDirect | kProxyTypeAutoProxyUrl), Text(kPerConnAutoconfigUrl, url)};
}

std::vector<Option> GlobalOptions(std::string_view host, std::string_view port,
                                  std::string_view bypass) {
  // Neither part is checked here, so an empty host gives ":8080".
  std::string server = std::string(host) + ":" + std::string(port);
  return {Flags(kProxyTypeDirect | kProxyTypeProxy), Text(kPerConnProxyServer, server),
          Text(kPerConnProxyBypass, FilterWinInetBypass(bypass))};
}

std::vector<Option> OffOptions() { return {Flags(kProxyTypeDirect | kProxyTypeAutoDetect)}; }

std::string FilterWinInetBypass(std::string_view bypass) {
  // Putting "<local>" in both kept and seen means a client's own "<local>" is dropped as a repeat.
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
    // Trailing blanks leave an empty piece once i reaches the end; it is skipped, and the loop
    // ends.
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

Status SetOptions(const std::vector<Option>& options, const SetOptionCall& call) {
  struct Step {
    uint32_t option;
    const char* name;
  };
  static constexpr Step kSteps[] = {
      {kOptionPerConnection, "InternetSetOption(PerConnectionOption)"},
      {kOptionSettingsChanged, "InternetSetOption(SettingsChanged)"},
      {kOptionProxySettingsChanged, "InternetSetOption(ProxySettingsChanged)"},
      {kOptionRefresh, "InternetSetOption(Refresh)"},
  };
  for (const Step& step : kSteps) {
    // Only the per-connection step carries the list; the notices get null. The first failing step
    // ends the loop, with its name wrapped around the error.
    const std::vector<Option>* list = step.option == kOptionPerConnection ? &options : nullptr;
    if (Status s = call(step.option, list); !s.ok()) return Error::Wrap(step.name, s.error());
  }
  return OkStatus();
}

}  // namespace wf::proxy::wininet
