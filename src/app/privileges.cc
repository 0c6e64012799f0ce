/*
 * Turns a Privileges probe into the one start-up log line. Windows and root get fixed sentences;
 * other Linux users get a line built from the capability and polkit-rule flags. It also reads the
 * effective capability mask out of /proc status text.
 */
#include "app/privileges.h"

#include <cstdlib>
#include <string>

namespace wf::app {

std::string PrivilegesLine(const Privileges& p) {
  if (p.windows) {
    return p.admin ? "Privileges: elevated (packet capture and DNS changes available)"
                   : "Privileges: not elevated (DNS changes need an elevated service; packet "
                     "capture as the capture driver allows)";
  }
  if (p.admin) return "Privileges: running as root (packet capture and DNS changes available)";
  std::string line = "Privileges: packet capture ";
  line += p.net_raw ? "available (cap_net_raw)" : "unavailable (no cap_net_raw)";
  line += ", DNS changes ";
  line += p.dns_rule ? std::string("allowed by the polkit rule for group ") + kPrivilegeGroup
                     : "left to systemd-resolved's polkit policy (no rule for this user)";
  return line;
}

uint64_t EffectiveCapabilities(std::string_view status) {
  while (!status.empty()) {
    const size_t eol = status.find('\n');
    std::string_view line = status.substr(0, eol);
    // A last line without a newline is consumed whole, which ends the loop.
    status.remove_prefix(eol == std::string_view::npos ? status.size() : eol + 1);
    if (!line.starts_with("CapEff:")) continue;
    // The text after "CapEff:" keeps its leading tab, which strtoull skips. For example,
    // "CapEff:\t0000000000002000" gives 0x2000.
    const std::string hex(line.substr(7));
    char* stop = nullptr;
    const unsigned long long caps = std::strtoull(hex.c_str(), &stop, 16);
    // Only the first CapEff line counts. If it has no hex digits, stop stays at the start and the
    // result is 0.
    return stop == hex.c_str() ? 0 : static_cast<uint64_t>(caps);
  }
  return 0;
}

}  // namespace wf::app
