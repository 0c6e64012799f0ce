/*
 * Spreads frames over worker threads, each with its own flow engine and queue. The reading
 * thread's Push shards frames by flow key into per-worker batches and hands full ones to the
 * queue. Finish hands over what is left, closes the queues and joins the workers. Workers parse
 * their batches, give spent batches back as spares whose buffers Push reuses, and call the sink
 * one at a time.
 */
#include "capture/pipeline.h"

#include <algorithm>

namespace wf::capture {
namespace {

constexpr size_t kMaxSpareBatches = 4;

}  // namespace

Result<std::unique_ptr<Pipeline>> Pipeline::Create(size_t workers, const FlowEngineFactory& make,
                                                   const LiveAddresses& local, Sink sink) {
  std::vector<std::unique_ptr<FlowEngine>> engines;
  // At least one engine is made even when workers is 0. Any engine that fails aborts creation, and
  // the engines already made are destroyed with the vector.
  for (size_t i = 0; i < std::max<size_t>(workers, 1); ++i) {
    Result<std::unique_ptr<FlowEngine>> engine = make();
    if (!engine.ok()) return engine.error();
    engines.push_back(std::move(*engine));
  }
  return std::make_unique<Pipeline>(std::move(engines), local, std::move(sink));
}

Pipeline::Pipeline(std::vector<std::unique_ptr<FlowEngine>> engines, const LiveAddresses& local,
                   Sink sink)
    : local_(local), sink_(std::move(sink)) {
  for (auto& engine : engines) {
    workers_.push_back(std::make_unique<Worker>(kQueueFrames, std::move(engine)));
    workers_.back()->pending.reserve(kBatchFrames);
  }
  for (auto& w : workers_) {
    Worker* worker = w.get();
    worker->thread = std::thread([this, worker] { WorkerLoop(*worker); });
  }
}

Pipeline::~Pipeline() { Finish(); }

size_t Pipeline::ShardOf(const FlowKey& key) const {
  // Frames of one flow always go to the same worker, so each engine sees a whole flow; hash 7 with
  // 3 workers gives shard 1.
  return workers_.size() == 1 ? 0 : key.hash % workers_.size();
}

bool Pipeline::Hand(Worker& worker) {
  if (worker.pending.empty()) return true;
  size_t n = worker.pending.size();
  std::vector<Frame> batch;
  batch.swap(worker.pending);
  // A spare batch whose frames were all handed out is the next pending one.
  if (free_.empty() && free_.capacity() >= kBatchFrames) {
    worker.pending.swap(free_);
  } else {
    worker.pending.reserve(kBatchFrames);
  }
  return worker.queue.Push(std::move(batch), n);
}

bool Pipeline::Push(Frame& frame) {
  if (cancelled_.load(std::memory_order_relaxed)) return false;
  frame.key = frame.packet.has_ip() ? FlowKeyOf(frame.packet) : FlowKey{};
  Worker& worker = *workers_[ShardOf(frame.key)];
  worker.pending.push_back(std::move(frame));
  if (free_.empty()) {
    wf::MutexLock lock(spare_mu_);
    if (!spare_.empty()) {
      free_.swap(spare_.back());
      spare_.pop_back();
    }
  }
  // Moving a spent frame's buffer into the caller's frame keeps its capacity, so the next read
  // need not allocate; without a spare, the caller gets a fresh Frame.
  if (free_.empty()) {
    frame = Frame{};
  } else {
    frame.bytes = std::move(free_.back().bytes);
    free_.pop_back();
  }
  if (worker.pending.size() < kBatchFrames) return true;
  return Hand(worker);
}

void Pipeline::Flush() {
  for (auto& worker : workers_) Hand(*worker);
}

void Pipeline::Cancel() { cancelled_.store(true); }

void Pipeline::Finish() {
  // Only the first call acts, so an explicit Finish followed by the destructor does not join
  // twice.
  if (finished_) return;
  finished_ = true;
  Flush();
  for (auto& worker : workers_) worker->queue.Close();
  for (auto& worker : workers_) worker->thread.join();
}

void Pipeline::WorkerLoop(Worker& worker) {
  std::vector<Frame> batch;
  std::vector<PacketInfo> results;  // reused, so its capacity stays
  uint64_t generation = local_.Generation();
  std::shared_ptr<const LocalAddressSet> local = local_.Current();
  while (worker.queue.Pop(&batch)) {
    // Current is fetched again only when the generation has moved, and each batch is parsed
    // against one set.
    if (uint64_t now = local_.Generation(); now != generation) {
      generation = now;
      local = local_.Current();
    }
    results.clear();
    for (const Frame& frame : batch) {
      results.push_back(ParsePacket(frame.packet, frame.key, *local, *worker.engine));
    }
    {
      // Enough spare frames to refill every queue; beyond that memory goes.
      wf::MutexLock lock(spare_mu_);
      if (spare_.size() < kMaxSpareBatches) spare_.push_back(std::move(batch));
    }
    batch = {};
    wf::MutexLock lock(sink_mu_);
    sink_(results);
  }
}

}  // namespace wf::capture
