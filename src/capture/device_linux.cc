// What device selection asks Linux: libpcap and the kernel's route table.
#include <fstream>
#include <sstream>

#include "capture/internal/device_os.h"

namespace wf::capture {
namespace {

class LinuxDeviceOs : public internal::DeviceOs {
 public:
  const internal::PcapApi* Pcap() override { return internal::SystemPcap(); }
  std::optional<std::string> RouteTable() override {
    std::ifstream in("/proc/net/route");
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

}  // namespace

std::unique_ptr<DeviceSystem> NewSystemDevices() {
  return internal::NewRouteTableDevices(std::make_unique<LinuxDeviceOs>());
}

}  // namespace wf::capture
