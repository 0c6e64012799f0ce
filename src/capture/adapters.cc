/*
 * Ties Windows network adapters to capture devices, and parses route output, as functions over
 * records passed in; the only state is a lock-guarded name cache. AdapterGuidKey reduces both
 * adapter names and device names to the same upper-cased GUID text, which DeviceOfRouteAdapter
 * compares. IPv4 comparisons go through AsIpv4, so IPv4-mapped IPv6 addresses match too.
 * DefaultRouteAddressFromRoutePrint yields an address text that DeviceWithAddress looks up among
 * the devices.
 */
#include "capture/adapters.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace wf::capture {
namespace {

// Goes through unsigned char so that bytes above 127 never reach std::toupper as negative values.
std::string Upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// Strips any of `chars` from both ends: "{ab}" with "{}" gives "ab". Text made only of those
// characters gives an empty view.
std::string_view Trim(std::string_view s, std::string_view chars) {
  size_t b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(chars);
  return s.substr(b, e - b + 1);
}

// The IPv4 address of `a` (a 4-byte address, or the last four bytes of an
// IPv4-mapped one), or nothing.
std::optional<IpAddress> AsIpv4(const IpAddress& a) {
  if (a.size == 4) return a;
  if (a.size != 16) return std::nullopt;
  // Ten zero bytes then two 0xff bytes: the ::ffff:0:0/96 prefix of IPv4-mapped IPv6 addresses.
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (!std::equal(kMapped, kMapped + 12, a.bytes.begin())) return std::nullopt;
  IpAddress v4;
  v4.size = 4;
  std::copy(a.bytes.begin() + 12, a.bytes.end(), v4.bytes.begin());
  return v4;
}

bool SameIpv4(const IpAddress& device_address, const IpAddress& v4) {
  std::optional<IpAddress> a = AsIpv4(device_address);
  // Only four bytes of `v4` are read, so `v4` must hold at least four.
  return a.has_value() && std::equal(a->bytes.begin(), a->bytes.begin() + 4, v4.bytes.begin());
}

}  // namespace

std::optional<std::string> AdapterGuidKey(std::string_view text) {
  size_t open = text.find('{');
  if (open == std::string_view::npos) return std::nullopt;
  size_t close = text.find('}', open);
  if (close == std::string_view::npos) return std::nullopt;
  // E.g. "\Device\NPF_{ab-12}" gives the pair "{ab-12}", which is trimmed to "ab-12" and
  // upper-cased to "AB-12".
  return Upper(Trim(text.substr(open, close - open + 1), "{}"));
}

std::string DeviceOfRouteAdapter(uint32_t if_index, const std::vector<Adapter>& adapters,
                                 const std::vector<Device>& devices) {
  const Adapter* route = nullptr;
  for (const Adapter& a : adapters) {
    uint32_t index = a.if_index != 0 ? a.if_index : a.ipv6_if_index;
    if (index == if_index) {
      route = &a;
      break;
    }
  }
  if (route == nullptr) return {};
  if (route->first_ipv4.has_value()) {
    for (const Device& d : devices) {
      for (const IpAddress& a : d.addresses) {
        if (SameIpv4(a, *route->first_ipv4)) return d.name;
      }
    }
  }
  std::optional<std::string> key;
  // An adapter with no name, or a name with no brace pair, has no key, so the result is empty.
  if (!route->adapter_name.empty()) key = AdapterGuidKey(route->adapter_name);
  if (!key.has_value()) return {};
  for (const Device& d : devices) {
    // A device name without braces gives nothing, which never equals a present key.
    if (AdapterGuidKey(d.name) == key) return d.name;
  }
  return {};
}

std::string DefaultRouteAddressFromRoutePrint(std::string_view output) {
  std::string text(output);
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string f; words >> f;) fields.push_back(f);
    if (fields.size() >= 5 && fields[0] == "0.0.0.0" && fields[1] == "0.0.0.0") return fields[3];
  }
  return {};
}

std::string DeviceWithAddress(const std::string& address, const std::vector<Device>& devices) {
  if (address.empty()) return {};
  for (const Device& d : devices) {
    for (const IpAddress& a : d.addresses) {
      std::optional<IpAddress> v4 = AsIpv4(a);
      if (v4.has_value() && AddressText(*v4) == address) return d.name;
    }
  }
  return {};
}

std::optional<std::pair<std::string, std::string>> FindAdapterNames(
    const std::string& key, const std::vector<Adapter>& adapters) {
  for (const Adapter& a : adapters) {
    if (a.adapter_name.empty()) continue;
    // This trims braces only at the ends, so `key` must already be trimmed and upper-cased, as
    // AdapterGuidKey gives it for a name "{GUID}".
    if (Upper(Trim(a.adapter_name, "{}")) == key) {
      return std::make_pair(a.friendly_name, a.description);
    }
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> AdapterInfoCache::Find(
    const std::string& key) const {
  // A shared lock lets lookups run together, while Add takes the exclusive one.
  ReaderLock lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void AdapterInfoCache::Add(const std::string& key, std::pair<std::string, std::string> names) {
  WriterLock lock(mu_);
  // emplace leaves an existing entry untouched, so the first names added for a key stay.
  entries_.emplace(key, std::move(names));
}

}  // namespace wf::capture
