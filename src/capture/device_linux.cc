// DeviceSystem over libpcap's device listing and the Linux route table.
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <sys/socket.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "capture/device.h"
#include "platform/route_table.h"

namespace wf::capture {
namespace {

class SystemDevices : public DeviceSystem {
 public:
  Result<std::vector<Device>> ListDevices() override {
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* list = nullptr;
    if (pcap_findalldevs(&list, errbuf) != 0) return Error(errbuf);
    std::vector<Device> devices;
    for (pcap_if_t* d = list; d != nullptr; d = d->next) {
      Device device;
      device.name = d->name != nullptr ? d->name : "";
      device.description = d->description != nullptr ? d->description : "";
      for (pcap_addr_t* a = d->addresses; a != nullptr; a = a->next) {
        if (a->addr == nullptr) continue;
        IpAddress ip;
        if (a->addr->sa_family == AF_INET) {
          const auto* sin = reinterpret_cast<const sockaddr_in*>(a->addr);
          std::memcpy(ip.bytes.data(), &sin->sin_addr, 4);
          ip.size = 4;
        } else if (a->addr->sa_family == AF_INET6) {
          const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(a->addr);
          std::memcpy(ip.bytes.data(), sin6->sin6_addr.s6_addr, 16);
          ip.size = 16;
        } else {
          continue;
        }
        device.addresses.push_back(ip);
      }
      devices.push_back(std::move(device));
    }
    pcap_freealldevs(list);
    return devices;
  }

  std::string DefaultRouteInterface() override {
    std::ifstream in("/proc/net/route");
    if (!in) return {};
    std::stringstream text;
    text << in.rdbuf();
    return ParseDefaultRouteInterface(text.str());
  }
};

}  // namespace

std::string ParseDefaultRouteInterface(std::string_view text) {
  return platform::DefaultRouteInterface(text).value_or("");
}

std::unique_ptr<DeviceSystem> NewSystemDevices() { return std::make_unique<SystemDevices>(); }

}  // namespace wf::capture
