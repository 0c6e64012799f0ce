#include "app/file_routes.h"
#include "app/subsystems.h"
#include "capture/manager.h"
#include "capture/routes.h"
#include "core/log.h"
#include "process/hub.h"
#include "process/manager.h"
#include "process/routes.h"
#include "proxy/manager.h"
#include "proxy/routes.h"
#include "store/routes.h"
#include "system/manager.h"
#include "system/routes.h"

namespace wf::app {
namespace {

// The subsystems ported to Windows so far (ARCHITECTURE.md, "Windows
// build"); the others' routes are not registered and answer 404.
class WindowsSubsystems : public Subsystems {
 public:
  explicit WindowsSubsystems(const core::Config& config)
      : config_(config),
        proxy_manager_(proxy::NewManager(config)),
        process_manager_(process::NewManager(config)),
        system_manager_(system::Manager::NewManager()),
        capture_manager_(capture::NewManager()) {}

  void RegisterRoutes(http::Router& router, InstallManager& installer,
                      store::StoreService& store) override {
    proxy::RegisterProxyRoutes(router, *proxy_manager_);
    process::RegisterProcessRoutes(router, *process_manager_, hub_);
    system::RegisterSystemRoutes(router, *system_manager_);
    capture::RegisterCaptureRoutes(router, *capture_manager_);
    RegisterFileRoutes(router, installer, config_);
    store::RegisterStoreRoutes(router, store);
  }

  void Stop() override {
    core::Log("Cleaning up process manager...");
    if (Status s = process_manager_->Cleanup(); !s.ok()) {
      core::Log("Process manager cleanup error: {}", s.error().text());
    }
    if (capture::CaptureStatus st = capture_manager_->GetStatus(); st.running) {
      core::Log("Stopping tipcap capture on {} ...", st.device);
      if (Status s = capture_manager_->Stop(); !s.ok()) {
        core::Log("Failed to stop tipcap manager: {}", s.error().text());
      }
    }
  }

 private:
  const core::Config& config_;
  std::unique_ptr<proxy::Manager> proxy_manager_;
  // The hub outlives the process manager, which holds handlers into it.
  process::Hub hub_;
  std::unique_ptr<process::Manager> process_manager_;
  std::unique_ptr<system::Manager> system_manager_;
  std::unique_ptr<capture::Manager> capture_manager_;
};

}  // namespace

std::unique_ptr<Subsystems> Subsystems::Create(const core::Config& config) {
  return std::make_unique<WindowsSubsystems>(config);
}

}  // namespace wf::app
