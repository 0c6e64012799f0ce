#include "capture/pipeline.h"

#include <sched.h>

#include "capture/flow_engine.h"

namespace wf::capture {

size_t AvailableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<size_t>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

Pipeline::Pipeline(size_t workers, const LocalAddressSet& local, Sink sink)
    : local_(local), sink_(std::move(sink)), results_(kQueueFrames) {
  if (workers == 0) workers = 1;
  for (size_t i = 0; i < workers; ++i) {
    workers_.push_back(std::make_unique<Worker>(kQueueFrames));
    workers_.back()->pending.reserve(kBatchFrames);
  }
  for (auto& w : workers_) {
    Worker* worker = w.get();
    worker->thread = std::thread([this, worker] { WorkerLoop(*worker); });
  }
  aggregator_ = std::thread([this] { AggregatorLoop(); });
}

Pipeline::~Pipeline() { Finish(); }

size_t Pipeline::ShardOf(const DecodedPacket& p) const {
  // The same hash picks the flow's detection module, so each worker keeps to
  // its own module (see FlowEngine).
  return workers_.size() == 1 ? 0 : FlowHash(p) % workers_.size();
}

bool Pipeline::Hand(Worker& worker) {
  if (worker.pending.empty()) return true;
  size_t n = worker.pending.size();
  std::vector<Frame> batch;
  batch.reserve(kBatchFrames);
  batch.swap(worker.pending);
  return worker.queue.Push(std::move(batch), n);
}

bool Pipeline::Push(Frame frame) {
  if (cancelled_.load(std::memory_order_relaxed)) return false;
  Worker& worker = *workers_[ShardOf(frame.packet)];
  worker.pending.push_back(std::move(frame));
  if (worker.pending.size() < kBatchFrames) return true;
  return Hand(worker);
}

void Pipeline::Flush() {
  for (auto& worker : workers_) Hand(*worker);
}

void Pipeline::Cancel() { cancelled_.store(true); }

void Pipeline::Finish() {
  if (finished_) return;
  finished_ = true;
  Flush();
  for (auto& worker : workers_) worker->queue.Close();
  for (auto& worker : workers_) worker->thread.join();
  results_.Close();
  aggregator_.join();
}

void Pipeline::WorkerLoop(Worker& worker) {
  std::vector<Frame> batch;
  while (worker.queue.Pop(&batch)) {
    std::vector<PacketInfo> results;
    results.reserve(batch.size());
    for (const Frame& frame : batch) results.push_back(ParsePacket(frame.packet, local_));
    size_t n = results.size();
    batch.clear();
    // The aggregator always drains, so this wait ends.
    results_.Push(std::move(results), n);
  }
}

void Pipeline::AggregatorLoop() {
  std::vector<PacketInfo> results;
  while (results_.Pop(&results)) sink_(results);
}

}  // namespace wf::capture
