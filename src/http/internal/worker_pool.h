// A growable pool of threads for handlers that may block.
//
// Submit never waits: when no thread is idle a new one is started (up to
// max_threads), so one slow handler never delays another. Threads that stay
// idle for a while exit. The destructor (or Stop) runs what is queued and joins
// every thread.
//
// Thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace wf::http::internal {

class WorkerPool {
 public:
  explicit WorkerPool(size_t max_threads = 512);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(std::function<void()> task);
  // Finishes queued tasks and joins all threads. Later Submits run inline.
  void Stop();

 private:
  void Run();

  const size_t max_threads_;
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_.
  std::deque<std::function<void()>> queue_;
  size_t idle_ = 0;
  size_t live_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;           // every thread ever started and not yet joined
  std::vector<std::thread::id> finished_ids_;  // threads that exited on idleness
};

}  // namespace wf::http::internal
