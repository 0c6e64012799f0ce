/*
 * A bounded queue of event batches between a producer that blocks in Push and a consumer that
 * blocks in Pop, with Close waking both. Delivered batches come back through Recycle, and
 * BatchBuilder refills them in place before pushing.
 */
#include "process/internal/delivery_queue.h"


namespace wf::process::internal {

size_t DeliveryQueue::Cost(const EventBatch& batch) {
  size_t cost = 0;
  // Each event costs its struct size plus its data length, so two events with 10 data bytes each
  // cost 2 * sizeof(ProcessEvent) + 20.
  for (const ProcessEvent& e : batch) cost += sizeof(ProcessEvent) + e.Data.size();
  return cost;
}

void DeliveryQueue::Push(EventBatch batch) {
  if (batch.empty()) return;
  size_t cost = Cost(batch);
  {
    wf::MutexLock lock(mu_);
    while (!(closed_ || bytes_ == 0 || bytes_ + cost <= byte_limit_)) room_.Wait(mu_);
    if (closed_) return;
    batches_.emplace_back(std::move(batch), cost);
    bytes_ += cost;
  }
  available_.NotifyOne();
}

void DeliveryQueue::Close() {
  {
    wf::MutexLock lock(mu_);
    closed_ = true;
  }
  available_.NotifyAll();
  room_.NotifyAll();
}

std::optional<EventBatch> DeliveryQueue::Pop() {
  std::optional<EventBatch> out;
  {
    wf::MutexLock lock(mu_);
    while (!closed_ && batches_.empty()) available_.Wait(mu_);
    // After Close the queued batches are still handed out; nullopt comes only once the queue is
    // empty.
    if (batches_.empty()) return std::nullopt;
    out = std::move(batches_.front().first);
    bytes_ -= batches_.front().second;
    batches_.pop_front();
  }
  room_.NotifyOne();
  return out;
}

void DeliveryQueue::Recycle(EventBatch batch) {
  wf::MutexLock lock(mu_);
  // After Close, or once four spares are kept, the batch is simply destroyed here.
  if (spares_.size() < kMaxSpares && !closed_) spares_.push_back(std::move(batch));
}

EventBatch DeliveryQueue::TakeSpare() {
  wf::MutexLock lock(mu_);
  if (spares_.empty()) return {};
  EventBatch batch = std::move(spares_.back());
  spares_.pop_back();
  return batch;
}

void BatchBuilder::Add(const char* type, std::string_view line) {
  // A new event is appended only when every recycled event has been used.
  if (used_ == batch_.size()) batch_.emplace_back();
  ProcessEvent& e = batch_[used_++];
  e.Type = type;
  e.ProcessID = process_id_;
  e.Data.assign(line);
  e.ExitCode = 0;
  e.Error.reset();
  e.Timestamp = now_;
}

void BatchBuilder::Push() {
  if (used_ == 0) return;
  // This drops the unused recycled tail, so the consumer sees only this round's events.
  batch_.resize(used_);
  queue_.Push(std::move(batch_));
  // The spare may be empty if nothing was recycled.
  batch_ = queue_.TakeSpare();
  used_ = 0;
}

}  // namespace wf::process::internal
