#include "http/internal/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

namespace wf::http::internal {
namespace {

using namespace std::chrono_literals;

// Threads of this process as the kernel lists them: a thread that has
// returned is gone from here even before it is joined.
size_t ProcessThreads() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++n;
  }
  return n;
}

// Submits `n` tasks that each hold a thread of `pool` until `released`,
// and waits until all of them run.
void OccupyEveryThread(WorkerPool& pool, size_t n, std::shared_future<void> released) {
  // Shared with the tasks: a failed assertion returns while they still run.
  auto started = std::make_shared<std::atomic<size_t>>(0);
  for (size_t i = 0; i < n; ++i) {
    ASSERT_TRUE(pool.Submit([released, started] {
      ++*started;
      released.wait();
    }));
  }
  for (int i = 0; i < 1000 && started->load() < n; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(started->load(), n);
}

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

// A burst grows the pool to its cap; afterwards a steady trickle of short
// tasks needs one thread, so every thread above the base must leave once
// idle for the idle period, even though tasks keep arriving.
TEST(WorkerPoolTest, ThreadsAboveTheBaseLeaveAfterABurst) {
  constexpr size_t kMax = 16;
  constexpr size_t kBase = 2;
  // ThreadSanitizer's runtime starts a thread of its own along with the
  // first one the process creates; have it counted in the baseline.
  std::thread([] {}).join();
  const size_t before = ProcessThreads();
  WorkerPool pool(kMax, 16, kBase, 200ms);

  std::promise<void> release;
  ASSERT_NO_FATAL_FAILURE(OccupyEveryThread(pool, kMax, release.get_future().share()));
  EXPECT_EQ(ProcessThreads() - before, kMax);
  release.set_value();

  std::atomic<int> ran{0};
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (ProcessThreads() - before > kBase && std::chrono::steady_clock::now() < give_up) {
    ASSERT_TRUE(pool.Submit([&ran] { ++ran; }));
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(ProcessThreads() - before, kBase) << "after " << ran.load() << " trickled tasks";

  // The base stays through any idle time and still serves.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(ProcessThreads() - before, kBase);
  std::promise<void> served;
  ASSERT_TRUE(pool.Submit([&served] { served.set_value(); }));
  EXPECT_EQ(served.get_future().wait_for(10s), std::future_status::ready);
  pool.Stop();
  EXPECT_EQ(ProcessThreads(), before);
}

// Threads leaving after a burst hand the burst's memory back: the shrink
// hook runs on a leaving thread, not before any has left, once the pool is
// back at its base, and not once per leaver.
TEST(WorkerPoolTest, LeavingThreadsCallTheShrinkHookAfterABurst) {
  constexpr size_t kMax = 8, kBase = 1;
  std::atomic<int> calls{0};
  std::atomic<bool> on_caller{false};
  const std::thread::id test_thread = std::this_thread::get_id();
  WorkerPool pool(kMax, 16, kBase, 100ms, [&] {
    if (std::this_thread::get_id() == test_thread) on_caller = true;
    ++calls;
  });
  std::thread([] {}).join();
  const size_t before = ProcessThreads();

  std::promise<void> release;
  ASSERT_NO_FATAL_FAILURE(OccupyEveryThread(pool, kMax, release.get_future().share()));
  std::this_thread::sleep_for(300ms);  // busy threads never leave
  EXPECT_EQ(calls.load(), 0);
  release.set_value();

  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (ProcessThreads() - before > kBase && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(ProcessThreads() - before, kBase);
  // The last leaver calls the hook after it has left the thread count.
  for (int i = 0; i < 200 && calls.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GE(calls.load(), 1);
  EXPECT_LT(calls.load(), int(kMax - kBase)) << "called by every leaver";
  EXPECT_FALSE(on_caller.load());
  const int settled = calls.load();
  std::this_thread::sleep_for(400ms);  // the base thread stays, idle
  EXPECT_EQ(calls.load(), settled);
}

// A task handed to an idle thread at the moment its idle period ends must
// still run: the thread may not take that timeout for leave to go. With a
// 1 ms idle period and hand-overs spaced about that far apart, many land on
// the boundary.
TEST(WorkerPoolTest, ATaskHandedOverAsTheIdlePeriodEndsStillRuns) {
  constexpr int kTasks = 3000;
  WorkerPool pool(4, 16, 0, 1ms);
  std::atomic<int> ran{0};
  int submitted = 0;
  for (int i = 0; i < kTasks; ++i) {
    if (pool.Submit([&ran] { ++ran; })) ++submitted;
    std::this_thread::sleep_for(std::chrono::microseconds(700 + (i % 7) * 100));
  }
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (ran.load() < submitted && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(ran.load(), submitted);
  pool.Stop();
}

}  // namespace
}  // namespace wf::http::internal
