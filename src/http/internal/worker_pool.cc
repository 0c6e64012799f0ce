#include "http/internal/worker_pool.h"

#include <algorithm>
#include <system_error>

namespace wf::http::internal {

WorkerPool::WorkerPool(size_t max_threads, size_t max_queued, size_t base_threads,
                       std::chrono::milliseconds idle_exit, std::function<void()> on_shrink)
    : max_threads_(std::max<size_t>(1, max_threads)),
      max_queued_(max_queued),
      base_threads_(base_threads),
      idle_exit_(idle_exit),
      on_shrink_(std::move(on_shrink)) {}

WorkerPool::~WorkerPool() { Stop(); }

bool WorkerPool::Submit(std::function<void()> task) {
  {
    wf::MutexLock lock(mu_);
    if (stopping_) {
      lock.Unlock();
      task();
      return true;
    }
    if (HandToIdle(task)) return true;
    if (live_ >= max_threads_) {
      if (queue_.size() >= max_queued_) return false;
      queue_.push_back(std::move(task));
      return true;
    }
    ++live_;
    ++starting_;
  }
  if (StartWorker(task)) return true;
  // No thread for it: a running thread takes it later, if there is one.
  wf::MutexLock lock(mu_);
  if (stopping_) {
    lock.Unlock();
    task();
    return true;
  }
  if (HandToIdle(task)) return true;
  if (live_ == starting_ || queue_.size() >= max_queued_) return false;
  queue_.push_back(std::move(task));
  return true;
}

bool WorkerPool::HandToIdle(std::function<void()>& task) {
  if (idle_.empty()) return false;
  // The thread idle the shortest: the others stay idle and can leave.
  Worker* w = idle_.back();
  idle_.pop_back();
  w->task = std::move(task);
  w->wake.NotifyOne();
  return true;
}

bool WorkerPool::StartWorker(std::function<void()>& task) {
  auto owned = std::make_unique<Worker>();
  Worker* w = owned.get();
  // Seen by the new thread through its creation; nobody else knows `w` yet.
  w->task = std::move(task);
  std::thread thread;
  try {
    thread = std::thread([this, w] { Run(w); });
  } catch (const std::system_error&) {
  }
  const bool started = thread.joinable();
  wf::MutexLock lock(mu_);
  if (started) {
    w->thread = std::move(thread);
    workers_.push_back(std::move(owned));
  } else {
    --live_;
    task = std::move(w->task);
  }
  if (--starting_ == 0) started_.NotifyAll();
  return started;
}

void WorkerPool::Run(Worker* self) {
  std::function<void()> task;
  wf::MutexLock lock(mu_);
  while (true) {
    if (self->task) {
      task = std::move(self->task);
      self->task = nullptr;
    } else if (!queue_.empty()) {
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    if (task) {
      lock.Unlock();
      task();
      task = nullptr;  // captured state is released outside the lock
      lock.Lock();
      continue;
    }
    if (stopping_) break;
    idle_.push_back(self);
    bool leave = false;
    auto idle_until = std::chrono::steady_clock::now() + idle_exit_;
    while (!self->task && !stopping_) {
      if (self->wake.WaitUntil(mu_, idle_until)) continue;  // woken, maybe spuriously
      // The wait can time out just as Submit hands this thread a task (and
      // takes it out of idle_): the task is ours to run, not to drop.
      if (self->task || stopping_) break;
      // Idle for the whole period. A thread leaves only once Submit has
      // handed it its std::thread, so that the next leaver can join it.
      if (live_ > base_threads_ && self->thread.joinable()) {
        idle_.erase(std::find(idle_.begin(), idle_.end(), self));
        leave = true;
        break;
      }
      idle_until = std::chrono::steady_clock::now() + idle_exit_;
    }
    if (leave) break;
  }
  --live_;
  if (stopping_) return;  // Stop joins every thread
  // Leaving on idleness: hand our own record to the next leaver (or Stop)
  // and join the previous leaver, which has already returned or is about to.
  std::unique_ptr<Worker> previous = std::move(exited_);
  auto it = std::find_if(workers_.begin(), workers_.end(),
                         [self](const std::unique_ptr<Worker>& w) { return w.get() == self; });
  exited_ = std::move(*it);
  workers_.erase(it);
  bool shrink = false;
  if (on_shrink_) {
    const auto now = std::chrono::steady_clock::now();
    if (live_ <= base_threads_ || now - last_shrink_ >= std::chrono::seconds(1)) {
      last_shrink_ = now;
      shrink = true;
    }
  }
  lock.Unlock();
  if (previous) previous->thread.join();
  // The pool outlives this call: Stop joins this thread.
  if (shrink) on_shrink_();
}

void WorkerPool::Stop() {
  std::list<std::unique_ptr<Worker>> workers;
  std::unique_ptr<Worker> exited;
  {
    wf::MutexLock lock(mu_);
    stopping_ = true;
    for (Worker* w : idle_) w->wake.NotifyOne();
    idle_.clear();
    // A thread being created is registered before its creator lets go.
    while (starting_ > 0) started_.Wait(mu_);
    workers.swap(workers_);
    exited = std::move(exited_);
  }
  for (auto& w : workers) w->thread.join();
  if (exited) exited->thread.join();
}

}  // namespace wf::http::internal
