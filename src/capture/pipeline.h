// The classification pipeline between a packet source and the counters:
// reader -> one bounded queue per worker -> workers -> sink.
//
// Frames are sharded to workers by flow (protocol, addresses, ports), so all
// packets of one flow are classified by one worker in capture order; nDPI
// then sees each flow's packets in order. Each worker owns its flow engine
// (nDPI module and flow table), so classification takes no lock. Workers
// pick up a new set of local addresses between batches when it changed.
// Frames travel in small batches to keep queue traffic low; every queue is
// bounded (kQueueFrames per worker queue), so a slow classifier makes Push
// wait (back-pressure) instead of growing memory.
//
// A worker hands each classified batch to the sink itself, under the
// pipeline's sink lock. Counting a batch costs a small fraction of
// classifying it, so the workers rarely meet there, while a separate
// counting thread would have to be woken for every batch.
//
// Ending is ordered: Finish() hands over pending batches, closes the worker
// queues and joins the workers (they classify and count everything queued).
//
// Thread safety: Push, Flush and Finish belong to one producer thread;
// Cancel may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "capture/bounded_queue.h"
#include "capture/decoder.h"
#include "capture/flow_engine.h"
#include "capture/local_address.h"
#include "capture/packet_info.h"
#include "core/error.h"
#include "core/mutex.h"

namespace wf::capture {

inline constexpr size_t kQueueFrames = 1024;
inline constexpr size_t kBatchFrames = 256;

// One captured frame: its own copy of the bytes and the decoded view of
// them (the packet's spans point into `bytes`, whose heap buffer stays put
// when the Frame is moved).
struct Frame {
  std::vector<uint8_t> bytes;
  DecodedPacket packet;
  FlowKey key;  // set by Pipeline::Push for packets with IP
};

class Pipeline {
 public:
  // Receives the results of one batch, in the order of that batch. Runs on
  // the worker threads, one call at a time.
  using Sink = std::function<void(std::vector<PacketInfo>& results)>;

  // One worker per engine (at least one engine). `local` must outlive the
  // pipeline.
  Pipeline(std::vector<std::unique_ptr<FlowEngine>> engines, const LiveAddresses& local, Sink sink);
  // `workers` workers (at least one), each on an engine from `make`; the
  // first engine error is returned and no thread is started.
  [[nodiscard]] static Result<std::unique_ptr<Pipeline>> Create(size_t workers,
                                                                const FlowEngineFactory& make,
                                                                const LiveAddresses& local,
                                                                Sink sink);
  ~Pipeline();  // Finish()
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Queues a frame for its flow's worker, waiting while that queue is full.
  // False once the pipeline was cancelled: the frame is dropped. `frame` is
  // left holding a recycled frame whose buffer the caller may fill again
  // (classified frames come back to the producer, so that steady capture
  // allocates no frame memory).
  bool Push(Frame& frame);
  bool Push(Frame&& frame) { return Push(frame); }
  // Hands over partly filled batches (e.g. when the source is idle).
  void Flush();
  // Later Push calls drop their frame. Frames already accepted are still
  // classified and counted: a wait for queue room always ends, as workers
  // drain their queues whatever happens.
  void Cancel();
  // Ordered ending (see above). Idempotent.
  void Finish();

 private:
  struct Worker {
    Worker(size_t capacity, std::unique_ptr<FlowEngine> e)
        : queue(capacity), engine(std::move(e)) {}
    BoundedQueue<std::vector<Frame>> queue;
    std::vector<Frame> pending;  // Producer thread only.
    // The worker thread's own.
    std::unique_ptr<FlowEngine> engine;
    std::thread thread;
  };
  size_t ShardOf(const FlowKey& key) const;
  bool Hand(Worker& worker);
  void WorkerLoop(Worker& worker);

  // Immutable after construction.
  const LiveAddresses& local_;
  const Sink sink_;
  std::vector<std::unique_ptr<Worker>> workers_;

  // Serialises the sink calls of the workers.
  wf::Mutex sink_mu_;

  // Frames the workers are done with, in batches, for the producer to
  // reuse; at most kMaxSpareBatches are kept. Steady classification then
  // allocates neither frame buffers nor batches.
  wf::Mutex spare_mu_;
  std::vector<std::vector<Frame>> spare_ WF_GUARDED_BY(spare_mu_);
  std::vector<Frame> free_;  // Producer thread only.

  std::atomic<bool> cancelled_{false};
  bool finished_ = false;  // Producer thread only.
};

}  // namespace wf::capture
