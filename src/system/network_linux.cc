// Network interfaces and their counters from /sys/class/net.
#include <algorithm>
#include <cstdlib>

#include "input/wildcard.h"
#include "system/internal/files.h"
#include "system/internal/text.h"
#include "system/linux_sources.h"

namespace wf::system {

// Lists each entry under <root>/sys/class/net/ that has a readable flags file, sorted by ifindex.
// Only a failure to list the directory is returned as an error; any other missing file just yields
// a default value.
Result<std::vector<LinuxInterface>> ReadInterfaces(const std::string& root) {
  const std::string base = root + "/sys/class/net/";
  Result<std::vector<std::string>> names = internal::ListDir(base);
  if (!names.ok()) return names.error();
  std::vector<LinuxInterface> out;
  for (const std::string& name : *names) {
    const std::string dir = base + name + "/";
    std::optional<std::string> flags = internal::ReadTrimmed(dir + "flags");
    if (!flags) continue;  // not an interface (bonding_masters), or gone meanwhile
    LinuxInterface f;
    f.name = name;
    // The flags file holds hex text such as "0x1003". strtoul in base 16 accepts the 0x prefix, so
    // that reads as 4099, and text it cannot parse gives 0.
    f.flags = static_cast<uint32_t>(std::strtoul(flags->c_str(), nullptr, 16));
    // An unreadable ifindex falls back to "0", so such entries sort ahead of every real interface.
    f.index =
        std::strtoll(internal::ReadTrimmed(dir + "ifindex").value_or("0").c_str(), nullptr, 10);
    f.alias = internal::ReadTrimmed(dir + "ifalias").value_or("");
    out.push_back(std::move(f));
  }
  // std::sort is not stable, so entries with equal index values come out in no fixed order.
  std::sort(out.begin(), out.end(),
            [](const LinuxInterface& a, const LinuxInterface& b) { return a.index < b.index; });
  return out;
}

// Any counter file that cannot be read fails the whole call. A file whose trimmed text is not an
// unsigned number sets only that counter to 0.
Result<NetworkStatsData> ReadInterfaceCounters(const std::string& root, const std::string& name) {
  const std::string dir = root + "/sys/class/net/" + name + "/statistics/";
  NetworkStatsData d;
  d.iface = name;
  struct Counter {
    const char* file;
    // A pointer to a member lets the loop store each file's value through d.*c.field, with no
    // branch per counter.
    uint64_t NetworkStatsData::*field;
  };
  static constexpr Counter kCounters[] = {
      {"rx_bytes", &NetworkStatsData::rx_bytes},     {"rx_dropped", &NetworkStatsData::rx_dropped},
      {"rx_errors", &NetworkStatsData::rx_errors},   {"tx_bytes", &NetworkStatsData::tx_bytes},
      {"tx_dropped", &NetworkStatsData::tx_dropped}, {"tx_errors", &NetworkStatsData::tx_errors}};
  for (const Counter& c : kCounters) {
    Result<std::string> text = internal::ReadFile(dir + c.file);
    if (!text.ok()) return text.error();
    d.*c.field = internal::ParseUint(internal::TrimSpace(*text)).value_or(0);
  }
  return d;
}

// Matches the pattern anywhere in the name, or in the alias when one is set, by wrapping it as
// "%pattern%": "eth" becomes "%eth%". Each interface is added at most once, by name, in the
// ifindex order that ReadInterfaces returns.
Result<std::vector<std::string>> MatchAdapters(const std::string& root, std::string_view pattern) {
  Result<std::vector<LinuxInterface>> ifaces = ReadInterfaces(root);
  if (!ifaces.ok()) return ifaces.error();
  const std::string like = "%" + std::string(pattern) + "%";
  std::vector<std::string> out;
  for (const LinuxInterface& f : *ifaces) {
    if (input::MatchWildcard(f.name, like, input::kLikeWildcards) ||
        (!f.alias.empty() && input::MatchWildcard(f.alias, like, input::kLikeWildcards))) {
      out.push_back(f.name);
    }
  }
  return out;
}

}  // namespace wf::system
