/*
 * Checks RelayLimitsFor against a table. The rows expect the reserve to be an eighth of the
 * open-file limit but at least 128, relay descriptors the rest with a floor of 16, the total half
 * of those, and the per-forwarder cap three quarters of the total rounded down (8750 × 3 / 4 =
 * 6562).
 */
#include "forward/limits.h"

#include <gtest/gtest.h>

namespace wf::forward {
namespace {

TEST(RelayLimitsTest, FollowTheOpenFileLimit) {
  struct Case {
    int64_t open_files, reserve, relay_descriptors, total, per_forwarder;
  };
  const Case cases[] = {
      {20000, 2500, 17500, 8750, 6562},
      {4096, 512, 3584, 1792, 1344},
      {1024, 128, 896, 448, 336},
      {256, 128, 128, 64, 48},
      // Below the floors the relays still get a few connections.
      {100, 128, 16, 8, 6},
      {0, 128, 16, 8, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.open_files);
    RelayLimits limits = RelayLimitsFor(c.open_files);
    EXPECT_EQ(limits.reserve, c.reserve);
    EXPECT_EQ(limits.relay_descriptors, c.relay_descriptors);
    EXPECT_EQ(limits.total(), c.total);
    EXPECT_EQ(limits.per_forwarder, c.per_forwarder);
  }
}

}  // namespace
}  // namespace wf::forward
