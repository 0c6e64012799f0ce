/*
 * Checks the DNS routes' inputs in order, returning an Error with fixed text for the first rule
 * broken, or OkStatus when all pass.
 */
#include "dns/validate.h"

#include "input/checks.h"

namespace wf::dns {

wf::Status ValidateDNSServer(std::string_view address) {
  // Tested first, so an empty address gets its own message rather than the IP-address one.
  if (address.empty()) return Error("DNS server address cannot be empty");
  if (!input::IsIPAddress(address)) return Error("invalid DNS server IP address");
  return OkStatus();
}

wf::Status ValidateInterfaceName(std::string_view name) {
  if (name.empty()) return Error("interface name cannot be empty");
  if (name.find_first_of(input::kIllegalNameCharacters) != std::string_view::npos) {
    return Error("interface name contains illegal characters");
  }
  return OkStatus();
}

}  // namespace wf::dns
