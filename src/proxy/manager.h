// System proxy control and kill-by-name.
//
// On Linux the system proxy is the desktop's proxy settings (GSettings schema
// org.gnome.system.proxy, see gnome_settings.h) and Kill walks /proc; the
// Windows rules live in wininet.h. The manager keeps no state: the system
// settings are the only state, and the last write wins.
//
// Thread-safe: every operation may be called from any thread at any time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/error.h"

namespace wf::proxy {

class Manager {
 public:
  virtual ~Manager() = default;

  // Ends every process whose executable name matches the case-insensitive
  // wildcard pattern "*<name>*" (* and ? in the name keep their meaning).
  // Never signals PID 1, kernel threads or the service itself. A process that
  // cannot be signalled is a logged warning, not a failure; no match succeeds.
  // Errors: "invalid process name: <ValidateKillName error>" (a name of
  // wildcards alone among them), "failed to list processes: <reason>".
  [[nodiscard]] virtual Status Kill(std::string_view name) = 0;
  // Activates the fixed proxy host:port with the filtered bypass list.
  // Inputs are checked by the caller (ValidateGlobalProxy). Errors: "invalid
  // argument" when a value holds a NUL; "system proxy settings: <reason>".
  [[nodiscard]] virtual Status SetGlobalProxy(std::string_view host, std::string_view port,
                                              std::string_view bypass) = 0;
  // Activates the PAC URL. Errors: "failed to set PAC proxy: system proxy settings: <reason>".
  [[nodiscard]] virtual Status SetPACProxy(std::string_view url) = 0;
  // Direct access; the other modes' values stay stored. Errors:
  // "failed to turn off proxy: system proxy settings: <reason>".
  [[nodiscard]] virtual Status TurnOffProxy() = 0;
};

// Where the Linux manager looks; tests point it at fixtures.
struct LinuxOptions {
  std::string proc_root = "/proc";
};

// The platform's manager; holds the Config, which must outlive it.
std::unique_ptr<Manager> NewManager(const core::Config& config);
std::unique_ptr<Manager> NewLinuxManager(const core::Config& config, LinuxOptions options);

}  // namespace wf::proxy
