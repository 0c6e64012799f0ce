// The bounded hand-off between a child's reader and its delivery thread.
//
// Events travel in batches (the lines of one read). Push waits while more
// than the byte limit is queued, so a slow handler slows the child (which
// then waits on its full pipe) instead of growing memory. A single batch is
// always accepted into an empty queue.
//
// Thread-safe; typically one producer and one consumer.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

#include "core/mutex.h"
#include "process/manager.h"

namespace wf::process::internal {

using EventBatch = std::vector<ProcessEvent>;

class DeliveryQueue {
 public:
  explicit DeliveryQueue(size_t byte_limit) : byte_limit_(byte_limit) {}

  // Queues a batch, waiting for room. After Close the batch is dropped.
  void Push(EventBatch batch);
  // Producer side is done; Pop returns nullopt once the queue is empty.
  void Close();
  // Blocks for the next batch; nullopt after Close when drained.
  std::optional<EventBatch> Pop();

  // Delivered batches come back to the reader, so the events' buffers are
  // reused instead of being allocated on one thread and freed on another.
  void Recycle(EventBatch batch);
  // A recycled batch (its events to be overwritten), or an empty one.
  EventBatch TakeSpare();

 private:
  static size_t Cost(const EventBatch& batch);
  static constexpr size_t kMaxSpares = 4;

  const size_t byte_limit_;
  wf::Mutex mu_;
  wf::CondVar room_;       // signalled when bytes_ shrinks
  wf::CondVar available_;  // signalled on Push and Close
  // Guarded by mu_.
  std::deque<std::pair<EventBatch, size_t>> batches_ WF_GUARDED_BY(mu_);
  size_t bytes_ WF_GUARDED_BY(mu_) = 0;
  bool closed_ WF_GUARDED_BY(mu_) = false;
  std::vector<EventBatch> spares_ WF_GUARDED_BY(mu_);  // at most kMaxSpares
};

}  // namespace wf::process::internal
