#include "http/internal/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace wf::http::internal {
namespace {

TEST(WorkerPoolTest, ABlockedTaskDoesNotHoldBackOthers) {
  WorkerPool pool(8, 8);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> done{0};
  // Three tasks block until released; a fourth must still run.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pool.Submit([released, &done] {
      released.wait();
      ++done;
    }));
  }
  std::promise<void> ran;
  ASSERT_TRUE(pool.Submit([&ran] { ran.set_value(); }));
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  release.set_value();
  pool.Stop();
  EXPECT_EQ(done.load(), 3);
}

TEST(WorkerPoolTest, StopRunsQueuedWorkAndLaterSubmitsRunInline) {
  std::atomic<int> count{0};
  {
    WorkerPool pool(1, 200);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The one thread is held, so the rest wait in the queue.
    ASSERT_TRUE(pool.Submit([released] { released.wait(); }));
    for (int i = 0; i < 99; ++i) ASSERT_TRUE(pool.Submit([&count] { ++count; }));
    ASSERT_TRUE(pool.Submit([&count] { ++count; }));
    release.set_value();
    pool.Stop();
    EXPECT_EQ(count.load(), 100);
    EXPECT_TRUE(pool.Submit([&count] { ++count; }));
    EXPECT_EQ(count.load(), 101);
  }
}

TEST(WorkerPoolTest, PastBusyThreadsAndAFullQueueSubmitRefuses) {
  WorkerPool pool(2, 3);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  std::atomic<int> done{0};
  auto task = [released, &started, &done] {
    ++started;
    released.wait();
    ++done;
  };
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(pool.Submit(task));
  while (started.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.Submit(task)) << i;
  EXPECT_FALSE(pool.Submit(task));
  release.set_value();
  pool.Stop();
  EXPECT_EQ(done.load(), 5);
}

}  // namespace
}  // namespace wf::http::internal
