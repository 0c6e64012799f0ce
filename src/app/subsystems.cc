/*
 * Builds and owns the service's subsystem managers from the config and attaches their route groups
 * to a router. The server calls RegisterRoutes with the install manager and store service it owns,
 * and calls Stop during shutdown before closing the store and the HTTP server. Stop ends network
 * tests, processes, capture and NVR forwarding in that order, logging each failure and carrying
 * on. It does not touch the proxy, DNS or system managers.
 */
#include "app/file_routes.h"
#include "app/subsystems.h"
#include "capture/manager.h"
#include "capture/routes.h"
#include "core/log.h"
#include "dns/manager.h"
#include "dns/routes.h"
#include "forward/nvr_manager.h"
#include "forward/routes.h"
#include "nettest/routes.h"
#include "nettest/tester.h"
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

class ServiceSubsystems : public Subsystems {
 public:
  // Members are initialised in declaration order, not list order, so hub_ is built before
  // process_manager_. The config is held by reference and must outlive this object.
  explicit ServiceSubsystems(const core::Config& config)
      : config_(config),
        proxy_manager_(proxy::NewManager(config)),
        process_manager_(process::NewManager(config)),
        dns_manager_(dns::NewManager(config)),
        system_manager_(system::Manager::NewManager()),
        capture_manager_(capture::NewManager()),
        nettest_manager_(nettest::NewManager()),
        nvr_manager_(std::make_unique<forward::NvrManager>()) {}

  // Registration follows the route-table order. Store routes receive the server's store service
  // even while it is still absent.
  void RegisterRoutes(http::Router& router, InstallManager& installer,
                      store::StoreService& store) override {
    proxy::RegisterProxyRoutes(router, *proxy_manager_);
    // The process routes share hub_ with the process manager.
    process::RegisterProcessRoutes(router, *process_manager_, hub_);
    nettest::RegisterNetworkRoutes(router, *nettest_manager_);
    dns::RegisterDNSRoutes(router, *dns_manager_);
    system::RegisterSystemRoutes(router, *system_manager_);
    capture::RegisterCaptureRoutes(router, *capture_manager_);
    // File routes use the server's installer and the config, not a manager of this class.
    RegisterFileRoutes(router, installer, config_);
    forward::RegisterNvrRoutes(router, *nvr_manager_);
    store::RegisterStoreRoutes(router, store);
  }

  void Stop() override {
    // First, and without waiting: connectivity tests in flight end now with
    // their cancellation answer instead of holding the HTTP stop until their
    // own timeouts.
    nettest_manager_->Shutdown();
    core::Log("Cleaning up process manager...");
    // Process cleanup comes second, after the network tests have been cancelled, and a failure
    // here does not stop the later steps.
    if (Status s = process_manager_->Cleanup(); !s.ok()) {
      core::Log("Process manager cleanup error: {}", s.error().text());
    }
    // Capture is stopped only when it reports running, and the device is named in the log.
    if (capture::CaptureStatus st = capture_manager_->GetStatus(); st.running) {
      core::Log("Stopping tipcap capture on {} ...", st.device);
      if (Status s = capture_manager_->Stop(); !s.ok()) {
        core::Log("Failed to stop tipcap manager: {}", s.error().text());
      }
    }
    core::Log("Cleaning up NVR manager...");
    // NVR cleanup is last; its error is only logged, as Stop returns nothing.
    if (Status s = nvr_manager_->Cleanup(); !s.ok()) {
      core::Log("NVR manager cleanup error: {}", s.error().text());
    }
  }

 private:
  const core::Config& config_;
  std::unique_ptr<proxy::Manager> proxy_manager_;
  // The hub is declared before the process manager, which holds handlers
  // into it.
  process::Hub hub_;
  std::unique_ptr<process::Manager> process_manager_;
  std::unique_ptr<dns::Manager> dns_manager_;
  std::unique_ptr<system::Manager> system_manager_;
  std::unique_ptr<capture::Manager> capture_manager_;
  std::unique_ptr<nettest::Manager> nettest_manager_;
  std::unique_ptr<forward::NvrManager> nvr_manager_;
};

}  // namespace

// Create is the only way the server obtains its Subsystems; the config given here is kept by
// reference.
std::unique_ptr<Subsystems> Subsystems::Create(const core::Config& config) {
  return std::make_unique<ServiceSubsystems>(config);
}

}  // namespace wf::app
