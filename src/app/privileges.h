// Which privileged facilities this instance has, probed once at start-up
// and logged in one line, so a failing /pcap/start or /dns/set can be told
// from the log (README.md, "Privileges").
//
// Linux: capture needs CAP_NET_RAW (granted on the installed binary by
// `make install-privileges`, or root); DNS changes go to systemd-resolved,
// which asks polkit (packaging/polkit/ grants its actions to the group
// kPrivilegeGroup). Windows: an elevated token has both; otherwise DNS
// changes fail and capture is as the capture driver allows.
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wf::app {

// The group the shipped polkit rule lets change DNS settings.
inline constexpr char kPrivilegeGroup[] = "wrenfold";
// Where `make install-privileges` puts the rule.
inline constexpr char kPolkitRulePath[] = "/etc/polkit-1/rules.d/50-wrenfold-helper.rules";

struct Privileges {
  bool windows = false;
  bool admin = false;     // root (Linux) or an elevated token (Windows)
  bool net_raw = false;   // Linux: CAP_NET_RAW in the effective set
  bool dns_rule = false;  // Linux: the polkit rule is installed and the user is in its group
};

// What this process has (privileges_linux.cc, privileges_windows.cc).
Privileges ProbePrivileges();

// The start-up line, e.g. "Privileges: packet capture available
// (cap_net_raw), DNS changes left to systemd-resolved's polkit policy (no
// rule for this user)".
std::string PrivilegesLine(const Privileges& privileges);

// The effective capability set of a /proc/<pid>/status text ("CapEff:"
// hex); 0 when absent or unreadable.
uint64_t EffectiveCapabilities(std::string_view status);

}  // namespace wf::app
