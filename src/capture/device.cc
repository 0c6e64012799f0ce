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

// The adapter names of `name`: Linux knows no friendly name; the description
// is libpcap's, when it gave one.
Selection Describe(const std::vector<Device>& devices, const std::string& name) {
  Selection s;
  s.device = name;
  for (const Device& d : devices) {
    if (d.name == name) {
      s.description = d.description;
      break;
    }
  }
  return s;
}

}  // namespace

std::string ParseDefaultRouteInterface(std::string_view text) {
  std::string best;
  long best_metric = 0;
  bool header = true;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (header) {  // "Iface Destination Gateway Flags ..."
      header = false;
      continue;
    }
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      size_t start = i;
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      if (i > start) fields.emplace_back(line.substr(start, i - start));
    }
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    if (fields.size() < 8) continue;
    constexpr unsigned long kRouteUp = 0x1;
    unsigned long flags = std::strtoul(fields[3].c_str(), nullptr, 16);
    if (fields[1] != "00000000" || fields[7] != "00000000" || (flags & kRouteUp) == 0) continue;
    long metric = std::strtol(fields[6].c_str(), nullptr, 10);
    if (best.empty() || metric < best_metric) {
      best = fields[0];
      best_metric = metric;
    }
  }
  return best;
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
  if (!requested.empty()) return Describe(devices, requested);

  for (const Device& d : devices) {
    if (LooksLikeTunnel(d.name) && IsInterfaceUp(system, d.name)) return Describe(devices, d.name);
  }
  std::string route_device = GetDefaultRouteInterface(system, devices);
  if (!route_device.empty()) return Describe(devices, route_device);
  for (const Device& d : devices) {
    if (!Lower(d.name).starts_with("lo") && !d.addresses.empty()) return Describe(devices, d.name);
  }
  return Describe(devices, devices.front().name);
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
