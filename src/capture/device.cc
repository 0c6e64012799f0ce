#include "capture/device.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace wf::capture {

const Error kErrNoDevices("no devices found");

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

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

AdapterNames DeviceSystem::NamesOf(const std::string& device, const std::vector<Device>& devices) {
  for (const Device& d : devices) {
    if (d.name == device) return {"", d.description};
  }
  return {};
}

bool IsInterfaceUp(DeviceSystem& system, const std::string& name) {
  Result<std::vector<Device>> devices = system.ListDevices();
  if (!devices.ok()) return false;
  for (const Device& d : *devices) {
    if (d.name == name) return !d.addresses.empty();
  }
  return false;
}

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
  if (!listed.ok() || listed->empty()) return {requested, requested, ""};
  const std::vector<Device>& devices = *listed;
  if (!requested.empty()) return Describe(system, devices, requested);

  for (const Device& d : devices) {
    if (LooksLikeTunnel(d.name) && IsInterfaceUp(system, d.name)) return Describe(system, devices, d.name);
  }
  std::string route_device = GetDefaultRouteInterface(system, devices);
  if (!route_device.empty()) return Describe(system, devices, route_device);
  for (const Device& d : devices) {
    if (!Lower(d.name).starts_with("lo") && !d.addresses.empty()) return Describe(system, devices, d.name);
  }
  return Describe(system, devices, devices.front().name);
}

Result<std::unique_ptr<PacketSource>> DeviceSystem::OpenLive(const std::string& device) {
  Result<PcapHandle> handle = capture::OpenLive(device);
  if (!handle.ok()) return handle.error();
  return NewPcapSource(std::move(*handle));
}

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
