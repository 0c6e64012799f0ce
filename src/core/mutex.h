// A mutex, a reader/writer mutex, their scoped locks and a condition
// variable that carry clang's thread-safety annotations, so a clang build
// with -Wthread-safety checks that every member marked WF_GUARDED_BY(mu_) is
// touched only with mu_ held. Under GCC the macros expand to nothing and the
// types are thin wrappers over std::mutex, std::shared_mutex and
// std::condition_variable.
//
//   class Queue {
//    public:
//     void Push(int v) WF_EXCLUDES(mu_) {
//       wf::MutexLock lock(mu_);
//       items_.push_back(v);
//       ready_.NotifyOne();
//     }
//     int Pop() WF_EXCLUDES(mu_) {
//       wf::MutexLock lock(mu_);
//       while (items_.empty()) ready_.Wait(mu_);
//       ...
//     }
//    private:
//     wf::Mutex mu_;
//     wf::CondVar ready_;
//     std::deque<int> items_ WF_GUARDED_BY(mu_);
//   };
//
// Waits take the mutex, not the lock, and have no predicate form: the
// condition is written as a loop in the caller, where the analysis knows
// the mutex is held (it cannot see that inside a lambda).
//
// Thread safety: as std::mutex / std::condition_variable. A MutexLock
// belongs to the thread that created it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define WF_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define WF_THREAD_ANNOTATION(x)
#endif

#define WF_CAPABILITY(x) WF_THREAD_ANNOTATION(capability(x))
#define WF_SCOPED_CAPABILITY WF_THREAD_ANNOTATION(scoped_lockable)
#define WF_GUARDED_BY(x) WF_THREAD_ANNOTATION(guarded_by(x))
#define WF_PT_GUARDED_BY(x) WF_THREAD_ANNOTATION(pt_guarded_by(x))
#define WF_ACQUIRED_BEFORE(...) WF_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define WF_ACQUIRED_AFTER(...) WF_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define WF_REQUIRES(...) WF_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define WF_EXCLUDES(...) WF_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define WF_REQUIRES_SHARED(...) WF_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define WF_ACQUIRE(...) WF_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define WF_ACQUIRE_SHARED(...) WF_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define WF_RELEASE(...) WF_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define WF_RELEASE_SHARED(...) WF_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define WF_TRY_ACQUIRE(...) WF_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define WF_ASSERT_CAPABILITY(x) WF_THREAD_ANNOTATION(assert_capability(x))
#define WF_RETURN_CAPABILITY(x) WF_THREAD_ANNOTATION(lock_returned(x))
// For the rare function whose locking the analysis cannot follow; say why
// next to each use.
#define WF_NO_THREAD_SAFETY_ANALYSIS WF_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace wf {

class WF_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() WF_ACQUIRE() { mu_.lock(); }
  void Unlock() WF_RELEASE() { mu_.unlock(); }
  [[nodiscard]] bool TryLock() WF_TRY_ACQUIRE(true) { return mu_.try_lock(); }

  // Tells the analysis the caller holds the mutex where it cannot see it
  // (e.g. a callback run under the lock). Checks nothing at run time.
  void AssertHeld() const WF_ASSERT_CAPABILITY(this) {}

 private:
  friend class CondVar;
  std::mutex mu_;
};

// A reader/writer mutex: members it guards may be read under a ReaderLock
// and written only under a WriterLock.
class WF_CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void Lock() WF_ACQUIRE() { mu_.lock(); }
  void Unlock() WF_RELEASE() { mu_.unlock(); }
  void LockShared() WF_ACQUIRE_SHARED() { mu_.lock_shared(); }
  void UnlockShared() WF_RELEASE_SHARED() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

// Holds a Mutex (MutexLock) or a SharedMutex exclusively (WriterLock) for
// its scope. Unlock()/Lock() let a function drop the lock around a call out
// (logging, a callback, a socket write) and take it back.
template <class M>
class WF_SCOPED_CAPABILITY ExclusiveLock {
 public:
  explicit ExclusiveLock(M& mu) WF_ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  ~ExclusiveLock() WF_RELEASE() {
    if (held_) mu_.Unlock();
  }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

  void Unlock() WF_RELEASE() {
    mu_.Unlock();
    held_ = false;
  }
  void Lock() WF_ACQUIRE() {
    mu_.Lock();
    held_ = true;
  }

 private:
  M& mu_;
  bool held_ = true;
};
using MutexLock = ExclusiveLock<Mutex>;
using WriterLock = ExclusiveLock<SharedMutex>;

// Holds a SharedMutex shared for its scope.
class WF_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) WF_ACQUIRE_SHARED(mu) : mu_(mu) { mu_.LockShared(); }
  ~ReaderLock() WF_RELEASE() { mu_.UnlockShared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mu_;
};

// A condition variable for wf::Mutex. Each wait releases the mutex while
// blocked and holds it again on return; wake-ups may be spurious, so
// callers re-check their condition in a loop.
class CondVar {
 public:
  void NotifyOne() noexcept { cv_.notify_one(); }
  void NotifyAll() noexcept { cv_.notify_all(); }

  void Wait(Mutex& mu) WF_REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }

  // Returns false when the deadline passed, true when notified (or woken
  // spuriously) before it.
  template <class Clock, class Duration>
  bool WaitUntil(Mutex& mu, const std::chrono::time_point<Clock, Duration>& deadline)
      WF_REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    const bool notified = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return notified;
  }

  template <class Rep, class Period>
  bool WaitFor(Mutex& mu, const std::chrono::duration<Rep, Period>& timeout) WF_REQUIRES(mu) {
    return WaitUntil(mu, std::chrono::steady_clock::now() + timeout);
  }

 private:
  std::condition_variable cv_;
};

}  // namespace wf
