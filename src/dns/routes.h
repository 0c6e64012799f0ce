// The /dns routes: POST /dns/set, POST /dns/auto, GET /dns/status/:interface,
// GET /dns/interfaces.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dns/manager.h"
#include "http/route.h"

namespace wf::dns {

// Registers the four routes in that order. `manager` must outlive the router.
void RegisterDNSRoutes(http::Router& router, Manager& manager);

// {"interfaceName":..,"isAuto":..,"dnsServers":[..] or null}
std::string EncodeStatus(const DNSStatus& status);
// [{"name":..,"displayName":..,"isActive":..},...] or null.
std::string EncodeInterfaces(const std::optional<std::vector<NetworkInterface>>& list);

}  // namespace wf::dns
