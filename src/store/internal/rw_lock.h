// A reader/writer lock on which a waiting writer goes before readers that
// arrive after it, so a steady stream of reads cannot starve the writes
// (glibc's default rwlock, behind std::shared_mutex, prefers readers).
// Meets the Lockable and SharedLockable requirements, so std::unique_lock and
// std::shared_lock work with it. Not recursive.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace wf::store::internal {

#if defined(_WIN32)
// Windows' slim reader/writer lock queues a reader that arrives while a
// writer waits behind that writer.
class RwLock {
 public:
  RwLock() = default;
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  void lock() { ::AcquireSRWLockExclusive(&rw_); }
  void unlock() { ::ReleaseSRWLockExclusive(&rw_); }
  void lock_shared() { ::AcquireSRWLockShared(&rw_); }
  void unlock_shared() { ::ReleaseSRWLockShared(&rw_); }

 private:
  SRWLOCK rw_ = SRWLOCK_INIT;
};
#else
class RwLock {
 public:
  RwLock() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&rw_, &attr);
    pthread_rwlockattr_destroy(&attr);
  }
  ~RwLock() { pthread_rwlock_destroy(&rw_); }
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  void lock() { pthread_rwlock_wrlock(&rw_); }
  void unlock() { pthread_rwlock_unlock(&rw_); }
  void lock_shared() { pthread_rwlock_rdlock(&rw_); }
  void unlock_shared() { pthread_rwlock_unlock(&rw_); }

 private:
  pthread_rwlock_t rw_;
};
#endif

}  // namespace wf::store::internal
