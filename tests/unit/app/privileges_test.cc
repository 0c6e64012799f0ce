/*
 * Checks the one-line privileges summary printed at start-up, and the reading of the effective
 * capability mask from process status text.
 */
#include "app/privileges.h"

#include <gtest/gtest.h>

namespace wf::app {
namespace {

TEST(PrivilegesTest, StartUpLineSaysWhatThisInstanceHas) {
  // Privileges is brace-initialised by position, so the rows depend on its field order. Traced
  // through the rows: the second field alone gives the root line, the first with the second gives
  // elevated, and the first alone gives not elevated. Otherwise the third and fourth fields choose
  // the capture and DNS clauses.
  struct Case {
    Privileges p;
    const char* line;
  } cases[] = {
      {{false, false, false, false},
       "Privileges: packet capture unavailable (no cap_net_raw), DNS changes left to "
       "systemd-resolved's polkit policy (no rule for this user)"},
      {{false, false, true, false},
       "Privileges: packet capture available (cap_net_raw), DNS changes left to "
       "systemd-resolved's polkit policy (no rule for this user)"},
      {{false, false, true, true},
       "Privileges: packet capture available (cap_net_raw), DNS changes allowed by the polkit "
       "rule for group wrenfold"},
      {{false, true, true, false},
       "Privileges: running as root (packet capture and DNS changes available)"},
      {{true, true, false, false},
       "Privileges: elevated (packet capture and DNS changes available)"},
      {{true, false, false, false},
       "Privileges: not elevated (DNS changes need an elevated service; packet capture as the "
       "capture driver allows)"},
  };
  for (const Case& c : cases) EXPECT_EQ(PrivilegesLine(c.p), c.line);
}

TEST(PrivilegesTest, EffectiveCapabilitiesFromProcStatus) {
  const char* status =
      "Name:\twrenfold-helper\nCapInh:\t0000000000000000\nCapPrm:\t0000000000003000\n"
      "CapEff:\t0000000000003000\nCapBnd:\t000001ffffffffff\n";
  EXPECT_EQ(EffectiveCapabilities(status), 0x3000u);  // cap_net_admin, cap_net_raw
  EXPECT_EQ(EffectiveCapabilities("CapEff:\t0000000000002000"), 0x2000u);
  // CapPrm does not stand in for a missing CapEff line, and a CapEff value that is not hex also
  // gives 0.
  EXPECT_EQ(EffectiveCapabilities("Name:\tx\nCapPrm:\t3000\n"), 0u);
  EXPECT_EQ(EffectiveCapabilities("CapEff:\tzz\n"), 0u);
  // Only the line's own key counts.
  EXPECT_EQ(EffectiveCapabilities("XCapEff:\t1\nCapEff:\t2\n"), 2u);
}

}  // namespace
}  // namespace wf::app
