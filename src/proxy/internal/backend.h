// What the proxy manager asks of the operating system, and nothing more: the
// manager (manager.cc) owns the log lines, the checks, the error wording and
// the order of steps on every platform; a backend only writes settings, runs
// tools and finds and ends processes. backend_linux.cc speaks to the desktop
// settings (GSettings) and /proc, backend_windows.cc to WinINet and
// PowerShell/tasklist/taskkill; tests/fakes/fake_proxy_backend.h stands in
// for either in tests.
//
// Thread-safe: the manager calls a backend from any thread, concurrently.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/error.h"
#include "platform/run_tool.h"
#include "proxy/manager.h"

namespace wf::proxy::internal {

// The system a backend speaks to: the manager words a few errors and log
// lines, and takes the PowerShell step, the way that system's build does.
enum class System { kLinux, kWindows };

// One process found by name, held until it is ended or dropped (on Linux by
// a pidfd, so that a reused PID is never signalled).
class FoundProcess {
 public:
  virtual ~FoundProcess() = default;
  // The process ID as the system writes it.
  virtual const std::string& id() const = 0;
  // Ends it at once (SIGKILL; taskkill /F). Errors: the system's reason.
  [[nodiscard]] virtual Status End() = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  virtual System system() const = 0;

  // The system proxy settings of each mode (the values of gnome_settings.h
  // or wininet.h). The texts hold no NUL (the manager refuses one). Errors:
  // the system's reason, without context of the manager's.
  [[nodiscard]] virtual Status WritePac(std::string_view url) = 0;
  [[nodiscard]] virtual Status WriteGlobal(std::string_view host, std::string_view port,
                                           std::string_view bypass) = 0;
  [[nodiscard]] virtual Status WriteOff() = 0;

  // Windows: whether the executable search finds "powershell". Asked once
  // per manager, and never of a Linux backend.
  virtual bool HasPowerShell() = 0;
  // Windows: runs PowerShell's kill script with `name` as data
  // (kill_tools::PowerShellCommand). A tool that cannot start is a failed
  // run without output.
  virtual platform::ToolResult RunKillScript(std::string_view name) = 0;

  // Every process whose executable name `wanted` accepts ("chrome.exe" on
  // Windows), each held from before its name was read; on Linux never PID 1,
  // kernel threads or the service itself. Errors: why the process table
  // cannot be read.
  using NameFilter = std::function<bool(std::string_view executable_name)>;
  [[nodiscard]] virtual Result<std::vector<std::unique_ptr<FoundProcess>>> FindProcesses(
      const NameFilter& wanted) = 0;
};

// The platform's backend (backend_linux.cc, backend_windows.cc).
std::unique_ptr<Backend> NewPlatformBackend();

// The manager over `backend`; holds the Config, which must outlive it.
std::unique_ptr<Manager> NewManagerOn(const core::Config& config, std::unique_ptr<Backend> backend);

}  // namespace wf::proxy::internal
