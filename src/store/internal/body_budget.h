// A bound on the bytes of request bodies being processed at once. Working on
// a body costs memory in proportion to its size (the decoded value, its
// JSON text, SQLite's parse), so a few huge requests in parallel could take
// the machine's memory; past the bound, requests wait their turn.
//
// A body larger than the whole bound is let through alone, once nothing else
// is in progress. Thread-safe; mu_ guards in_use_ and is never held while
// the caller works.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

#include "core/mutex.h"

namespace wf::store::internal {

class BodyBudget {
 public:
  explicit BodyBudget(size_t limit) : limit_(limit) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // Holds `bytes` of the budget while alive; ok() is false when the wait
  // timed out (nothing is held then).
  class Hold {
   public:
    Hold(Hold&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
      other.budget_ = nullptr;
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Hold& operator=(Hold&&) = delete;
    ~Hold() {
      if (budget_ != nullptr) budget_->Release(bytes_);
    }
    bool ok() const { return budget_ != nullptr; }

   private:
    friend class BodyBudget;
    Hold(BodyBudget* budget, size_t bytes) : budget_(budget), bytes_(bytes) {}
    BodyBudget* budget_;
    size_t bytes_;
  };

  // Waits at most `timeout` until `bytes` fit beside what is in progress.
  Hold Acquire(size_t bytes, std::chrono::milliseconds timeout) {
    const size_t want = std::min(bytes, limit_);
    wf::MutexLock lock(mu_);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (in_use_ + want > limit_) {
      if (!freed_.WaitUntil(mu_, deadline) && in_use_ + want > limit_) return Hold(nullptr, 0);
    }
    in_use_ += want;
    return Hold(this, want);
  }

  size_t in_use() const {
    wf::MutexLock lock(mu_);
    return in_use_;
  }

 private:
  void Release(size_t bytes) {
    {
      wf::MutexLock lock(mu_);
      in_use_ -= bytes;
    }
    freed_.NotifyAll();
  }

  const size_t limit_;
  mutable wf::Mutex mu_;
  wf::CondVar freed_;
  size_t in_use_ WF_GUARDED_BY(mu_) = 0;
};

}  // namespace wf::store::internal
