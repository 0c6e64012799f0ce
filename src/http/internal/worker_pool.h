// A growable, bounded pool of threads for handlers that may block.
//
// Submit never waits and never joins a thread, so it is safe on an I/O
// thread: when no thread is idle a new one is started (up to max_threads), so
// one slow handler never delays another; past that, tasks wait in a queue of
// at most max_queued, and Submit refuses the rest.
//
// The thread idle the shortest takes the next task, so after a burst a
// light load keeps the same few threads busy and the rest stay idle: those
// above base_threads exit once idle for idle_exit. Each is joined by the next
// thread that exits or by Stop. The destructor (or Stop) runs what is queued
// and joins every thread.
//
// Threads are created outside the pool's lock (creating one maps a stack).
//
// When threads leave, the memory the burst used is free but the allocator
// keeps it: a leaving thread calls `on_shrink` (default
// core::ReleaseFreeMemory) outside the lock when it takes the pool back to
// its base, or when no leaver has called it for a second (so a burst whose
// last threads stay busy is released too, and a wave of leavers calls it
// about once).
//
// Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <thread>
#include <vector>

#include "core/memory.h"
#include "core/mutex.h"

namespace wf::http::internal {

class WorkerPool {
 public:
  explicit WorkerPool(size_t max_threads = 128, size_t max_queued = 1024, size_t base_threads = 4,
                      std::chrono::milliseconds idle_exit = std::chrono::seconds(30),
                      std::function<void()> on_shrink = core::ReleaseFreeMemory);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False (and `task` is dropped) when every thread is busy and the queue is
  // full, or when no thread could be started for it. After Stop, runs `task`
  // inline and returns true.
  [[nodiscard]] bool Submit(std::function<void()> task);
  // Finishes queued tasks and joins all threads. Later Submits run inline.
  void Stop();

 private:
  // One thread. Its members are guarded by the pool's mu_ (not annotated:
  // the analysis cannot name the pool's mutex from here).
  struct Worker {
    wf::CondVar wake;            // a task was handed over, or Stop
    std::function<void()> task;  // handed over by Submit while idle
    std::thread thread;          // set by Submit once the thread exists
  };

  void Run(Worker* self);
  // Gives `task` to the thread idle the shortest; false (and `task` left
  // alone) when none is idle.
  bool HandToIdle(std::function<void()>& task) WF_REQUIRES(mu_);
  // Starts a thread for `task`; false (and `task` back in `task`) when it
  // could not be started.
  bool StartWorker(std::function<void()>& task) WF_EXCLUDES(mu_);

  // Immutable after construction.
  const size_t max_threads_;
  const size_t max_queued_;
  const size_t base_threads_;
  const std::chrono::milliseconds idle_exit_;
  const std::function<void()> on_shrink_;

  wf::Mutex mu_;
  wf::CondVar started_;  // Stop waits here for threads being created
  // Guarded by mu_.
  std::deque<std::function<void()>> queue_ WF_GUARDED_BY(mu_);
  // Waiting for a task, the one idle the shortest last.
  std::vector<Worker*> idle_ WF_GUARDED_BY(mu_);
  size_t live_ WF_GUARDED_BY(mu_) = 0;      // threads started or being started
  size_t starting_ WF_GUARDED_BY(mu_) = 0;  // being created outside the lock
  bool stopping_ WF_GUARDED_BY(mu_) = false;
  // Every thread not yet handed to a joiner.
  std::list<std::unique_ptr<Worker>> workers_ WF_GUARDED_BY(mu_);
  // The last thread that left on idleness, unjoined.
  std::unique_ptr<Worker> exited_ WF_GUARDED_BY(mu_);
  // When a leaver last called on_shrink_.
  std::chrono::steady_clock::time_point last_shrink_ WF_GUARDED_BY(mu_);
};

}  // namespace wf::http::internal
