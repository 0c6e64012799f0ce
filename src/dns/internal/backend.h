// The operating system's side of DNS control: what the neutral manager
// (manager.cc) asks of the platform. A backend only talks to the system (runs
// a tool, reads a table) and reads the answer with the rules of rules.h; it
// logs nothing and words no error of the API: the manager owns the log
// lines, the error texts and the order of the steps.
//
// Implementations: the Linux backend (systemd-resolved through resolvectl,
// /proc/net/route, getifaddrs; backend_linux.cc), the netsh backend
// (netstat, netsh and the adapter list; netsh_backend.h, built everywhere)
// and tests/fakes/fake_dns_backend.h.
//
// A step that runs a tool answers with the tool's end and what it printed
// (platform::ToolResult); a step that reads the system directly answers the
// same way with an empty output, so every failure is logged alike.
//
// Thread-safe: the manager calls any operation from any thread, reads
// alongside changes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "dns/internal/record.h"
#include "dns/manager.h"
#include "platform/run_tool.h"

namespace wf::dns::internal {

using Run = platform::ToolResult;

// Where the route table's default route leads: to an interface it names
// (Linux's table), or to the address of the interface that carries it
// (netstat names no interface). Exactly one is set.
struct DefaultRoute {
  std::string name;     // the interface's name
  std::string address;  // the interface's address
};

struct RouteLookup {
  Run run;
  // Read from the table when `run` succeeded; nullopt when it has none.
  std::optional<DefaultRoute> route;
};

struct ShownServers {
  Run run;  // its output is what the status's servers are read from
  // The tool says the servers come from DHCP (netsh); resolvectl does not
  // say, so the Linux backend leaves it false and the record tells.
  bool from_dhcp = false;
  // The servers in the form RestoreServers takes back (Linux).
  std::vector<std::string> servers;
};

struct InterfaceList {
  Run run;
  std::optional<std::vector<NetworkInterface>> list;  // nullopt: none
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Reads the routing table and finds its default route.
  virtual RouteLookup FindDefaultRoute() = 0;
  // The three steps below have defaults for a platform that never takes
  // them (an error: "<step>: not a step of this platform").
  //
  // Only asked when the default route gave an address: the first interface,
  // in the system's order, that holds it; nullopt when none does.
  virtual Result<std::optional<std::string>> InterfaceWithAddress(const std::string& address);
  // Only asked when no interface holds that address: a second reading of
  // the routes. Its error is never shown.
  virtual Result<std::string> DefaultInterfaceByRoutes();

  // The current servers of interface `name`.
  virtual ShownServers ShowServers(const std::string& name) = 0;
  // Makes `primary` the interface's only server.
  virtual Run SetPrimary(const std::string& iface, const std::string& primary) = 0;
  // Adds `secondary` after `primary`, which SetPrimary has just set.
  virtual Run AddSecondary(const std::string& iface, const std::string& primary,
                           const std::string& secondary) = 0;
  // Hands the interface's DNS back to the system (Linux: resolved drops our
  // servers; Windows: the servers come from DHCP again).
  virtual Run Revert(const std::string& iface) = 0;
  // Only asked where a record is kept, after a Revert: gives the interface
  // the servers ShowServers saw before the first change.
  virtual Run RestoreServers(const std::string& iface, const std::vector<std::string>& servers);

  virtual InterfaceList ListInterfaces() = 0;
};

// The manager (manager.cc) over `backend` and, where the platform needs one,
// `record` (nullptr: none; the backend then tells whether servers come from
// DHCP, and Revert alone hands a link back).
std::unique_ptr<Manager> NewManagerOver(std::unique_ptr<Backend> backend,
                                        std::unique_ptr<Record> record);

}  // namespace wf::dns::internal
