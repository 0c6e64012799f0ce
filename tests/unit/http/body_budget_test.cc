#include "http/internal/body_budget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wf::http::internal {
namespace {

// Waiters are granted in arrival order as room frees up; a small request
// never overtakes a large one waiting before it; a withdrawn waiter lets the
// ones behind it through; a request larger than the bound gets it alone.
TEST(HttpBodyBudgetTest, GrantsInArrivalOrderAsRoomFreesUp) {
  BodyBudget budget(100);
  std::vector<std::string> granted;
  auto note = [&](std::string name) { return [&granted, name] { granted.push_back(name); }; };

  EXPECT_EQ(budget.Acquire(60, note("unused")), 0u);  // fits at once
  const uint64_t large = budget.Acquire(70, note("large"));
  EXPECT_NE(large, 0u);
  EXPECT_NE(budget.Acquire(10, note("small")), 0u);  // would fit, but "large" came first
  const uint64_t huge = budget.Acquire(500, note("huge"));
  EXPECT_EQ(budget.in_use(), 60u);

  EXPECT_TRUE(budget.Cancel(large));
  EXPECT_EQ(granted, std::vector<std::string>{"small"});
  EXPECT_FALSE(budget.Cancel(large));
  EXPECT_EQ(budget.in_use(), 70u);

  budget.Release(60);
  budget.Release(10);
  EXPECT_EQ(granted, (std::vector<std::string>{"small", "huge"}));
  EXPECT_FALSE(budget.Cancel(huge));  // already granted: released by its holder
  EXPECT_EQ(budget.in_use(), 100u);
  budget.Release(500);
  EXPECT_EQ(budget.in_use(), 0u);
}

}  // namespace
}  // namespace wf::http::internal
