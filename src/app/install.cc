#include "app/install.h"

namespace wf::app {
namespace {

// Installation is not offered on any platform yet; the refusal's text is the
// platform's.
class UnavailableInstallManager : public InstallManager {
 public:
  explicit UnavailableInstallManager(const core::Config& config) : config_(config) {}
  Status Install(const std::string&) override {
    return Error(config_.IsWindows ? "Windows implementation not yet available"
                                   : "installation is not supported on this platform");
  }

 private:
  const core::Config& config_;
};

}  // namespace

std::unique_ptr<InstallManager> NewInstallManager(const core::Config& config) {
  return std::make_unique<UnavailableInstallManager>(config);
}

}  // namespace wf::app
