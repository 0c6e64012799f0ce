/*
 * Windows build of NewInstallManager. The returned manager keeps a reference to the config and
 * answers every Install call with an error, whatever the source, so RunInstall exits with status
 * 1.
 */
#include "app/install.h"

namespace wf::app {
namespace {

class WindowsInstallManager : public InstallManager {
 public:
  explicit WindowsInstallManager(const core::Config& config) : config_(config) {}
  Status Install(const std::string&) override {
    return Error("Windows implementation not yet available");
  }

 private:
  const core::Config& config_;
};

}  // namespace

std::unique_ptr<InstallManager> NewInstallManager(const core::Config& config) {
  return std::make_unique<WindowsInstallManager>(config);
}

}  // namespace wf::app
