// A bounded multi-producer multi-consumer queue with weighted items.
//
// Capacity counts weight (e.g. packets in a batch), so memory stays bounded
// however items are batched. An item heavier than the whole capacity is
// still accepted when the queue is empty, so nothing can wait forever.
//
// A producer that found the queue full is woken once consumers have drained
// it to half its capacity (or emptied it), not after every Pop: a fast
// producer feeding slow consumers then sleeps and wakes once per half queue
// instead of once per item, which is most of the cost of handing items over.
//
// Close() ends the queue: Push fails, Pop drains what is queued and then
// returns false.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <cstddef>
#include <deque>
#include <utility>

#include "core/mutex.h"

namespace wf::capture {

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity) {}

  // Waits for room; false when the queue is closed.
  bool Push(T item, size_t weight) {
    wf::MutexLock lock(mu_);
    while (!closed_ && !Fits(weight)) {
      ++waiting_producers_;
      not_full_.Wait(mu_);
      --waiting_producers_;
    }
    if (closed_) return false;
    Enqueue(std::move(item), weight);
    lock.Unlock();
    not_empty_.NotifyOne();
    return true;
  }

  // Queues only when there is room now.
  bool TryPush(T item, size_t weight) {
    wf::MutexLock lock(mu_);
    if (closed_ || !Fits(weight)) return false;
    Enqueue(std::move(item), weight);
    lock.Unlock();
    not_empty_.NotifyOne();
    return true;
  }

  // Waits for an item; false once the queue is closed and empty.
  bool Pop(T* out) {
    wf::MutexLock lock(mu_);
    while (!closed_ && items_.empty()) not_empty_.Wait(mu_);
    if (items_.empty()) return false;
    *out = std::move(items_.front().first);
    used_ -= items_.front().second;
    items_.pop_front();
    // Waiting producers wake when half the room is free, or all of it (an
    // item heavier than half the capacity fits only in an empty queue).
    bool wake = waiting_producers_ > 0 && used_ <= capacity_ / 2;
    lock.Unlock();
    if (wake) not_full_.NotifyAll();
    return true;
  }

  void Close() {
    {
      wf::MutexLock lock(mu_);
      closed_ = true;
    }
    not_empty_.NotifyAll();
    not_full_.NotifyAll();
  }

 private:
  bool Fits(size_t weight) const WF_REQUIRES(mu_) { return used_ == 0 || used_ + weight <= capacity_; }
  void Enqueue(T item, size_t weight) WF_REQUIRES(mu_) {
    items_.emplace_back(std::move(item), weight);
    used_ += weight;
  }

  const size_t capacity_;
  wf::Mutex mu_;
  wf::CondVar not_empty_;
  wf::CondVar not_full_;
  // Guarded by mu_.
  std::deque<std::pair<T, size_t>> items_ WF_GUARDED_BY(mu_);
  size_t used_ WF_GUARDED_BY(mu_) = 0;
  size_t waiting_producers_ WF_GUARDED_BY(mu_) = 0;
  bool closed_ WF_GUARDED_BY(mu_) = false;
};

}  // namespace wf::capture
