// The Linux proxy manager: desktop proxy settings through GSettings and kill
// by name through /proc.
#include <string>

#include "core/log.h"
#include "input/checks.h"
#include "proxy/gnome_settings.h"
#include "proxy/internal/desktop_settings_linux.h"
#include "proxy/internal/proc_kill_linux.h"
#include "proxy/kill_name.h"
#include "proxy/manager.h"

namespace wf::proxy {
namespace {

// Prefixes every settings failure, so errors read "system proxy settings: <reason>".
constexpr char kSettingsContext[] = "system proxy settings";

class LinuxManager : public Manager {
 public:
  // The options are moved in and stay const, so proc_root is fixed for the manager's life.
  LinuxManager(const core::Config& config, LinuxOptions options)
      : config_(config), options_(std::move(options)) {}

  Status Kill(std::string_view name) override {
    core::Log("Killing processes with name: {}", name);
    if (Status valid = ValidateKillName(name); !valid.ok()) {
      return Error::Wrap("invalid process name", valid.error());
    }
    // The name is checked here as well as in the route; scanning and ending the matches is left to
    // KillMatching under options_.proc_root.
    return internal::KillMatching(options_.proc_root, name);
  }

  Status SetGlobalProxy(std::string_view host, std::string_view port,
                        std::string_view bypass) override {
    core::Log("Setting global proxy to {}:{} with bypass: {}", host, port, bypass);
    // Settings are C strings; a NUL cannot be stored (as on Windows, where
    // the UTF-16 conversion refuses it).
    for (std::string_view v : {host, port, bypass}) {
      // Checked before any write and returned unwrapped, so a NUL in any value leaves the settings
      // untouched.
      if (v.find('\0') != std::string_view::npos) return Error("invalid argument");
    }
    // Building the write list can fail on its own, before Apply runs; that error gets the same
    // settings prefix as a failed Apply.
    Result<std::vector<gnome::Write>> writes = gnome::GlobalWrites(host, port, bypass);
    if (!writes.ok()) return Error::Wrap(kSettingsContext, writes.error());
    if (Status s = settings_.Apply(*writes); !s.ok()) return Error::Wrap(kSettingsContext, s.error());
    return OkStatus();
  }

  Status SetPACProxy(std::string_view url) override {
    core::Log("Setting PAC proxy to: {}", url);
    if (Status s = settings_.Apply(gnome::PacWrites(url)); !s.ok()) {
      // Wrapped twice: the log gets "system proxy settings: <reason>", the caller "failed to set
      // PAC proxy: system proxy settings: <reason>".
      Error err = Error::Wrap(kSettingsContext, s.error());
      core::Log("Failed to set PAC proxy: {}", err.text());
      return Error::Wrap("failed to set PAC proxy", err);
    }
    core::Log("Successfully set PAC proxy");
    return OkStatus();
  }

  Status TurnOffProxy() override {
    core::Log("Turning off proxy");
    // Same wrapping as for PAC, with "failed to turn off proxy" outermost.
    if (Status s = settings_.Apply(gnome::OffWrites()); !s.ok()) {
      Error err = Error::Wrap(kSettingsContext, s.error());
      core::Log("Failed to turn off proxy: {}", err.text());
      return Error::Wrap("failed to turn off proxy", err);
    }
    core::Log("Successfully turned off proxy");
    return OkStatus();
  }

 private:
  // Immutable after construction. No operation reads the Config.
  [[maybe_unused]] const core::Config& config_;
  const LinuxOptions options_;
  // Thread-safe on its own.
  internal::DesktopSettings settings_;
};

}  // namespace

// Lets a caller choose the options, for example another proc_root; NewManager uses
// default-constructed ones.
std::unique_ptr<Manager> NewLinuxManager(const core::Config& config, LinuxOptions options) {
  return std::make_unique<LinuxManager>(config, std::move(options));
}

std::unique_ptr<Manager> NewManager(const core::Config& config) {
  return NewLinuxManager(config, LinuxOptions{});
}

}  // namespace wf::proxy
