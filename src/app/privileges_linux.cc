/*
 * Probes this process on Linux. Root is judged by the effective uid, CAP_NET_RAW by its bit in the
 * CapEff mask from /proc/self/status, and the DNS rule as present when the polkit rule file is
 * readable and the process belongs to the privilege group.
 */
#include <grp.h>
#include <linux/capability.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "app/privileges.h"

namespace wf::app {
namespace {

bool InGroup(const char* name) {
  const struct group* g = ::getgrnam(name);
  if (g == nullptr) return false;
  // The effective gid is tested first because the supplementary list need not contain it.
  if (::getegid() == g->gr_gid) return true;
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  // Loops over got, not n, since the list may change between the two calls.
  const int got = ::getgroups(n, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<size_t>(i)] == g->gr_gid) return true;
  }
  return false;
}

}  // namespace

Privileges ProbePrivileges() {
  Privileges p;
  p.admin = ::geteuid() == 0;
  std::ifstream in("/proc/self/status");
  std::stringstream text;
  text << in.rdbuf();
  // An unreadable status file gives empty text, so the mask is 0 and net_raw stays false.
  p.net_raw = (EffectiveCapabilities(text.str()) >> CAP_NET_RAW) & 1;
  p.dns_rule = ::access(kPolkitRulePath, R_OK) == 0 && InGroup(kPrivilegeGroup);
  return p;
}

}  // namespace wf::app
