/*
 * Gives each packet a flow key that depends on its direction and classifies it on that flow's nDPI
 * state, keeping nDPI's answers so that later packets can skip nDPI. Detect drives the work: it
 * runs Sweep at most once per kSweepPeriod and PackIdle every idle_pass_packets packets, then
 * Lookup finds or creates the entry. The packet is then either answered from a kept final or
 * frozen answer, or handed to Module::Classify, whose verdict KeepAnswer stores. ResolveDetection
 * turns a name and host into the returned label and host, filling gaps from the heuristic rules
 * and from payload parsing. window_ and last_window_ hold raw pointers into flows_; they stay
 * valid because unordered_map nodes never move, and Sweep rebuilds both lists after erasing.
 */
#include "capture/flow_engine.h"

#include <algorithm>
#include <cstring>

#include "capture/heuristics.h"
#include "capture/host_extract.h"

namespace wf::capture {
namespace {

void Canonical(const IpAddress& a, std::array<uint8_t, 16>* out) {
  if (a.size == 4) {
    static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    std::memcpy(out->data(), kMapped, 12);
    std::memcpy(out->data() + 12, a.bytes.data(), 4);
  } else {
    *out = a.bytes;  // 16 bytes, or all zero when absent
  }
}

// memcpy has no alignment requirement. The word comes out in host byte order, which is consistent
// within one process.
uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Folds each word in with the golden-ratio constant and shifts of h, so one word gives different
// results at different positions in the chain.
uint64_t Mix(uint64_t h, uint64_t v) {
  // One multiply-xorshift round per word (a splitmix64 finaliser).
  h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebull;
  return h ^ (h >> 31);
}

uint64_t HashId(const FlowId& id) {
  // Protocol goes in bits 32–39, source port in bits 16–31 and destination port in bits 0–15.
  // Distinct header fields therefore never collide before mixing; TCP (6) from port 443 to 51000
  // gives 0x0601BBC738.
  uint64_t h = Mix(0, (uint64_t{id.protocol} << 32) | (uint64_t{id.src_port} << 16) | id.dst_port);
  h = Mix(h, Load64(id.src.data()));
  h = Mix(h, Load64(id.src.data() + 8));
  h = Mix(h, Load64(id.dst.data()));
  return Mix(h, Load64(id.dst.data() + 8));
}

}  // namespace

FlowId FlowIdOf(const DecodedPacket& p) {
  FlowId id;
  id.protocol = p.ip_protocol;
  Canonical(p.src_ip, &id.src);
  Canonical(p.dst_ip, &id.dst);
  // Other protocols, ICMP for one, keep ports 0, so all their packets with one protocol between
  // two addresses in one direction share a flow.
  if (p.is_tcp() || p.is_udp()) {
    id.src_port = p.src_port;
    id.dst_port = p.dst_port;
  }
  return id;
}

FlowKey FlowKeyOf(const FlowId& id) { return FlowKey{id, HashId(id)}; }

FlowKey FlowKeyOf(const DecodedPacket& p) { return FlowKeyOf(FlowIdOf(p)); }

uint64_t FlowHash(const DecodedPacket& p) { return p.has_ip() ? FlowKeyOf(p).hash : 0; }

Detection ResolveDetection(std::string ndpi_name, std::string ndpi_host,
                           const DecodedPacket& packet) {
  Detection d;
  d.label = std::move(ndpi_name);
  // The heuristic label is used only when nDPI gave no name.
  if (d.label.empty()) d.label = std::string(HeuristicDetect(packet));
  // Without a label the result is empty, and any host nDPI found is dropped too.
  if (d.label.empty()) return {};
  if (!ndpi_host.empty()) {
    d.host = std::move(ndpi_host);
    return d;
  }
  if (packet.is_tcp()) {
    if (d.label == "HTTP") {
      std::string_view text = packet.payload_text();
      std::string_view host = ParseConnectHost(text);
      if (host.empty()) host = ParseHttpHostHeader(text);
      // Drops a trailing port: "example.com:8080" becomes "example.com". A colon at position 0 is
      // left in place.
      size_t colon = host.rfind(':');
      if (colon != std::string_view::npos && colon > 0) host = host.substr(0, colon);
      d.host = std::string(host);
    } else if (d.label == "HTTPS" || d.label == "TLS") {
      d.host = std::string(FindSniInTlsData(packet.payload));
    }
  } else if (packet.is_udp() && packet.has_dns && packet.dns_question_count > 0) {
    // The decoder keeps the first question's name without its trailing dot.
    d.host = std::string(packet.dns_first_name_view());
  }
  return d;
}

int64_t FlowEngine::WallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

FlowEngine::FlowEngine(ndpi::Module module, Clock clock)
    : FlowEngine(std::move(module), Options{}, std::move(clock)) {}

FlowEngine::FlowEngine(ndpi::Module module, Options options, Clock clock)
    : clock_(std::move(clock)), options_(options), module_(std::move(module)) {}

// The comparison is strict, so an age equal to the limit survives. The erased entries may still be
// listed in either window, so both lists are rebuilt from the survivors. Recent entries go to
// window_, and other entries whose state is still live go to last_window_ for the next PackIdle.
size_t FlowEngine::Sweep(int64_t now_ms) {
  size_t removed = std::erase_if(flows_, [now_ms](const auto& item) {
    return now_ms - item.second.last_seen > kFlowIdleLimitMs;
  });
  window_.clear();
  last_window_.clear();
  for (auto& item : flows_) {
    FlowEntry& entry = item.second;
    if (entry.recent) {
      window_.push_back(&entry);
    } else if (entry.flow.ptr() != nullptr) {
      last_window_.push_back(&entry);
    }
  }
  return removed;
}

// Packs the flows of the window before that had no packet since the last pass. It then clears
// `recent` on this window's flows and swaps the lists, so the next pass packs whichever of them
// stay quiet. A flow in last_window_ that got a packet again has `recent` set and is skipped here.
size_t FlowEngine::PackIdle() {
  since_idle_pass_ = 0;
  size_t packed = 0;
  for (FlowEntry* entry : last_window_) {
    // Pack() is false for a state already packed or closed.
    if (!entry->recent && entry->flow.Pack()) ++packed;
  }
  for (FlowEntry* entry : window_) entry->recent = false;
  last_window_.swap(window_);
  window_.clear();
  return packed;
}

// On a miss the nDPI flow is created first, so a failed allocation stores nothing. An entry joins
// window_ only on its first packet since the last pass, so window_ lists each entry at most once.
FlowEntry* FlowEngine::Lookup(const FlowKey& key, int64_t now) {
  auto it = flows_.find(key);
  if (it == flows_.end()) {
    Result<ndpi::Flow> flow = ndpi::NewFlow();
    if (!flow.ok()) return nullptr;
    it = flows_.try_emplace(key).first;
    it->second.flow = std::move(*flow);
  }
  it->second.last_seen = now;
  if (!it->second.recent) {
    it->second.recent = true;
    window_.push_back(&it->second);
  }
  return &it->second;
}

void FlowEngine::KeepAnswer(FlowEntry* entry, const std::string& name, const std::string& host) {
  // names_ interns each name. The pointer into a set node stays valid across rehashing, since
  // nodes never move. The host buffer is reallocated only when its text changes.
  entry->name = name.empty() ? nullptr : &*names_.insert(name).first;
  if (host.empty()) {
    entry->host.reset();
  } else if (entry->host_view() != host) {
    // host.size() + 1 makes room for the NUL that memcpy copies from c_str().
    entry->host = std::make_unique_for_overwrite<char[]>(host.size() + 1);
    std::memcpy(entry->host.get(), host.c_str(), host.size() + 1);
  }
}

FlowEntry* FlowEngine::GetFlow(const FlowId& id) { return Lookup(FlowKeyOf(id), clock_()); }

size_t FlowEngine::OpenNdpiFlows() const {
  return std::count_if(flows_.begin(), flows_.end(), [](const auto& item) {
    return item.second.flow.ptr() != nullptr || item.second.flow.packed();
  });
}

size_t FlowEngine::PackedNdpiFlows() const {
  return std::count_if(flows_.begin(), flows_.end(),
                       [](const auto& item) { return item.second.flow.packed(); });
}

Detection FlowEngine::Detect(const DecodedPacket& packet) {
  if (!packet.has_ip()) return {};
  return Detect(packet, FlowKeyOf(packet));
}

Detection FlowEngine::Detect(const DecodedPacket& packet, const FlowKey& key) {
  if (!packet.has_ip()) return {};
  int64_t now = clock_();
  // The first packet starts the sweep clock, so the first sweep comes one period after it.
  if (last_sweep_ == 0) last_sweep_ = now;
  if (now - last_sweep_ >= kSweepPeriod.count()) {
    Sweep(now);
    last_sweep_ = now;
  }
  // The counter advances only while packing is enabled. Reaching the threshold resets it inside
  // PackIdle.
  if (options_.idle_pass_packets > 0 && ++since_idle_pass_ >= options_.idle_pass_packets) {
    PackIdle();
  }
  FlowEntry* entry = Lookup(key, now);
  if (entry == nullptr) return {};
  // A final flow is answered from its kept name and host without nDPI. ResolveDetection still runs
  // for each packet, so its host fallbacks apply to each one.
  if (entry->final) {
    ++reused_packets_;
    return ResolveDetection(std::string(entry->name_view()), std::string(entry->host_view()),
                            packet);
  }
  // While frozen, each packet uses up one of frozen_left and is tallied in frozen_passed.
  if (entry->frozen_left > 0) {
    --entry->frozen_left;
    ++entry->frozen_passed;
    ++reused_packets_;
    return ResolveDetection(std::string(entry->name_view()), std::string(entry->host_view()),
                            packet);
  }
  if (entry->flow.packed()) {
    // Failing to unpack gives this packet no label. The entry stays packed, and the next packet
    // tries again.
    if (!entry->flow.Unpack()) return {};  // no memory: as for a new flow
    ++unpacked_flows_;
  }
  if (entry->frozen_passed > 0) {
    // Reports the packets answered while frozen to the module before it sees this one, then resets
    // the tally.
    module_.PassFrozen(&entry->flow, entry->frozen_passed);
    entry->frozen_passed = 0;
  }

  std::span<const uint8_t> ip = packet.ip_packet;
  // The length is clamped to fit uint16_t: a 70000-byte span passes length 65535, while the whole
  // span is still handed over.
  auto length = static_cast<uint16_t>(ip.size() > 65535 ? 65535 : ip.size());
  int64_t ts = packet.timestamp_ms();
  // A zero or negative timestamp is passed as 0.
  uint64_t time_ms = ts > 0 ? static_cast<uint64_t>(ts) : 0;
  ++ndpi_packets_;
  ndpi::Module::Verdict v = module_.Classify(&entry->flow, ip, length, time_ms);
  // A kLive verdict keeps nothing, so the next packet goes to nDPI again. later_name is kept for
  // later packets, while this packet gets v.name.
  if (options_.reuse_answers && v.outlook != ndpi::Module::Outlook::kLive) {
    KeepAnswer(entry, v.later_name, v.host);
    if (v.outlook == ndpi::Module::Outlook::kFinal) {
      entry->final = true;
      // Close frees the state. A final entry returns at the check above on every later packet, so
      // it never reaches Unpack or Classify again.
      entry->flow.Close();  // nothing in it can change any more
    } else {
      entry->frozen_left = v.frozen_packets;
    }
  }
  return ResolveDetection(std::move(v.name), std::move(v.host), packet);
}

Result<std::unique_ptr<FlowEngine>> NewFlowEngine() {
  Result<ndpi::Module> module = ndpi::NewModule();
  if (!module.ok()) return Error::Wrap("ndpi init failed", module.error());
  return std::make_unique<FlowEngine>(std::move(*module));
}

}  // namespace wf::capture
