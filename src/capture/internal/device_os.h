// What device selection asks the operating system, and the two rule sets
// built on it (device.cc). A DeviceOs only talks to the system: Linux's
// (device_linux.cc) gives the capture library and the kernel's route table;
// Windows' (device_windows.cc) the capture driver's library, the best route,
// the adapters and the route command. tests/fakes/fake_capture_devices.h
// stands in for either, so both rule sets run in the unit tests.
//
// Thread safety: a DeviceOs must allow calls from any thread; the systems
// built on it are as DeviceSystem says.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/adapters.h"
#include "capture/device.h"
#include "capture/internal/pcap.h"
#include "core/error.h"
#include "platform/run_tool.h"

namespace wf::capture::internal {

class DeviceOs {
 public:
  virtual ~DeviceOs() = default;
  // The capture library, or null while it cannot be loaded.
  virtual const PcapApi* Pcap() = 0;
  // Linux: the text of the kernel's IPv4 route table (/proc/net/route);
  // nothing where there is none or it cannot be read.
  virtual std::optional<std::string> RouteTable() { return std::nullopt; }
  // Windows: the interface index of the best route to 0.0.0.0
  // (GetBestRoute); nothing when the call fails.
  virtual std::optional<uint32_t> DefaultRouteIndex() { return std::nullopt; }
  // Windows: the adapters as GetAdaptersAddresses lists them (any family,
  // with prefixes, a first buffer of 15000 bytes grown as long as the size
  // asked for grows); nothing on failure.
  virtual std::optional<std::vector<Adapter>> Adapters() { return std::nullopt; }
  // Windows: the system directory ("C:\Windows\System32"); empty when it
  // cannot be read.
  virtual std::string SystemDirectory() { return {}; }
  // Runs a system tool (platform::RunTool).
  virtual Result<platform::ToolResult> RunTool(const platform::ToolCommand& command) {
    return platform::RunTool(command);
  }
};

// The route table command of the Windows fallback: `route.exe` of the
// system directory by its full path, so neither the working directory nor
// PATH can put another program in its place; "print -4", standard output
// only, ended after 10 s.
platform::ToolCommand RoutePrintCommand(const std::string& system_dir);

// The Linux rules: the default route's interface from RouteTable(), tied to
// a device by name; names: no friendly name (no adapter GUIDs), the
// library's description of the device.
std::unique_ptr<DeviceSystem> NewRouteTableDevices(std::unique_ptr<DeviceOs> os);

// The Windows rules: the default route's adapter (DefaultRouteIndex,
// Adapters) tied to a device by first IPv4 address, else GUID key, else the
// interface address of the route command's output; names: the adapter with
// the device's GUID key, cached for the life of the system object.
std::unique_ptr<DeviceSystem> NewAdapterDevices(std::unique_ptr<DeviceOs> os);

}  // namespace wf::capture::internal
