// The capture manager: at most one live capture at a time, classifying every
// frame and counting, per protocol label and destination, the packets this
// host sends.
//
// A capture whose source fails (the device went away) ends by itself: the
// failure is logged, the status says not running, and Start starts anew.
// The host's addresses are listed again at every start and whenever the
// kernel reports an address change while a capture runs.
//
// Thread safety: every method may be called concurrently from any thread.
// Start, Stop and Reload take turns (the change lock, taken before the state
// lock, held across the whole change: a Start never overlaps the ending of
// the previous run); GetStatus takes only the state lock, which is never
// held across a device open or the end of a run, so it never waits for them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "capture/device.h"
#include "capture/flow_engine.h"
#include "capture/stats.h"
#include "core/error.h"
#include "core/timefmt.h"
#include "json/json.h"

namespace wf::capture {

// Body of POST /pcap/start and /pcap/reload (record "StartConfig": fields
// Interface "interface" and BPFFilter "bpfFilter", both optional).
struct StartConfig {
  std::string Interface;  // "interface": empty chooses automatically
  std::string BPFFilter;  // "bpfFilter": empty means no filter
};

struct CaptureStatus {
  bool running = false;
  std::string device;                     // "interface": the device opened
  std::string interface_name;             // "interfaceName": adapter friendly name
  std::string description;                // adapter description
  std::string bpf_filter;                 // "bpfFilter"
  std::optional<core::SystemTime> since;  // absent before the first start
  uint64_t captured = 0;
  std::optional<StatsTable> stats;  // absent before the first start
};

// {"running":..,"interface":..,"interfaceName":..,"description":..,
//  "bpfFilter":..,"since":..,"captured":..,"stats":{..}} with "stats" left
// out when absent or empty; "since" is 0001-01-01T00:00:00Z before the first
// start.
std::string StatusJson(const CaptureStatus& status);

class Manager {
 public:
  virtual ~Manager() = default;
  // Stop (when running), then Start with `config`.
  [[nodiscard]] virtual wf::Status Reload(const StartConfig& config) = 0;
  // Starts a capture; success without effect when one already runs.
  // Errors: kErrNoDevices, libpcap's open or filter text, "ndpi init failed:
  // <text>" when a classifier cannot be made (nothing is left open then).
  [[nodiscard]] virtual wf::Status Start(const StartConfig& config) = 0;
  // A snapshot; the statistics are a deep copy.
  virtual CaptureStatus GetStatus() = 0;
  // Ends the running capture after everything read was counted. Never fails;
  // success when idle.
  [[nodiscard]] virtual wf::Status Stop() = 0;
};

// A manager on the system's devices (libpcap and the kernel route table).
std::unique_ptr<Manager> NewManager();
// The same on given devices and classifiers (tests).
std::unique_ptr<Manager> NewManager(std::unique_ptr<DeviceSystem> devices,
                                    FlowEngineFactory engines = NewFlowEngine);

}  // namespace wf::capture
