#include "capture/local_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace wf::capture {
namespace {

// Text forms of every address of every interface, as getifaddrs lists them.
std::vector<std::string> ListHostAddresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr) continue;
    if (it->ifa_addr->sa_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      out.push_back(AddressText(
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&sin->sin_addr), 4)));
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
      out.push_back(AddressText(std::span<const uint8_t>(sin6->sin6_addr.s6_addr, 16)));
    }
  }
  freeifaddrs(list);
  return out;
}

}  // namespace

IpAddress ParseAddress(const std::string& text) {
  IpAddress address;
  if (inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1) {
    address.size = 4;
  } else if (inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1) {
    address.size = 16;
  }
  return address;
}

LocalAddressSet::LocalAddressSet(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    IpAddress parsed = ParseAddress(text);
    texts_.insert(parsed.empty() ? text : AddressText(parsed));
  }
}

const LocalAddressSet& LocalAddressSet::Host() {
  // A function-local static: C++ guarantees one initialisation, with
  // concurrent first callers waiting for it.
  static const LocalAddressSet* const host = new LocalAddressSet(ListHostAddresses());
  return *host;
}

bool LocalAddressSet::Contains(const IpAddress& address) const {
  if (address.empty()) return false;
  AddressTextBuffer text = FormatAddress(address.view());
  return texts_.find(text.view()) != texts_.end();
}

}  // namespace wf::capture
