// A bounded multi-producer multi-consumer queue with weighted items.
//
// Capacity counts weight (e.g. packets in a batch), so memory stays bounded
// however items are batched. An item heavier than the whole capacity is
// still accepted when the queue is empty, so nothing can wait forever.
//
// Close() ends the queue: Push fails, Pop drains what is queued and then
// returns false.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace wf::capture {

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity) {}

  // Waits for room; false when the queue is closed.
  bool Push(T item, size_t weight) {
    std::unique_lock lock(mu_);
    not_full_.wait(lock, [&] { return closed_ || Fits(weight); });
    if (closed_) return false;
    Enqueue(std::move(item), weight);
    lock.unlock();
    not_empty_.notify_one();
    return true;
  }

  // Queues only when there is room now.
  bool TryPush(T item, size_t weight) {
    std::unique_lock lock(mu_);
    if (closed_ || !Fits(weight)) return false;
    Enqueue(std::move(item), weight);
    lock.unlock();
    not_empty_.notify_one();
    return true;
  }

  // Waits for an item; false once the queue is closed and empty.
  bool Pop(T* out) {
    std::unique_lock lock(mu_);
    not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return false;
    *out = std::move(items_.front().first);
    used_ -= items_.front().second;
    items_.pop_front();
    lock.unlock();
    not_full_.notify_all();
    return true;
  }

  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    not_empty_.notify_all();
    not_full_.notify_all();
  }

 private:
  bool Fits(size_t weight) const { return used_ == 0 || used_ + weight <= capacity_; }
  void Enqueue(T item, size_t weight) {
    items_.emplace_back(std::move(item), weight);
    used_ += weight;
  }

  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  // Guarded by mu_.
  std::deque<std::pair<T, size_t>> items_;
  size_t used_ = 0;
  bool closed_ = false;
};

}  // namespace wf::capture
