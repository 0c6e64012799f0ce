// The proxy manager of every platform: the log lines, the checks, the error
// wording and the order of steps, over a backend that only speaks to the
// system (internal/backend.h).
#include "proxy/manager.h"

#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>

#include "core/log.h"
#include "input/wildcard.h"
#include "proxy/internal/backend.h"
#include "proxy/kill_name.h"

namespace wf::proxy {
namespace {

using internal::Backend;
using internal::FoundProcess;
using internal::System;

// Where the platforms' builds word things differently. WinINet's errors name
// the call that failed, the desktop settings' say what was being written.
struct Wording {
  // Wraps every failed settings write.
  std::string_view settings;
  // Wraps a failed global proxy write.
  std::string_view global_failed;
  // Ends "Successfully killed N processes with name: X".
  std::string_view killed_each;
  // Kill by name takes PowerShell when the system has it.
  bool looks_for_powershell;
};

constexpr Wording kLinuxWording{"system proxy settings", "", "", false};
constexpr Wording kWindowsWording{"", "InternetSetOption failed", " using taskkill", true};

// `s` inside `context`, when there is one.
Status Within(std::string_view context, Status s) {
  if (s.ok() || context.empty()) return s;
  return Error::Wrap(std::string(context), s.error());
}

// The system takes each value as a C string, where a NUL would cut it short.
bool HoldsNul(std::initializer_list<std::string_view> values) {
  for (std::string_view v : values) {
    if (v.find('\0') != std::string_view::npos) return true;
  }
  return false;
}

class ProxyManager final : public Manager {
 public:
  ProxyManager(const core::Config& config, std::unique_ptr<Backend> backend)
      : config_(config),
        backend_(std::move(backend)),
        wording_(backend_->system() == System::kWindows ? kWindowsWording : kLinuxWording) {}

  Status Kill(std::string_view name) override {
    core::Log("Killing processes with name: {}", name);
    if (Status valid = ValidateKillName(name); !valid.ok()) {
      return Error::Wrap("invalid process name", valid.error());
    }
    return HasPowerShell() ? KillWithPowerShell(name) : KillEach(name);
  }

  Status SetGlobalProxy(std::string_view host, std::string_view port,
                        std::string_view bypass) override {
    core::Log("Setting global proxy to {}:{} with bypass: {}", host, port, bypass);
    // Refused before any write, unwrapped.
    if (HoldsNul({host, port, bypass})) return Error("invalid argument");
    return Within(wording_.global_failed,
                  Within(wording_.settings, backend_->WriteGlobal(host, port, bypass)));
  }

  Status SetPACProxy(std::string_view url) override {
    core::Log("Setting PAC proxy to: {}", url);
    Status s = HoldsNul({url}) ? Error("invalid argument")
                               : Within(wording_.settings, backend_->WritePac(url));
    if (!s.ok()) {
      core::Log("Failed to set PAC proxy: {}", s.error().text());
      return Error::Wrap("failed to set PAC proxy", s.error());
    }
    core::Log("Successfully set PAC proxy");
    return OkStatus();
  }

  Status TurnOffProxy() override {
    core::Log("Turning off proxy");
    if (Status s = Within(wording_.settings, backend_->WriteOff()); !s.ok()) {
      core::Log("Failed to turn off proxy: {}", s.error().text());
      return Error::Wrap("failed to turn off proxy", s.error());
    }
    core::Log("Successfully turned off proxy");
    return OkStatus();
  }

 private:
  bool HasPowerShell() {
    if (!wording_.looks_for_powershell) return false;
    std::call_once(powershell_once_, [this] {
      has_powershell_ = backend_->HasPowerShell();
      core::Log("PowerShell availability check: {}", has_powershell_);
    });
    return has_powershell_;
  }

  // One run of PowerShell's script ends every match; a failure that only
  // says nothing matched is no failure.
  Status KillWithPowerShell(std::string_view name) {
    platform::ToolResult run = backend_->RunKillScript(name);
    if (run.status.ok()) {
      core::Log("Successfully killed processes with name: {} using PowerShell", name);
      return OkStatus();
    }
    if (run.output.find("Cannot find a process") != std::string::npos) {
      core::Log("No processes found with name: {}", name);
      return OkStatus();
    }
    return Error(fmt::format("failed to kill processes with PowerShell: {}, output: {}",
                             run.status.error().text(), run.output));
  }

  // Finds every match first, then ends each; one that cannot be ended is a
  // warning, and the count includes it.
  Status KillEach(std::string_view name) {
    const std::string pattern = "*" + std::string(name) + "*";
    Result<std::vector<std::unique_ptr<FoundProcess>>> found =
        backend_->FindProcesses([&pattern](std::string_view executable) {
          return input::MatchWildcard(executable, pattern, input::kShellWildcards);
        });
    if (!found.ok()) return Error::Wrap("failed to list processes", found.error());
    if (found->empty()) {
      core::Log("No processes found with name: {}", name);
      return OkStatus();
    }
    for (const std::unique_ptr<FoundProcess>& process : *found) {
      if (Status s = process->End(); !s.ok()) {
        core::Log("Warning: failed to kill process with PID {}: {}", process->id(),
                  s.error().text());
      }
    }
    core::Log("Successfully killed {} processes with name: {}{}", found->size(), name,
              wording_.killed_each);
    return OkStatus();
  }

  // Immutable after construction. No operation reads the Config.
  [[maybe_unused]] const core::Config& config_;
  const std::unique_ptr<Backend> backend_;  // thread-safe on its own
  const Wording& wording_;
  // Set once under powershell_once_; concurrent first callers wait for it.
  std::once_flag powershell_once_;
  bool has_powershell_ = false;
};

}  // namespace

namespace internal {

std::unique_ptr<Manager> NewManagerOn(const core::Config& config, std::unique_ptr<Backend> backend) {
  return std::make_unique<ProxyManager>(config, std::move(backend));
}

}  // namespace internal

std::unique_ptr<Manager> NewManager(const core::Config& config) {
  return internal::NewManagerOn(config, internal::NewPlatformBackend());
}

}  // namespace wf::proxy
