// A service-wide bound on the bytes of request bodies held at once.
//
// A connection asks for its body's size once the header is in, before the
// body is read; past the bound it stops reading (the client is held by TCP
// flow control) and goes on when earlier bodies are released, first come
// first served, so a large body is never overtaken for ever by small ones.
// A request larger than the whole bound gets it alone.
//
// Thread-safe. mu_ guards in_use_ and waiting_ and is never held while a
// grant callback runs or a waiter is destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "core/mutex.h"

namespace wf::http::internal {

class BodyBudget {
 public:
  explicit BodyBudget(size_t limit) : limit_(limit) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // The bytes a request of `bytes` holds: at most the whole bound.
  size_t Share(size_t bytes) const { return bytes < limit_ ? bytes : limit_; }

  // Takes Share(bytes) and returns 0 when it fits beside what is held and
  // nobody waits. Otherwise queues the request and returns its ticket (not
  // 0): `on_granted` runs once the bytes were taken for it, on the thread
  // that released them; it must not block.
  uint64_t Acquire(size_t bytes, std::function<void()> on_granted);

  // Gives back what a granted Acquire took.
  void Release(size_t bytes);

  // Withdraws a queued request; false when it was granted already (its
  // callback has run or is running, and the bytes must be released).
  bool Cancel(uint64_t ticket);

  size_t in_use() const;

 private:
  struct Waiter {
    uint64_t ticket;
    size_t bytes;
    std::function<void()> on_granted;
  };

  // Takes the bytes of the waiters at the front that fit now; mu_ held.
  void GrantLocked(std::vector<std::function<void()>>& granted) WF_REQUIRES(mu_);

  const size_t limit_;
  mutable wf::Mutex mu_;
  size_t in_use_ WF_GUARDED_BY(mu_) = 0;
  uint64_t next_ticket_ WF_GUARDED_BY(mu_) = 1;
  std::deque<Waiter> waiting_ WF_GUARDED_BY(mu_);  // in arrival order
};

}  // namespace wf::http::internal
