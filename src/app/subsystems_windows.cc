/*
 * Builds the Windows set of subsystems from the config: a proxy manager, a process manager with
 * its hub, and an NVR manager. RegisterRoutes adds their route groups in one fixed order, with the
 * unavailable-capture routes and the file and store routes the caller passes in placed among them.
 * Stop cleans up the process manager, then the NVR manager, logging each step and any error.
 */
#include "app/file_routes.h"
#include "app/subsystems.h"
#include "capture/unavailable.h"
#include "core/log.h"
#include "forward/nvr_manager.h"
#include "forward/routes.h"
#include "process/hub.h"
#include "process/manager.h"
#include "process/routes.h"
#include "proxy/manager.h"
#include "proxy/routes.h"
#include "store/routes.h"

namespace wf::app {
namespace {

// The subsystems ported to Windows so far (ARCHITECTURE.md, "Windows
// build"); the others' routes are not registered and answer 404.
class WindowsSubsystems : public Subsystems {
 public:
  // Keeps only a reference to `config`, so the Config must outlive this object; each manager is
  // built from it here, in member order.
  explicit WindowsSubsystems(const core::Config& config)
      : config_(config),
        proxy_manager_(proxy::NewManager(config)),
        process_manager_(process::NewManager(config)),
        nvr_manager_(std::make_unique<forward::NvrManager>()) {}

  void RegisterRoutes(http::Router& router, InstallManager& installer,
                      store::StoreService& store) override {
    proxy::RegisterProxyRoutes(router, *proxy_manager_);
    process::RegisterProcessRoutes(router, *process_manager_, hub_);
    capture::RegisterUnavailableCaptureRoutes(router);
    RegisterFileRoutes(router, installer, config_);
    forward::RegisterNvrRoutes(router, *nvr_manager_);
    store::RegisterStoreRoutes(router, store);
  }

  // Only the process and NVR managers get cleanup steps here, and the proxy manager gets none. A
  // failing cleanup is logged and does not keep the next one from running.
  void Stop() override {
    core::Log("Cleaning up process manager...");
    if (Status s = process_manager_->Cleanup(); !s.ok()) {
      core::Log("Process manager cleanup error: {}", s.error().text());
    }
    core::Log("Cleaning up NVR manager...");
    if (Status s = nvr_manager_->Cleanup(); !s.ok()) {
      core::Log("NVR manager cleanup error: {}", s.error().text());
    }
  }

 private:
  const core::Config& config_;
  std::unique_ptr<proxy::Manager> proxy_manager_;
  // The hub outlives the process manager, which holds handlers into it.
  process::Hub hub_;
  // Declared after hub_, so it is built after the hub and destroyed before it, which is what keeps
  // the hub alive while its handlers are held.
  std::unique_ptr<process::Manager> process_manager_;
  std::unique_ptr<forward::NvrManager> nvr_manager_;
};

}  // namespace

std::unique_ptr<Subsystems> Subsystems::Create(const core::Config& config) {
  return std::make_unique<WindowsSubsystems>(config);
}

}  // namespace wf::app
