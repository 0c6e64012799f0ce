// A growable, bounded pool of threads for handlers that may block.
//
// Submit never waits and never joins a thread, so it is safe on an I/O
// thread: when no thread is idle a new one is started (up to max_threads), so
// one slow handler never delays another; past that, tasks wait in a queue of
// at most max_queued, and Submit refuses the rest. Threads that stay idle for
// a while exit; each is joined by the next thread that exits or by Stop. The
// destructor (or Stop) runs what is queued and joins every thread.
//
// Thread-safe.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "core/mutex.h"

namespace wf::http::internal {

class WorkerPool {
 public:
  explicit WorkerPool(size_t max_threads = 128, size_t max_queued = 1024);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False (and `task` is dropped) when every thread is busy and the queue is
  // full. After Stop, runs `task` inline and returns true.
  [[nodiscard]] bool Submit(std::function<void()> task);
  // Finishes queued tasks and joins all threads. Later Submits run inline.
  void Stop();

 private:
  void Run();

  const size_t max_threads_;
  const size_t max_queued_;
  wf::Mutex mu_;
  wf::CondVar cv_;
  // Guarded by mu_.
  std::deque<std::function<void()>> queue_ WF_GUARDED_BY(mu_);
  size_t idle_ WF_GUARDED_BY(mu_) = 0;
  size_t live_ WF_GUARDED_BY(mu_) = 0;
  bool stopping_ WF_GUARDED_BY(mu_) = false;
  // Every thread started and not yet handed to a joiner.
  std::vector<std::thread> threads_ WF_GUARDED_BY(mu_);
  // The last thread that left on idleness, unjoined.
  std::optional<std::thread> exited_ WF_GUARDED_BY(mu_);
};

}  // namespace wf::http::internal
