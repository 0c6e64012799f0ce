// Classification of single packets on per-flow nDPI state.
//
// FlowEngine owns a small set of nDPI detection modules (one per worker
// shard, see below) and a concurrent table of live flows keyed by FlowKey
// text. Each direction of a connection is its own flow.
// Detect() feeds a packet to nDPI on its flow, falls back to the heuristic
// rules when nDPI has no name, and finds the host the packet belongs to.
// A janitor thread (owned by the engine, joined by StopJanitor or the
// destructor) drops flows idle for more than ten minutes.
//
// The process uses one engine, created on the first classified packet by
// InitNDPI() and kept until exit; tests build their own.
//
// Detection modules: nDPI keeps the packet being processed inside its module,
// so each module is used under its own lock. A flow is always processed by
// the module FlowHash() picks for it, so with as many modules as capture
// workers, and workers sharded by the same hash, each worker has a module of
// its own and the locks are never contended (nDPI's own multi-threaded
// reader likewise gives each thread its own module). A single module would
// make the workers queue for one lock (measured: a third of the CPU went to
// the contended lock).
//
// Thread safety: every method may be called from any thread. Lock order:
// a table shard's lock is never held while taking a module lock or the
// reverse.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "capture/decoder.h"
#include "ndpi/binding.h"

namespace wf::capture {

// Flows idle for longer than this are removed by a sweep.
inline constexpr int64_t kFlowIdleLimitMs = 600'000;
// How often the janitor sweeps.
inline constexpr std::chrono::seconds kJanitorPeriod{60};

// "proto|src|sport|dst|dport" with addresses in their text form, e.g.
// "6|192.168.1.5|51000|203.0.113.7|443". Not normalised by direction.
std::string FlowKey(uint8_t protocol, const IpAddress& src, const IpAddress& dst, uint16_t src_port,
                    uint16_t dst_port);

// A hash of what makes a packet's flow key (protocol, addresses, ports);
// 0 for packets without IP. Packets of one flow always hash alike.
uint64_t FlowHash(const DecodedPacket& packet);

// One live flow. Shared by its table entry and by every worker that fetched
// it, so removal from the table never frees state a worker still uses.
struct FlowEntry {
  explicit FlowEntry(ndpi::Flow f, int64_t now_ms) : flow(std::move(f)), last_seen(now_ms) {}
  // nDPI state; only touched under the lock of the flow's module.
  ndpi::Flow flow;
  // Wall-clock milliseconds of the last lookup.
  std::atomic<int64_t> last_seen;
};

struct Detection {
  std::string label;  // nDPI's name or a heuristic label; empty: no label
  std::string host;   // may be empty
  bool ok() const { return !label.empty(); }
};

// What a packet's classification gives once nDPI has answered for its flow
// with `ndpi_name` and `ndpi_host` (both possibly empty): the label is nDPI's
// name, else the heuristic label; without a label there is no result. The
// host is nDPI's, else for TCP labelled exactly "HTTP" the request line's
// target or the Host header (port dropped), for TCP labelled exactly "TLS" or
// "HTTPS" the ClientHello's server name, for UDP with a DNS question its
// name.
Detection ResolveDetection(std::string ndpi_name, std::string ndpi_host,
                           const DecodedPacket& packet);

class FlowEngine {
 public:
  // Wall-clock milliseconds since the Unix epoch.
  using Clock = std::function<int64_t()>;
  static int64_t WallClockMs();

  // `modules` must hold at least one module.
  explicit FlowEngine(std::vector<ndpi::Module> modules, Clock clock = WallClockMs);
  explicit FlowEngine(ndpi::Module module, Clock clock = WallClockMs);
  ~FlowEngine();
  FlowEngine(const FlowEngine&) = delete;
  FlowEngine& operator=(const FlowEngine&) = delete;

  // Starts the janitor thread: Sweep(clock()) every `period`, the first one
  // `period` after the call. No-op when it already runs.
  void StartJanitor(std::chrono::milliseconds period = kJanitorPeriod);
  // Stops and joins the janitor; no-op when it does not run.
  void StopJanitor();

  // Removes every flow idle for more than kFlowIdleLimitMs at `now_ms` (age
  // 600,000 ms stays, 600,001 ms goes). Returns how many were removed.
  size_t Sweep(int64_t now_ms);

  // The flow for `key`, created on first use; its last_seen is set to now.
  // nullptr when a new flow cannot be allocated (nothing is stored then).
  std::shared_ptr<FlowEntry> GetFlow(std::string_view key);

  // Classifies one decoded packet. No label for packets without an IP layer.
  Detection Detect(const DecodedPacket& packet);

  size_t FlowCount() const;

 private:
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Shard {
    mutable std::mutex mu;
    // Guarded by mu.
    std::unordered_map<std::string, std::shared_ptr<FlowEntry>, KeyHash, std::equal_to<>> flows;
  };
  static constexpr size_t kShards = 64;
  Shard& ShardFor(std::string_view key);
  void JanitorLoop(std::chrono::milliseconds period);

  // Immutable after construction.
  const Clock clock_;
  std::vector<Shard> shards_;

  // One detection module and the lock that serialises every use of it and of
  // its flows' state (a flow's server name must not be read while a packet
  // of it is processed).
  struct Detector {
    std::mutex mu;
    ndpi::Module module;  // Guarded by mu.
  };
  std::vector<std::unique_ptr<Detector>> detectors_;  // The vector is immutable.

  std::mutex janitor_mu_;
  std::condition_variable janitor_cv_;
  bool janitor_stop_ = false;  // Guarded by janitor_mu_.
  std::thread janitor_;        // Started and joined under janitor_control_mu_.
  std::mutex janitor_control_mu_;
};

// The process's engine, with one module per available processor, created
// (with its janitor) on the first call; later
// and concurrent calls return the same one. When the detection module cannot
// be created the process ends with "ndpi init failed: <error>" and status 1:
// nothing can be classified without it.
FlowEngine& InitNDPI();

// Detect() on the process's engine.
Detection DetectProtoWithNDPI(const DecodedPacket& packet);

}  // namespace wf::capture
