// Choosing and opening the capture device.
//
// Without a requested device the choice is: the first device that looks like
// a VPN tunnel (name starting "tun"/"tap" or containing "vpn", any case) and
// has an address; else the device carrying the default IPv4 route; else the
// first device not named "lo*" that has an address; else the first device.
//
// On Linux the default route comes from the kernel's route table and is tied
// to the libpcap device by interface name. There are no adapter GUIDs, so an
// adapter's friendly name stays empty; its description is libpcap's
// description of the device when it has one. On Windows the system's
// DefaultRouteInterface already names the capture device, and the names
// come from the adapter with the device's GUID. Both rule sets are in
// device.cc, over a narrow view of the system (internal/device_os.h).
//
// Thread safety: the functions are reentrant; a DeviceSystem implementation
// must allow calls from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "capture/decoder.h"
#include "capture/pcap_source.h"
#include "core/error.h"

namespace wf::capture {

// Fixed error of GetPacketSource.
extern const Error kErrNoDevices;  // "no devices found"

// A capture device as libpcap lists it. Only IPv4 and IPv6 addresses are
// kept (Linux also lists link-layer addresses, which do not make a device
// "up" for selection).
struct Device {
  std::string name;
  std::string description;
  std::vector<IpAddress> addresses;
};

struct AdapterNames {
  std::string friendly_name;
  std::string description;
};

// What selection needs from the system; tests substitute a fake.
class DeviceSystem {
 public:
  virtual ~DeviceSystem() = default;
  // The capture devices in libpcap's listing order.
  virtual Result<std::vector<Device>> ListDevices() = 0;
  // The name of the network interface carrying the default IPv4 route, or
  // empty when there is none or it cannot be read.
  virtual std::string DefaultRouteInterface() = 0;
  // A live capture on `device`: by default on the system's capture library.
  // Errors: "couldn't load wpcap.dll" when it is missing, else the library's
  // text for the open.
  [[nodiscard]] virtual Result<std::unique_ptr<PacketSource>> OpenLive(const std::string& device);
  // The adapter's friendly name and description for `device`. By default
  // (Linux, which has no adapter GUIDs) no friendly name and libpcap's
  // description of the device in `devices`; Windows asks the IP Helper API.
  virtual AdapterNames NamesOf(const std::string& device, const std::vector<Device>& devices);
};

// The capture library's device listing and the system's default route: on
// Linux the kernel route table (/proc/net/route); on Windows the IP Helper
// API tied to the capture driver's devices by adapter GUID
// (capture/adapters.h), with the route command as the last resort. Errors
// of ListDevices: "couldn't load wpcap.dll" when the capture driver is
// missing, else the library's text.
std::unique_ptr<DeviceSystem> NewSystemDevices();

// (Linux) The interface of the best default IPv4 route in the text of
// /proc/net/route: destination and mask 0, route up, lowest metric, the
// first such line on a tie. Empty when there is none.
std::string ParseDefaultRouteInterface(std::string_view proc_net_route);

struct Selection {
  std::string device;         // capture device name (may be empty)
  std::string friendly_name;  // adapter friendly name, empty unless known
  std::string description;    // adapter description, empty unless known
};

// The device to capture on for `requested` (empty: choose, as above). Never
// fails: a listing failure gives (requested, requested, "").
Selection SelectInterface(DeviceSystem& system, const std::string& requested);

// Whether the listing has a device of exactly `name` with an IP address.
bool IsInterfaceUp(DeviceSystem& system, const std::string& name);

// The listed device carrying the default IPv4 route, or empty.
std::string GetDefaultRouteInterface(DeviceSystem& system, const std::vector<Device>& devices);

// Opens a live capture on `device`, or on the first listed device when it is
// empty (kErrNoDevices when there is none), and stores the name opened in
// `*opened` when given. Errors carry libpcap's text.
[[nodiscard]] Result<std::unique_ptr<PacketSource>> GetPacketSource(DeviceSystem& system,
                                                                    const std::string& device,
                                                                    std::string* opened = nullptr);

}  // namespace wf::capture
