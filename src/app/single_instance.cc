// The platform-neutral part of the single-instance check (the probing itself
// is single_instance_<os>.cc).
#include "app/single_instance.h"

namespace wf::app {

std::string TcpAddressText(const std::string& addr) { return "tcp address " + addr; }

InstanceCheck AlreadyInUse(const std::string& what) {
  return {InstanceCheck::kRunning, what + " already in use"};
}

}  // namespace wf::app
