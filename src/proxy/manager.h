// System proxy control and kill-by-name.
//
// One manager for every platform (manager.cc) over a backend that speaks to
// the system (internal/backend.h): on Linux the desktop's proxy settings
// (GSettings schema org.gnome.system.proxy, see gnome_settings.h) and /proc;
// on Windows WinINet (wininet.h) and PowerShell or tasklist/taskkill
// (kill_tools.h). The manager keeps no state and takes no lock: the system
// settings are the only state, each change writes a whole mode, and the last
// write wins.
//
// Thread-safe: every operation may be called from any thread at any time.
#pragma once

#include <memory>
#include <string_view>

#include "core/config.h"
#include "core/error.h"

namespace wf::proxy {

class Manager {
 public:
  virtual ~Manager() = default;

  // Ends every process whose executable name matches the case-insensitive
  // wildcard pattern "*<name>*" (* and ? in the name keep their meaning,
  // input/wildcard.h). On Linux never PID 1, kernel threads or the service
  // itself. A process that cannot be ended is a logged warning, not a
  // failure; no match succeeds. Errors: "invalid process name:
  // <ValidateKillName error>" (a name of wildcards alone among them),
  // "failed to list processes: <reason>", on Windows "failed to kill
  // processes with PowerShell: <how it ended>, output: <its output>".
  [[nodiscard]] virtual Status Kill(std::string_view name) = 0;
  // Activates the fixed proxy host:port with the filtered bypass list.
  // Inputs are checked by the caller (ValidateGlobalProxy). Errors: "invalid
  // argument" when a value holds a NUL; "system proxy settings: <reason>"
  // (Windows: "InternetSetOption failed: InternetSetOption(<call>): <reason>").
  [[nodiscard]] virtual Status SetGlobalProxy(std::string_view host, std::string_view port,
                                              std::string_view bypass) = 0;
  // Activates the PAC URL. Errors: "failed to set PAC proxy: invalid
  // argument" when it holds a NUL; "failed to set PAC proxy: system proxy
  // settings: <reason>" (Windows: the WinINet call's name for the context).
  [[nodiscard]] virtual Status SetPACProxy(std::string_view url) = 0;
  // Direct access; the other modes' values stay stored. Errors:
  // "failed to turn off proxy: system proxy settings: <reason>" (Windows as
  // for the PAC URL).
  [[nodiscard]] virtual Status TurnOffProxy() = 0;
};

// The platform's manager; holds the Config, which must outlive it.
std::unique_ptr<Manager> NewManager(const core::Config& config);

}  // namespace wf::proxy
