// The input checks of the DNS routes. Pure and thread-safe.
#pragma once

#include <string_view>

#include "core/error.h"

namespace wf::dns {

// Errors: "DNS server address cannot be empty"; "invalid DNS server IP
// address" unless IPv4 in four decimal parts without leading zeros or IPv6
// without a zone.
[[nodiscard]] wf::Status ValidateDNSServer(std::string_view address);

// Errors: "interface name cannot be empty"; "interface name contains illegal
// characters" for any of & | ; ` $ ( ) { } [ ] < > \ " '.
[[nodiscard]] wf::Status ValidateInterfaceName(std::string_view name);

}  // namespace wf::dns
