// A scripted operating system for device selection (capture/internal/
// device_os.h): the capture library is a FakePcap table (or missing), and
// the route table, best route, adapters, system directory and route command
// answer what the test set. It records the tool commands it was asked to
// run and counts the adapter listings. Thread-safe.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/internal/device_os.h"

namespace wf::testing {

class FakeDeviceOs : public capture::internal::DeviceOs {
 public:
  // `pcap` null: the capture library cannot be loaded.
  explicit FakeDeviceOs(const capture::internal::PcapApi* pcap) : pcap_(pcap) {}

  std::optional<std::string> route_table;
  std::optional<uint32_t> route_index;
  std::optional<std::vector<capture::Adapter>> adapters;
  std::string system_dir = "C:\\Windows\\system32";
  // What the route command prints; an error: it cannot be started.
  Result<std::string> route_output = std::string();

  const capture::internal::PcapApi* Pcap() override { return pcap_; }
  std::optional<std::string> RouteTable() override { return route_table; }
  std::optional<uint32_t> DefaultRouteIndex() override { return route_index; }
  std::optional<std::vector<capture::Adapter>> Adapters() override {
    std::lock_guard lock(mu_);
    ++adapter_listings_;
    return adapters;
  }
  std::string SystemDirectory() override { return system_dir; }
  Result<platform::ToolResult> RunTool(const platform::ToolCommand& command) override {
    {
      std::lock_guard lock(mu_);
      commands_.push_back(command);
    }
    if (!route_output.ok()) return route_output.error();
    platform::ToolResult result;
    result.output = *route_output;
    return result;
  }

  std::vector<platform::ToolCommand> Commands() const {
    std::lock_guard lock(mu_);
    return commands_;
  }
  int AdapterListings() const {
    std::lock_guard lock(mu_);
    return adapter_listings_;
  }

 private:
  const capture::internal::PcapApi* const pcap_;
  mutable std::mutex mu_;
  std::vector<platform::ToolCommand> commands_;
  int adapter_listings_ = 0;
};

}  // namespace wf::testing
