#include "http/internal/worker_pool.h"


#include <algorithm>
#include <chrono>

namespace wf::http::internal {
namespace {
constexpr auto kIdleExit = std::chrono::seconds(30);
}

WorkerPool::WorkerPool(size_t max_threads, size_t max_queued)
    : max_threads_(std::max<size_t>(1, max_threads)), max_queued_(max_queued) {}

WorkerPool::~WorkerPool() { Stop(); }

bool WorkerPool::Submit(std::function<void()> task) {
  wf::MutexLock lock(mu_);
  if (stopping_) {
    lock.Unlock();
    task();
    return true;
  }
  if (idle_ > queue_.size()) {
    queue_.push_back(std::move(task));
    cv_.NotifyOne();
    return true;
  }
  if (live_ < max_threads_) {
    queue_.push_back(std::move(task));
    ++live_;
    threads_.emplace_back([this] { Run(); });
    return true;
  }
  if (queue_.size() >= max_queued_) return false;
  queue_.push_back(std::move(task));
  return true;
}

void WorkerPool::Run() {
  wf::MutexLock lock(mu_);
  while (true) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      const auto idle_until = std::chrono::steady_clock::now() + kIdleExit;
      while (queue_.empty() && !stopping_) {
        if (!cv_.WaitUntil(mu_, idle_until)) break;
      }
      const bool woke = !queue_.empty() || stopping_;
      --idle_;
      if (!woke) break;  // idle too long
      continue;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.Unlock();
    task();
    task = nullptr;  // captured state is released outside the lock
    lock.Lock();
  }
  --live_;
  if (stopping_) return;  // Stop joins every thread
  // Leaving on idleness: hand our own thread object to the next leaver (or
  // Stop) and join the previous leaver, which has already returned or is
  // about to.
  std::optional<std::thread> previous = std::move(exited_);
  auto self = std::find_if(threads_.begin(), threads_.end(), [](const std::thread& t) {
    return t.get_id() == std::this_thread::get_id();
  });
  exited_ = std::move(*self);
  threads_.erase(self);
  lock.Unlock();
  if (previous && previous->joinable()) previous->join();
}

void WorkerPool::Stop() {
  std::vector<std::thread> threads;
  {
    wf::MutexLock lock(mu_);
    stopping_ = true;
    threads.swap(threads_);
    if (exited_ && exited_->joinable()) threads.push_back(std::move(*exited_));
    exited_.reset();
  }
  cv_.NotifyAll();
  for (auto& t : threads) t.join();
}

}  // namespace wf::http::internal
