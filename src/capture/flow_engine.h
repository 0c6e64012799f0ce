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
// Many flows end, or pause, long before they are swept, holding nDPI state
// that is mostly zero bytes: every so many packets an idle pass packs the
// state of each flow that got no packet since the pass before into a
// fraction of its size (ndpi::Flow::Pack), and the flow's next packet
// unpacks it, byte for byte. The pass visits only the flows that had a
// packet in the last two windows between passes (any other flow was packed
// before, or is final), so it costs at most two flow visits per packet.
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
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "capture/decoder.h"
#include "core/error.h"
#include "ndpi/binding.h"

namespace wf::capture {

// Flows idle for longer than this are removed by a sweep.
inline constexpr int64_t kFlowIdleLimitMs = 600'000;
// How often Detect sweeps.
inline constexpr std::chrono::milliseconds kSweepPeriod{60'000};
// The fewest packets between two idle passes (see FlowEngine).
inline constexpr uint64_t kIdlePassPackets = 16'384;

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

// One live flow, sized to what most flows hold: nDPI's state, and once
// nDPI's answer is final or frozen a name shared by every flow of the engine
// and a host of its own length.
struct FlowEntry {
  // nDPI state; packed while the flow is idle, closed once nDPI's answer is
  // final.
  ndpi::Flow flow;
  int64_t last_seen = 0;  // wall-clock milliseconds of the last packet
  // nDPI's name for later packets (final or frozen), owned by the engine;
  // nullptr before either.
  const std::string* name = nullptr;
  // nDPI's host for later packets (final or frozen), NUL-terminated;
  // nullptr when empty.
  std::unique_ptr<char[]> host;
  // Packets still answered from the above without nDPI while its answer is
  // frozen, and how many were answered so: nDPI is told before the next
  // packet it sees.
  uint32_t frozen_left = 0;
  uint32_t frozen_passed = 0;
  bool final = false;   // nDPI's answer above holds for every later packet
  bool recent = false;  // a packet arrived since the last idle pass

  std::string_view name_view() const { return name == nullptr ? std::string_view() : *name; }
  std::string_view host_view() const {
    return host == nullptr ? std::string_view() : std::string_view(host.get());
  }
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
    // Pack the nDPI state of idle flows; the idle pass runs every this many
    // packets. 0: never.
    uint64_t idle_pass_packets = kIdlePassPackets;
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

  // Packs the nDPI state of every flow that got no packet since the last
  // pass (Detect runs it by itself). Returns how many were packed.
  size_t PackIdle();

  size_t FlowCount() const { return flows_.size(); }
  // Flows that still hold nDPI state, packed or not, and those packed.
  size_t OpenNdpiFlows() const;
  size_t PackedNdpiFlows() const;
  // Packets handed to nDPI, and packets answered without it.
  uint64_t ndpi_packets() const { return ndpi_packets_; }
  uint64_t reused_packets() const { return reused_packets_; }
  // Packed states made live again for a packet.
  uint64_t unpacked_flows() const { return unpacked_flows_; }

 private:
  // noexcept, so the table does not keep a second copy of the hash in each
  // node: the key carries it.
  struct KeyHash {
    size_t operator()(const FlowKey& key) const noexcept { return key.hash; }
  };
  FlowEntry* Lookup(const FlowKey& key, int64_t now);
  // Keeps nDPI's answer for the flow's later packets.
  void KeepAnswer(FlowEntry* entry, const std::string& name, const std::string& host);

  const Clock clock_;
  const Options options_;
  ndpi::Module module_;
  std::unordered_map<FlowKey, FlowEntry, KeyHash> flows_;
  // Every name nDPI gave a flow of this engine; nodes stay put, so entries
  // point at them. A few dozen at most.
  std::unordered_set<std::string> names_;
  int64_t last_sweep_ = 0;  // 0: no packet yet
  uint64_t since_idle_pass_ = 0;  // packets
  // Flows with a packet since the last idle pass (`recent`), and those with
  // one in the window before: every flow whose state is live is in one of
  // them. Rebuilt by a sweep, which removes entries.
  std::vector<FlowEntry*> window_;
  std::vector<FlowEntry*> last_window_;
  uint64_t ndpi_packets_ = 0;
  uint64_t reused_packets_ = 0;
  uint64_t unpacked_flows_ = 0;
};

// A new engine on its own detection module with every protocol enabled.
// Errors: "ndpi init failed: <nDPI's error>".
[[nodiscard]] Result<std::unique_ptr<FlowEngine>> NewFlowEngine();

// Makes the engines of a pipeline, one per worker.
using FlowEngineFactory = std::function<Result<std::unique_ptr<FlowEngine>>()>;

}  // namespace wf::capture
