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
#include <string>
#include <string_view>
#include <utility>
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

// The reader's side of the hand-off: the lines of one read round become one
// batch, built in recycled events whose buffers are overwritten. Used by one
// reader thread.
class BatchBuilder {
 public:
  BatchBuilder(DeliveryQueue& queue, std::string process_id)
      : queue_(queue), process_id_(std::move(process_id)) {}

  // The time stamped on the lines added from now on.
  void Stamp(core::SystemTime now) { now_ = now; }
  // An output line of `type` (kEventData or kEventError).
  void Add(const char* type, std::string_view line);
  // Queues the lines added since the last Push, if any (waits for room).
  void Push();

 private:
  DeliveryQueue& queue_;
  const std::string process_id_;
  core::SystemTime now_;
  // Events [0, used_) of batch_ are this round's; the rest are recycled.
  EventBatch batch_;
  size_t used_ = 0;
};

}  // namespace wf::process::internal
