// DNS control of the default interface, DNS status and the interface list.
//
// One manager (manager.cc) owns the behaviour on every platform: the log
// lines, the error texts, the order of the steps and the lock that makes
// changes take turns. It calls a backend that only talks to the system
// (internal/backend.h):
//  - Linux: systemd-resolved's tool resolvectl (an argument vector, never a
//    shell); the default interface is the IPv4 default route with the
//    lowest metric in /proc/net/route. Before the first change of a link its
//    current servers are saved in a small record file, so that SetAutoDNS
//    can give them back after `resolvectl revert` and a DHCP-managed link is
//    never left without servers, also across restarts. A link without a
//    record is automatic already: SetAutoDNS leaves it alone. A record that
//    cannot be read or trusted (internal/link_record.h) fails every
//    operation that needs it with "DNS record <path>: <reason>", before any
//    tool changes anything, and is left as it is.
//  - Windows: netstat and netsh (argument vectors, no console window), their
//    English output read by the rules of rules.h; the default interface is
//    the adapter (GetAdaptersAddresses, friendly names) that holds the
//    address of netstat's first default route. Windows keeps no record:
//    netsh's "source=dhcp" gives the adapter its DHCP servers back.
//
// The input is checked once, by the routes (validate.h): every operation
// takes values that passed those checks.
//
// Thread-safe: every operation may be called from any thread. Changes
// (SetDNS, SetAutoDNS) take turns, so the saved record always holds the
// servers from before the first change; reads run alongside them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/error.h"

namespace wf::dns {

struct DNSStatus {
  std::string InterfaceName;
  bool IsAuto = false;
  // Every dotted quad of the tool's output in order; nullopt when none.
  std::optional<std::vector<std::string>> DNSServers;
};

struct NetworkInterface {
  std::string Name;
  std::string DisplayName;  // always equal to Name
  bool IsActive = false;    // administratively up and carrier present
};

class Manager {
 public:
  virtual ~Manager() = default;

  // `name` passed ValidateInterfaceName. Errors: "failed to get DNS status:
  // <tool or record failure>".
  [[nodiscard]] virtual Result<DNSStatus> GetDNSStatus(const std::string& name) = 0;
  // Errors: "failed to get routing table: <reason>", "no default route found";
  // Windows also "failed to get network interfaces: <reason>", "failed to
  // find interface with IP <address>".
  [[nodiscard]] virtual Result<std::string> GetDefaultInterface() = 0;
  // Linux: every interface but loopback in index order; Windows: every line
  // of netsh's interface table. nullopt when there is none.
  // Errors: "failed to list network interfaces: <reason>".
  [[nodiscard]] virtual Result<std::optional<std::vector<NetworkInterface>>>
  ListNetworkInterfaces() = 0;
  // Linux: a link without a record is left as it is. Errors: "failed to get
  // default interface: <error>", "failed to set auto DNS: <tool or record
  // failure>".
  [[nodiscard]] virtual wf::Status SetAutoDNS() = 0;
  // The primary alone, then (when `secondary` is not empty) both; each
  // passed ValidateDNSServer. A failed second step leaves the primary set.
  // Errors: "failed to get default interface: ...", "failed to save DNS
  // servers: <tool or record failure>" (Linux), "failed to set primary DNS:
  // ...", "failed to set secondary DNS: ...".
  [[nodiscard]] virtual wf::Status SetDNS(const std::string& primary,
                                          const std::string& secondary) = 0;
};

// Where the Linux manager looks; tests point it at fixtures.
struct LinuxOptions {
  std::string route_table = "/proc/net/route";
  // The resolvectl program: a bare name is searched on PATH.
  std::string resolvectl = "resolvectl";
  // The saved-servers record; empty means RecordPath(config).
  std::string record_path;
};

// $HOME/.local/share/<AppName>/dns-links.json, beside the log folder; when
// HOME is empty, <temporary folder>/<AppName>-dns-<uid>/dns-links.json.
std::string RecordPath(const core::Config& config);

// The platform's manager; holds the Config, which must outlive it.
std::unique_ptr<Manager> NewManager(const core::Config& config);
std::unique_ptr<Manager> NewLinuxManager(const core::Config& config, LinuxOptions options);

}  // namespace wf::dns
