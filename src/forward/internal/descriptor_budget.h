// The descriptors all relays together may hold (see forward/limits.h): a
// relay takes two for its sockets when it is admitted and two more for each
// pipe, and gives them back as it closes them.
//
// Thread-safe: lock-free.
#pragma once

#include <atomic>
#include <cstdint>

namespace wf::forward::internal {

constexpr int64_t kRelaySocketDescriptors = 2;
constexpr int64_t kPipeDescriptors = 2;

class DescriptorBudget {
 public:
  explicit DescriptorBudget(int64_t size) : free_(size) {}
  DescriptorBudget(const DescriptorBudget&) = delete;
  DescriptorBudget& operator=(const DescriptorBudget&) = delete;

  // Takes `n` descriptors if that many are free; false takes none.
  [[nodiscard]] bool TryTake(int64_t n) {
    int64_t free = free_.load(std::memory_order_relaxed);
    do {
      if (free < n) return false;
    } while (!free_.compare_exchange_weak(free, free - n, std::memory_order_relaxed));
    return true;
  }
  void Give(int64_t n) { free_.fetch_add(n, std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> free_;
};

}  // namespace wf::forward::internal
