#include "http/internal/worker_pool.h"

#include <algorithm>
#include <chrono>

namespace wf::http::internal {
namespace {
constexpr auto kIdleExit = std::chrono::seconds(30);
}

WorkerPool::WorkerPool(size_t max_threads) : max_threads_(max_threads) {}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Submit(std::function<void()> task) {
  std::vector<std::thread> to_join;
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (stopping_) {
      lock.unlock();
      task();
      return;
    }
    queue_.push_back(std::move(task));
    // Reap threads that left on idleness so the vector does not grow.
    if (!finished_ids_.empty()) {
      for (auto id : finished_ids_) {
        auto it = std::find_if(threads_.begin(), threads_.end(),
                               [id](const std::thread& t) { return t.get_id() == id; });
        if (it != threads_.end()) {
          to_join.push_back(std::move(*it));
          threads_.erase(it);
        }
      }
      finished_ids_.clear();
    }
    if (idle_ < queue_.size() && live_ < max_threads_) {
      ++live_;
      threads_.emplace_back([this] { Run(); });
    } else {
      cv_.notify_one();
    }
  }
  for (auto& t : to_join) t.join();
}

void WorkerPool::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = cv_.wait_for(lock, kIdleExit, [this] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke) break;  // idle too long
      continue;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
  --live_;
  if (!stopping_) finished_ids_.push_back(std::this_thread::get_id());
}

void WorkerPool::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    threads.swap(threads_);
    finished_ids_.clear();
  }
  cv_.notify_all();
  for (auto& t : threads) t.join();
}

}  // namespace wf::http::internal
