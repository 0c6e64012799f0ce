// The kernel's IPv4 route table as Linux prints it in /proc/net/route. Pure
// (built on every platform) and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wf::platform {

// The interface of the best default route in the text of /proc/net/route:
// destination and mask 0, route up, lowest metric, the first such line on a
// tie. nullopt when there is none.
std::optional<std::string> DefaultRouteInterface(std::string_view proc_net_route);

}  // namespace wf::platform
