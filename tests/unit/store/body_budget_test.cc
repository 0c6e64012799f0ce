/*
 * Checks BodyBudget, a byte bound where Acquire waits up to a timeout for room and returns a Hold
 * that gives its bytes back when destroyed. A request above the bound takes the whole bound, so it
 * runs only while nothing else holds bytes.
 */
#include "store/internal/body_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace wf::store::internal {
namespace {

using std::chrono::milliseconds;

TEST(BodyBudgetTest, BodiesBeyondTheBoundWaitForTheirTurn) {
  BodyBudget budget(100);
  // Held in an optional so the 60 bytes can be released at a chosen moment with reset.
  std::optional<BodyBudget::Hold> first(budget.Acquire(60, milliseconds(0)));
  ASSERT_TRUE(first->ok());
  // The temporary Hold dies at the end of this statement, so in_use falls back to 60.
  EXPECT_TRUE(budget.Acquire(40, milliseconds(0)).ok()) << "fits beside the first";
  EXPECT_EQ(budget.in_use(), 60u) << "released with its hold";
  EXPECT_FALSE(budget.Acquire(41, milliseconds(20)).ok()) << "times out while it does not fit";

  std::atomic<bool> second_ran{false};
  std::thread waiter([&] {
    BodyBudget::Hold second = budget.Acquire(80, milliseconds(10000));
    second_ran = second.ok();
  });
  // This gives the waiter time to block, since 60 + 80 exceeds the bound of 100.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_FALSE(second_ran.load()) << "still waiting for the first";
  first.reset();
  waiter.join();
  EXPECT_TRUE(second_ran.load());
  EXPECT_EQ(budget.in_use(), 0u);
}

TEST(BodyBudgetTest, ABodyLargerThanTheBoundRunsAlone) {
  BodyBudget budget(100);
  {
    BodyBudget::Hold huge = budget.Acquire(1000, milliseconds(0));
    ASSERT_TRUE(huge.ok());
    EXPECT_EQ(budget.in_use(), 100u);
    EXPECT_FALSE(budget.Acquire(1, milliseconds(0)).ok());
  }
  BodyBudget::Hold small = budget.Acquire(1, milliseconds(0));
  EXPECT_TRUE(small.ok());
  EXPECT_FALSE(budget.Acquire(1000, milliseconds(0)).ok()) << "waits until nothing else runs";
}

}  // namespace
}  // namespace wf::store::internal
