// How a capture device of the Windows capture driver is tied to a Windows
// network adapter, as pure functions (built and tested on every platform;
// device_windows.cc feeds them what the IP Helper API reports).
//
// The driver names its devices \Device\NPF_{GUID} after the adapter's GUID,
// so the GUID is the key: AdapterGuidKey takes the text between the first
// "{" and the first "}" after it, upper-cased. The default IPv4 route's
// adapter is matched to a device by its first IPv4 address, else by that
// key; the route table printed by "route print -4" is the last resort.
//
// Thread safety: AdapterInfoCache may be used from any thread; the rest
// keeps no state.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/decoder.h"
#include "capture/device.h"
#include "core/mutex.h"

namespace wf::capture {

// The upper-cased GUID in braces of `text` without the braces, or nothing
// when there is no "{" or no "}" after it.
std::optional<std::string> AdapterGuidKey(std::string_view text);

// What selection reads of one IP_ADAPTER_ADDRESSES record.
struct Adapter {
  uint32_t if_index = 0;
  uint32_t ipv6_if_index = 0;
  std::string adapter_name;  // "{GUID}"
  std::optional<IpAddress> first_ipv4;
  std::string friendly_name;
  std::string description;
};

// The device carrying the default route of interface `if_index`: the
// adapter of that index (its IPv6 index when its IPv4 index is 0), then the
// first device with its first IPv4 address (4-byte or IPv4-mapped), else
// the first device with its GUID key. Empty when none matches.
std::string DeviceOfRouteAdapter(uint32_t if_index, const std::vector<Adapter>& adapters,
                                 const std::vector<Device>& devices);

// The interface address of the first IPv4 default route line of "route
// print -4" output (a line of at least five fields whose first two are
// "0.0.0.0": its fourth), or empty.
std::string DefaultRouteAddressFromRoutePrint(std::string_view output);

// The first device with an IPv4 address (4-byte or IPv4-mapped) whose text
// is `address`, or empty.
std::string DeviceWithAddress(const std::string& address, const std::vector<Device>& devices);

// The (friendly name, description) of the adapter whose name, braces
// trimmed and upper-cased, equals `key`; adapters with empty names are
// skipped. Nothing when none matches.
std::optional<std::pair<std::string, std::string>> FindAdapterNames(
    const std::string& key, const std::vector<Adapter>& adapters);

// Adapter names by GUID key, for the life of the process: entries are added
// on successful lookups, never removed or refreshed.
class AdapterInfoCache {
 public:
  std::optional<std::pair<std::string, std::string>> Find(const std::string& key) const;
  void Add(const std::string& key, std::pair<std::string, std::string> names);

 private:
  mutable SharedMutex mu_;
  std::map<std::string, std::pair<std::string, std::string>> entries_ WF_GUARDED_BY(mu_);
};

}  // namespace wf::capture
