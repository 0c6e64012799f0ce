#include "capture/flow_engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "capture/heuristics.h"
#include "capture/host_extract.h"
#include "capture/pipeline.h"
#include "core/log.h"

namespace wf::capture {

std::string FlowKey(uint8_t protocol, const IpAddress& src, const IpAddress& dst, uint16_t src_port,
                    uint16_t dst_port) {
  AddressTextBuffer src_text = FormatAddress(src.view());
  AddressTextBuffer dst_text = FormatAddress(dst.view());
  return fmt::format("{}|{}|{}|{}|{}", protocol, src_text.view(), src_port, dst_text.view(),
                     dst_port);
}

Detection ResolveDetection(std::string ndpi_name, std::string ndpi_host,
                           const DecodedPacket& packet) {
  Detection d;
  d.label = std::move(ndpi_name);
  if (d.label.empty()) d.label = std::string(HeuristicDetect(packet));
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

uint64_t FlowHash(const DecodedPacket& p) {
  if (!p.has_ip()) return 0;
  // FNV-1a over the flow key's parts; any stable mix will do.
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint8_t b) {
    h ^= b;
    h *= 1099511628211ull;
  };
  // Addresses as the key's text sees them: an IPv4-mapped IPv6 address is
  // the IPv4 address, so packets under one key always hash alike (and so
  // always meet the same module).
  auto address = [&mix](const IpAddress& a) {
    std::span<const uint8_t> bytes = a.view();
    static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (bytes.size() == 16 && std::equal(kMapped, kMapped + 12, bytes.begin())) {
      bytes = bytes.subspan(12);
    }
    for (uint8_t b : bytes) mix(b);
  };
  mix(p.ip_protocol);
  address(p.src_ip);
  address(p.dst_ip);
  if (p.is_tcp() || p.is_udp()) {
    mix(p.src_port >> 8), mix(p.src_port & 0xff);
    mix(p.dst_port >> 8), mix(p.dst_port & 0xff);
  }
  return h;
}

FlowEngine::FlowEngine(std::vector<ndpi::Module> modules, Clock clock)
    : clock_(std::move(clock)), shards_(kShards) {
  for (ndpi::Module& m : modules) {
    detectors_.push_back(std::make_unique<Detector>());
    detectors_.back()->module = std::move(m);
  }
  assert(!detectors_.empty());
}

FlowEngine::FlowEngine(ndpi::Module module, Clock clock)
    : FlowEngine(
          [&module] {
            std::vector<ndpi::Module> v;
            v.push_back(std::move(module));
            return v;
          }(),
          std::move(clock)) {}

FlowEngine::~FlowEngine() { StopJanitor(); }

void FlowEngine::StartJanitor(std::chrono::milliseconds period) {
  std::lock_guard control(janitor_control_mu_);
  if (janitor_.joinable()) return;
  {
    std::lock_guard lock(janitor_mu_);
    janitor_stop_ = false;
  }
  janitor_ = std::thread([this, period] { JanitorLoop(period); });
}

void FlowEngine::StopJanitor() {
  std::lock_guard control(janitor_control_mu_);
  if (!janitor_.joinable()) return;
  {
    std::lock_guard lock(janitor_mu_);
    janitor_stop_ = true;
  }
  janitor_cv_.notify_all();
  janitor_.join();
}

void FlowEngine::JanitorLoop(std::chrono::milliseconds period) {
  std::unique_lock lock(janitor_mu_);
  while (true) {
    if (janitor_cv_.wait_for(lock, period, [this] { return janitor_stop_; })) return;
    lock.unlock();
    Sweep(clock_());
    lock.lock();
  }
}

FlowEngine::Shard& FlowEngine::ShardFor(std::string_view key) {
  return shards_[std::hash<std::string_view>{}(key) % kShards];
}

size_t FlowEngine::Sweep(int64_t now_ms) {
  size_t removed = 0;
  for (Shard& shard : shards_) {
    // Entries are moved out under the shard lock and released after it:
    // releasing may free nDPI state, which needs no table lock held.
    std::vector<std::shared_ptr<FlowEntry>> dropped;
    {
      std::lock_guard lock(shard.mu);
      for (auto it = shard.flows.begin(); it != shard.flows.end();) {
        const std::shared_ptr<FlowEntry>& entry = it->second;
        bool keep = entry != nullptr && entry->flow.ptr() != nullptr &&
                    now_ms - entry->last_seen.load(std::memory_order_relaxed) <= kFlowIdleLimitMs;
        if (keep) {
          ++it;
        } else {
          dropped.push_back(std::move(it->second));
          it = shard.flows.erase(it);
        }
      }
    }
    removed += dropped.size();
    // A worker still holding one of these keeps it alive until its packet is
    // done; nDPI frees the flow with the last reference. Freeing touches only
    // the flow's own memory, so it needs no engine lock.
  }
  return removed;
}

std::shared_ptr<FlowEntry> FlowEngine::GetFlow(std::string_view key) {
  int64_t now = clock_();
  Shard& shard = ShardFor(key);
  std::lock_guard lock(shard.mu);
  // Lookup and creation happen under one shard lock, so two workers can never
  // both create a flow for one key and displace each other's state.
  auto it = shard.flows.find(key);
  if (it != shard.flows.end()) {
    it->second->last_seen.store(now, std::memory_order_relaxed);
    return it->second;
  }
  Result<ndpi::Flow> flow = ndpi::NewFlow();
  if (!flow.ok()) return nullptr;
  auto entry = std::make_shared<FlowEntry>(std::move(*flow), now);
  shard.flows.emplace(std::string(key), entry);
  return entry;
}

size_t FlowEngine::FlowCount() const {
  size_t n = 0;
  for (const Shard& shard : shards_) {
    std::lock_guard lock(shard.mu);
    n += shard.flows.size();
  }
  return n;
}

Detection FlowEngine::Detect(const DecodedPacket& packet) {
  if (!packet.has_ip()) return {};
  bool ports = packet.is_tcp() || packet.is_udp();
  std::string key = FlowKey(packet.ip_protocol, packet.src_ip, packet.dst_ip,
                            ports ? packet.src_port : 0, ports ? packet.dst_port : 0);
  std::shared_ptr<FlowEntry> entry = GetFlow(key);
  if (entry == nullptr) return {};

  std::span<const uint8_t> ip = packet.ip_packet;
  auto length = static_cast<uint16_t>(ip.size() > 65535 ? 65535 : ip.size());
  int64_t ts = packet.timestamp_ms();
  uint64_t time_ms = ts > 0 ? static_cast<uint64_t>(ts) : 0;

  Detector& detector = *detectors_[FlowHash(packet) % detectors_.size()];
  std::string name;
  std::string host;
  {
    std::lock_guard lock(detector.mu);
    name = detector.module.ProcessPacket(&entry->flow, ip, length, time_ms);
    host = detector.module.GetFlowHostServerName(&entry->flow);
  }
  return ResolveDetection(std::move(name), std::move(host), packet);
}

FlowEngine& InitNDPI() {
  // Function-local statics: one initialisation per process, concurrent first
  // callers wait. The engine's destructor joins the janitor at exit.
  static FlowEngine* const engine = []() -> FlowEngine* {
    std::vector<ndpi::Module> modules;
    for (size_t i = 0; i < AvailableProcessors(); ++i) {
      Result<ndpi::Module> module = ndpi::NewModule();
      if (!module.ok()) {
        core::Log("ndpi init failed: {}", module.error().text());
        // Other capture threads are running: leave without static
        // destructors, as they could tear down state those threads use.
        std::fflush(nullptr);
        std::_Exit(1);
      }
      modules.push_back(std::move(*module));
    }
    static FlowEngine process_engine(std::move(modules));
    process_engine.StartJanitor();
    return &process_engine;
  }();
  return *engine;
}

Detection DetectProtoWithNDPI(const DecodedPacket& packet) { return InitNDPI().Detect(packet); }

}  // namespace wf::capture
