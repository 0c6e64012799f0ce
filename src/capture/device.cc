/*
 * Chooses a capture device and opens it, asking a DeviceSystem for the device listing, the default
 * route and the adapter names. SelectInterface tries a fixed order of preferences and hands the
 * winning name to Describe, which fills in names through the virtual NamesOf. The two DeviceSystem
 * implementations share listing and opening through ListOn and OpenLiveOn, and differ in how they
 * find the default route. AdapterDevices keeps an adapter-name cache by GUID key across NamesOf
 * calls.
 */
#include "capture/device.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

#include "capture/internal/device_os.h"
#include "capture/internal/pcap.h"
#include "platform/route_table.h"

namespace wf::capture {

const Error kErrNoDevices("no devices found");

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Matching works on the lowered name, so "TAP1" and "tun0" match by prefix and "MyVPN0" matches by
// substring.
bool LooksLikeTunnel(std::string_view name) {
  std::string lower = Lower(name);
  return lower.starts_with("tun") || lower.starts_with("tap") ||
         lower.find("vpn") != std::string::npos;
}

Selection Describe(DeviceSystem& system, const std::vector<Device>& devices,
                   const std::string& name) {
  AdapterNames names = system.NamesOf(name, devices);
  return {name, std::move(names.friendly_name), std::move(names.description)};
}

}  // namespace

// Takes the description of the first device whose name matches exactly, with an empty friendly
// name. No match gives both names empty.
AdapterNames DeviceSystem::NamesOf(const std::string& device, const std::vector<Device>& devices) {
  for (const Device& d : devices) {
    if (d.name == device) return {"", d.description};
  }
  return {};
}

// Lists the devices afresh on each call, so a listing failure reads as down. Only the first device
// with that exact name is checked, and it counts as up when it has at least one address.
bool IsInterfaceUp(DeviceSystem& system, const std::string& name) {
  Result<std::vector<Device>> devices = system.ListDevices();
  if (!devices.ok()) return false;
  for (const Device& d : *devices) {
    if (d.name == name) return !d.addresses.empty();
  }
  return false;
}

// The route interface counts only when a listed device has exactly that name. A route on an
// interface the listing lacks gives empty.
std::string GetDefaultRouteInterface(DeviceSystem& system, const std::vector<Device>& devices) {
  std::string iface = system.DefaultRouteInterface();
  if (iface.empty()) return {};
  for (const Device& d : devices) {
    if (d.name == iface) return d.name;
  }
  return {};
}

Selection SelectInterface(DeviceSystem& system, const std::string& requested) {
  Result<std::vector<Device>> listed = system.ListDevices();
  // With no usable listing, the requested name (possibly empty) becomes both device and friendly
  // name.
  if (!listed.ok() || listed->empty()) return {requested, requested, ""};
  const std::vector<Device>& devices = *listed;
  // An explicit request is described as given, even when the listing does not contain it.
  if (!requested.empty()) return Describe(system, devices, requested);

  for (const Device& d : devices) {
    // IsInterfaceUp lists the devices again for each tunnel-like name instead of reusing
    // `devices`.
    if (LooksLikeTunnel(d.name) && IsInterfaceUp(system, d.name)) return Describe(system, devices, d.name);
  }
  std::string route_device = GetDefaultRouteInterface(system, devices);
  if (!route_device.empty()) return Describe(system, devices, route_device);
  for (const Device& d : devices) {
    // The "lo" check is a case-insensitive prefix, so it skips every name that starts that way,
    // not only "lo".
    if (!Lower(d.name).starts_with("lo") && !d.addresses.empty()) return Describe(system, devices, d.name);
  }
  // The listing is non-empty here (checked above), so front() is valid.
  return Describe(system, devices, devices.front().name);
}

namespace {

// How long the route command may take before it is ended.
constexpr auto kRouteCommandTimeout = std::chrono::seconds(10);

// A null api means the capture library is unavailable, and it is reported before any open is
// tried.
Result<std::unique_ptr<PacketSource>> OpenLiveOn(const internal::PcapApi* api,
                                                 const std::string& device) {
  if (api == nullptr) return internal::kErrNoPcapLibrary;
  Result<internal::PcapHandle> handle = internal::OpenLive(*api, device);
  if (!handle.ok()) return handle.error();
  return internal::NewPcapSource(std::move(*handle));
}

Result<std::vector<Device>> ListOn(const internal::PcapApi* api) {
  if (api == nullptr) return internal::kErrNoPcapLibrary;
  return internal::ListDevices(*api);
}

class RouteTableDevices : public DeviceSystem {
 public:
  explicit RouteTableDevices(std::unique_ptr<internal::DeviceOs> os) : os_(std::move(os)) {}

