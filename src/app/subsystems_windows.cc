#include "app/file_routes.h"
#include "app/subsystems.h"
#include "capture/unavailable.h"
#include "store/routes.h"

namespace wf::app {
namespace {

// The subsystems ported to Windows so far (ARCHITECTURE.md, "Windows
// build"); the others' routes are not registered and answer 404.
class WindowsSubsystems : public Subsystems {
 public:
  explicit WindowsSubsystems(const core::Config& config) : config_(config) {}

  void RegisterRoutes(http::Router& router, InstallManager& installer,
                      store::StoreService& store) override {
    capture::RegisterUnavailableCaptureRoutes(router);
    RegisterFileRoutes(router, installer, config_);
    store::RegisterStoreRoutes(router, store);
  }

  void Stop() override {}

 private:
  const core::Config& config_;
};

}  // namespace

std::unique_ptr<Subsystems> Subsystems::Create(const core::Config& config) {
  return std::make_unique<WindowsSubsystems>(config);
}

}  // namespace wf::app
