/*
 * Meters body bytes against a shared limit: Acquire takes room at once or queues a waiter whose
 * callback runs once room frees, Release returns room and wakes waiters, and Cancel withdraws a
 * waiter. Waiters are served in arrival order, and callbacks run after the lock is released.
 */
#include "http/internal/body_budget.h"

#include <utility>
#include <vector>

namespace wf::http::internal {

uint64_t BodyBudget::Acquire(size_t bytes, std::function<void()> on_granted) {
  const size_t want = Share(bytes);
  wf::MutexLock lock(mu_);
  // Any queued waiter blocks a newcomer even if it fits, so large requests are not starved by
  // small ones.
  if (waiting_.empty() && in_use_ + want <= limit_) {
    in_use_ += want;
    // Zero means granted now; on_granted will not run.
    return 0;
  }
  const uint64_t ticket = next_ticket_++;
  waiting_.push_back(Waiter{ticket, want, std::move(on_granted)});
  return ticket;
}

void BodyBudget::Release(size_t bytes) {
  std::vector<std::function<void()>> granted;
  {
    wf::MutexLock lock(mu_);
    in_use_ -= Share(bytes);
    GrantLocked(granted);
  }
  // Run outside the lock so a callback may call back into the budget.
  for (auto& grant : granted) grant();
}

bool BodyBudget::Cancel(uint64_t ticket) {
  std::function<void()> dropped;  // destroyed after the lock is let go
  std::vector<std::function<void()>> granted;
  {
    wf::MutexLock lock(mu_);
    auto it = waiting_.begin();
    while (it != waiting_.end() && it->ticket != ticket) ++it;
    // False when the ticket was already granted or never queued.
    if (it == waiting_.end()) return false;
    dropped = std::move(it->on_granted);
    waiting_.erase(it);
    // The withdrawn request may have been what held the ones behind it.
    GrantLocked(granted);
  }
  for (auto& grant : granted) grant();
  return true;
}

void BodyBudget::GrantLocked(std::vector<std::function<void()>>& granted) {
  // Stops at the first waiter that does not fit, keeping arrival order.
  while (!waiting_.empty() && in_use_ + waiting_.front().bytes <= limit_) {
    in_use_ += waiting_.front().bytes;
    granted.push_back(std::move(waiting_.front().on_granted));
    waiting_.pop_front();
  }
}

size_t BodyBudget::in_use() const {
  wf::MutexLock lock(mu_);
  return in_use_;
}

}  // namespace wf::http::internal