  Result<std::vector<Device>> ListDevices() override { return ListOn(os_->Pcap()); }
  std::string DefaultRouteInterface() override {
    std::optional<std::string> table = os_->RouteTable();
    // A route table that cannot be read gives empty, the same result as a table with no default
    // route.
    return table.has_value() ? ParseDefaultRouteInterface(*table) : "";
  }
  Result<std::unique_ptr<PacketSource>> OpenLive(const std::string& device) override {
    return OpenLiveOn(os_->Pcap(), device);
  }

 private:
  const std::unique_ptr<internal::DeviceOs> os_;
};

class AdapterDevices : public DeviceSystem {
 public:
  explicit AdapterDevices(std::unique_ptr<internal::DeviceOs> os) : os_(std::move(os)) {}

  Result<std::vector<Device>> ListDevices() override { return ListOn(os_->Pcap()); }

  // The capture device itself (selection matches it by name): the route's
  // adapter by address or GUID, else the route command's interface address.
  std::string DefaultRouteInterface() override {
    Result<std::vector<Device>> devices = ListDevices();
    if (!devices.ok()) return {};
    // The adapter-index path is tried first. It falls through when the index, the adapter list or
    // a matching device is missing, or when the match is empty.
    if (std::optional<uint32_t> index = os_->DefaultRouteIndex()) {
      if (std::optional<std::vector<Adapter>> adapters = os_->Adapters()) {
        std::string device = DeviceOfRouteAdapter(*index, *adapters, *devices);
        if (!device.empty()) return device;
      }
    }
    // Falls back to the address parsed from the route command's output, mapped to the listed
    // device that holds it.
    return DeviceWithAddress(DefaultRouteAddressFromRoutePrint(RoutePrint()), *devices);
  }

  Result<std::unique_ptr<PacketSource>> OpenLive(const std::string& device) override {
    return OpenLiveOn(os_->Pcap(), device);
  }

  // The `devices` argument is unused. A device name that yields no GUID key gets empty names.
  AdapterNames NamesOf(const std::string& device, const std::vector<Device>&) override {
    std::optional<std::string> key = AdapterGuidKey(device);
    if (!key.has_value()) return {};
    // A cache hit returns the stored pair without asking the system for adapters. A lookup that
    // finds no names is not cached, so the next call asks again.
    if (auto cached = cache_.Find(*key)) return {cached->first, cached->second};
    std::optional<std::vector<Adapter>> adapters = os_->Adapters();
    if (!adapters.has_value()) return {};
    auto names = FindAdapterNames(*key, *adapters);
    if (!names.has_value()) return {};
    cache_.Add(*key, *names);
    return {names->first, names->second};
  }

 private:
  // Standard output of the route command, or empty when it cannot run.
  std::string RoutePrint() {
    std::string system_dir = os_->SystemDirectory();
    if (system_dir.empty()) return {};
    // stderr is not merged (see RoutePrintCommand), so only the command's standard output is
    // parsed.
    return platform::Flatten(os_->RunTool(internal::RoutePrintCommand(system_dir))).output;
  }

  const std::unique_ptr<internal::DeviceOs> os_;
  AdapterInfoCache cache_;
};

}  // namespace

std::string ParseDefaultRouteInterface(std::string_view text) {
  return platform::DefaultRouteInterface(text).value_or("");
}

Result<std::unique_ptr<PacketSource>> DeviceSystem::OpenLive(const std::string& device) {
  return OpenLiveOn(internal::SystemPcap(), device);
}

platform::ToolCommand internal::RoutePrintCommand(const std::string& system_dir) {
  platform::ToolCommand command;
  command.program = system_dir + "\\route.exe";
  // "-4" limits the printed table to IPv4 routes, matching the default-IPv4-route rule.
  command.args = {"print", "-4"};
  command.timeout = kRouteCommandTimeout;
  command.merge_stderr = false;
  return command;
}

std::unique_ptr<DeviceSystem> internal::NewRouteTableDevices(
    std::unique_ptr<internal::DeviceOs> os) {
  return std::make_unique<RouteTableDevices>(std::move(os));
}

std::unique_ptr<DeviceSystem> internal::NewAdapterDevices(std::unique_ptr<internal::DeviceOs> os) {
  return std::make_unique<AdapterDevices>(std::move(os));
}

// An empty `device` means the first listed device. `*opened` is set before the open, so it names
// the device even when the open fails.
Result<std::unique_ptr<PacketSource>> GetPacketSource(DeviceSystem& system,
                                                      const std::string& device,
                                                      std::string* opened) {
  std::string name = device;
  if (name.empty()) {
    Result<std::vector<Device>> devices = system.ListDevices();
    if (!devices.ok() || devices->empty()) return kErrNoDevices;
    name = devices->front().name;
  }
  if (opened != nullptr) *opened = name;
  return system.OpenLive(name);
}

}  // namespace wf::capture
