/*
 * Exercises the mutex, its scoped lock and the condition variable through Flag, a boolean guarded
 * by one mutex: Set raises it and wakes every waiter, WaitFor waits on the condition until it is
 * up or a deadline passes, and TryPeek reads it only when the mutex is free at once.
 */
#include "core/mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

class Flag {
 public:
  void Set() WF_EXCLUDES(mu_) {
    wf::MutexLock lock(mu_);
    set_ = true;
    cv_.NotifyAll();
  }
  // True when the flag was set before the timeout.
  bool WaitFor(std::chrono::milliseconds timeout) WF_EXCLUDES(mu_) {
    // Computed once before the loop, so wake-ups that come without a Set do not stretch the total
    // wait past the timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    wf::MutexLock lock(mu_);
    while (!set_) {
      if (!cv_.WaitUntil(mu_, deadline)) return set_;
    }
    return true;
  }
  bool TryPeek() WF_EXCLUDES(mu_) {
    if (!mu_.TryLock()) return false;
    const bool set = set_;
    mu_.Unlock();
    return set;
  }
  wf::Mutex& mu() { return mu_; }

 private:
  wf::Mutex mu_;
  wf::CondVar cv_;
  bool set_ WF_GUARDED_BY(mu_) = false;
};

TEST(CondVar, WaitUntilReturnsFalseAtDeadlineAndKeepsTheLock) {
  Flag flag;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(flag.WaitFor(20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  // The wait handed the mutex back on return: it is free again now.
  EXPECT_FALSE(flag.TryPeek());
  wf::MutexLock lock(flag.mu());
  lock.Unlock();
  lock.Lock();
}

TEST(CondVar, NotifyWakesAWaiterOnAnotherThread) {
  Flag flag;
  std::thread setter([&] {
    std::this_thread::sleep_for(5ms);
    flag.Set();
  });
  EXPECT_TRUE(flag.WaitFor(10s));
  setter.join();
  EXPECT_TRUE(flag.TryPeek());
}

TEST(MutexLock, UnlockLetsAnotherThreadInAndLockTakesItBack) {
  wf::Mutex mu;
  wf::MutexLock lock(mu);
  bool other_got_it = false;
  // Released before the thread starts; otherwise the inner lock would block for good and the join
  // below would never return.
  lock.Unlock();
  std::thread other([&] {
    wf::MutexLock inner(mu);
    other_got_it = true;
  });
  other.join();
  lock.Lock();
  EXPECT_TRUE(other_got_it);
  std::thread([&] { EXPECT_FALSE(mu.TryLock()); }).join();
}

}  // namespace
