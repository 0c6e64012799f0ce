#include "http/internal/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace wf::http::internal {
namespace {

TEST(WorkerPoolTest, ABlockedTaskDoesNotHoldBackOthers) {
  WorkerPool pool(8);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> done{0};
  // Three tasks block until released; a fourth must still run.
  for (int i = 0; i < 3; ++i) {
    pool.Submit([released, &done] {
      released.wait();
      ++done;
    });
  }
  std::promise<void> ran;
  pool.Submit([&ran] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  release.set_value();
  pool.Stop();
  EXPECT_EQ(done.load(), 3);
}

TEST(WorkerPoolTest, StopRunsQueuedWorkAndLaterSubmitsRunInline) {
  std::atomic<int> count{0};
  {
    WorkerPool pool(1);
    for (int i = 0; i < 100; ++i) pool.Submit([&count] { ++count; });
    pool.Stop();
    EXPECT_EQ(count.load(), 100);
    pool.Submit([&count] { ++count; });
    EXPECT_EQ(count.load(), 101);
  }
}

}  // namespace
}  // namespace wf::http::internal
