// Classification of single packets on per-flow nDPI state.
//
// A FlowEngine owns one nDPI detection module and the table of live flows
// classified with it. Each capture worker owns an engine of its own, and a
// flow always goes to the same worker, so neither the module nor the table
// is ever shared: there is no lock on the packet path. Each direction of a
// connection is its own flow.
//
// Detect() feeds a packet to nDPI on its flow, falls back to the heuristic
// rules when nDPI has no name, and finds the host the packet belongs to.
// nDPI stops looking at a flow's packets at some point: when it is done with
// the flow for good (final), or while its per-flow dissection budget is
// spent (frozen, until its packet counter wraps). From then on the engine
// answers the flow's packets from nDPI's name and host itself, without the
// call, and frees the flow's nDPI state once the answer is final: labels and
// hosts stay exactly what nDPI would have given, at no cost.
// Flows idle for more than ten minutes are dropped by a sweep that Detect
// runs itself at most once a minute.
//
// Thread safety: none; an engine belongs to one thread at a time.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "capture/decoder.h"
#include "core/error.h"
#include "ndpi/binding.h"

namespace wf::capture {

// Flows idle for longer than this are removed by a sweep.
inline constexpr int64_t kFlowIdleLimitMs = 600'000;
// How often Detect sweeps.
inline constexpr std::chrono::milliseconds kSweepPeriod{60'000};

// What tells one flow from another: protocol, addresses and ports, in the
// direction of the packet. IPv4 addresses are held in their IPv4-mapped IPv6
// form, so an IPv6 packet carrying mapped addresses belongs to the IPv4 flow.
struct FlowId {
  uint8_t protocol = 0;
  uint16_t src_port = 0;
  uint16_t dst_port = 0;
  std::array<uint8_t, 16> src{};
  std::array<uint8_t, 16> dst{};
  bool operator==(const FlowId&) const = default;
};

// The flow of a packet with an IP layer; ports are 0 unless TCP or UDP.
FlowId FlowIdOf(const DecodedPacket& packet);

// A FlowId with its hash, worked out once per packet: the pipeline picks a
// flow's worker with the hash, and the worker's flow table reuses it.
struct FlowKey {
  FlowId id;
  uint64_t hash = 0;
  bool operator==(const FlowKey& other) const { return hash == other.hash && id == other.id; }
};
FlowKey FlowKeyOf(const DecodedPacket& packet);
FlowKey FlowKeyOf(const FlowId& id);

// A hash of the packet's FlowId (0 for packets without IP). Packets of one
// flow always hash alike.
uint64_t FlowHash(const DecodedPacket& packet);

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

// One live flow.
struct FlowEntry {
  ndpi::Flow flow;        // nDPI state; closed once nDPI's answer is final
  int64_t last_seen = 0;  // wall-clock milliseconds of the last packet
  bool final = false;     // nDPI's answer below holds for every later packet
  // Packets still answered from below without nDPI while its answer is
  // frozen, and how many were answered so: nDPI is told before the next
  // packet it sees.
  uint32_t frozen_left = 0;
  uint32_t frozen_passed = 0;
  std::string name;  // nDPI's name for later packets (final or frozen)
  std::string host;  // nDPI's host for later packets (final or frozen)
};

class FlowEngine {
 public:
  // Wall-clock milliseconds since the Unix epoch.
  using Clock = std::function<int64_t()>;
  static int64_t WallClockMs();

  struct Options {
    // Answer the packets nDPI would not look at from what it said last. Off
    // only to compare against asking nDPI for every packet.
    bool reuse_answers = true;
  };

  explicit FlowEngine(ndpi::Module module, Clock clock = WallClockMs);
  FlowEngine(ndpi::Module module, Options options, Clock clock = WallClockMs);
  FlowEngine(const FlowEngine&) = delete;
  FlowEngine& operator=(const FlowEngine&) = delete;

  // Classifies one decoded packet. No label for packets without an IP layer
  // or when a new flow cannot be allocated. `key` must be FlowKeyOf(packet).
  Detection Detect(const DecodedPacket& packet);
  Detection Detect(const DecodedPacket& packet, const FlowKey& key);

  // Removes every flow idle for more than kFlowIdleLimitMs at `now_ms` (age
  // 600,000 ms stays, 600,001 ms goes). Returns how many were removed.
  size_t Sweep(int64_t now_ms);

  // The flow for `id`, created on first use; its last_seen is set to now.
  // nullptr when a new flow cannot be allocated (nothing is stored then).
  // Valid until a sweep removes the flow.
  FlowEntry* GetFlow(const FlowId& id);

  size_t FlowCount() const { return flows_.size(); }
  // Flows that still hold nDPI state.
  size_t OpenNdpiFlows() const;
  // Packets handed to nDPI, and packets answered without it.
  uint64_t ndpi_packets() const { return ndpi_packets_; }
  uint64_t reused_packets() const { return reused_packets_; }

 private:
  struct KeyHash {
    size_t operator()(const FlowKey& key) const { return key.hash; }
  };
  FlowEntry* Lookup(const FlowKey& key, int64_t now);

  const Clock clock_;
  const Options options_;
  ndpi::Module module_;
  std::unordered_map<FlowKey, FlowEntry, KeyHash> flows_;
  int64_t last_sweep_ = 0;  // 0: no packet yet
  uint64_t ndpi_packets_ = 0;
  uint64_t reused_packets_ = 0;
};

// A new engine on its own detection module with every protocol enabled.
// Errors: "ndpi init failed: <nDPI's error>".
[[nodiscard]] Result<std::unique_ptr<FlowEngine>> NewFlowEngine();

// Makes the engines of a pipeline, one per worker.
using FlowEngineFactory = std::function<Result<std::unique_ptr<FlowEngine>>()>;

}  // namespace wf::capture
