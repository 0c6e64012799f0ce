#include "app/server.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "app/file_routes.h"
#include "app/install.h"
#include "capture/manager.h"
#include "capture/routes.h"
#include "core/log.h"
#include "core/mutex.h"
#include "dns/manager.h"
#include "dns/routes.h"
#include "forward/nvr_manager.h"
#include "forward/routes.h"
#include "http/http_server.h"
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

bool IsTcpAddress(std::string_view addr, std::string* host, int64_t* port) {
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= addr.size()) return false;
  std::string_view h = addr.substr(0, colon);
  std::string_view p = addr.substr(colon + 1);
  if (p.size() > 18) return false;
  int64_t value = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (h.find('/') != std::string_view::npos) return false;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (host != nullptr) *host = std::string(h);
  if (port != nullptr) *port = value;
  return true;
}

namespace {

class ServerImpl : public Server {
 public:
  ServerImpl(std::string addr, const core::Config& config, int64_t port)
      : addr_(std::move(addr)),
        config_(config),
        port_(port),
        tcp_(IsTcpAddress(addr_)),
        http_(http::HttpServer::Create()),
        installer_(NewInstallManager(config)),
        proxy_manager_(proxy::NewManager(config)),
        process_manager_(process::NewManager(config)),
        dns_manager_(dns::NewManager(config)),
        system_manager_(system::Manager::NewManager()),
        capture_manager_(capture::NewManager()),
        nettest_manager_(nettest::NewManager()),
        nvr_manager_(std::make_unique<forward::NvrManager>()) {}

  Status Start() override {
    SetupRoutes();
    if (tcp_) {
      std::string host;
      int64_t port = 0;
      IsTcpAddress(addr_, &host, &port);
      if (Status s = http_->ListenTcp(host, port); !s.ok()) {
        core::Log("Failed to create TCP listener: {}", s.error().text());
        return s;
      }
      core::Log("TCP listener created successfully on {}", addr_);
      core::Log("Server started successfully, listening on TCP: {}", addr_);
      return OkStatus();
    }
    if (Status s = RemovePath(); !s.ok()) {
      core::Log("Failed to remove existing socket file: {}", s.error().text());
      return s;
    }
    if (Status s = CreateSocket(); !s.ok()) return s;
    core::Log("Server started successfully, listening on Unix socket: {}", addr_);
    return OkStatus();
  }

  Status Shutdown(std::chrono::steady_clock::time_point deadline) override {
    // Errors of the manager steps are logged and never stop the sequence.
    core::Log("Cleaning up process manager...");
    if (Status s = process_manager_->Cleanup(); !s.ok()) {
      core::Log("Process manager cleanup error: {}", s.error().text());
    }
    if (capture::Status st = capture_manager_->Status(); st.running) {
      core::Log("Stopping tipcap capture on {} ...", st.device);
      if (Status s = capture_manager_->Stop(); !s.ok()) {
        core::Log("Failed to stop tipcap manager: {}", s.error().text());
      }
    }
    if (nvr_manager_) {
      core::Log("Cleaning up NVR manager...");
      if (Status s = nvr_manager_->Cleanup(); !s.ok()) {
        core::Log("NVR manager cleanup error: {}", s.error().text());
      }
    }
    if (store_.present()) {
      core::Log("Closing store manager...");
      if (Status s = store_.Close(); !s.ok()) {
        core::Log("Store manager close error: {}", s.error().text());
      }
    }
    if (Status s = http_->Shutdown(deadline); !s.ok()) return s;
    if (!tcp_) {
      std::error_code ec;
      std::filesystem::remove_all(addr_, ec);
      if (ec) core::Log("Failed to remove socket file: {}", ec.message());
    }
    core::Log("Server shutdown completed");
    return OkStatus();
  }

 private:
  void SetupRoutes() {
    core::Log("Setting up routes for server");
    http_->SetMiddleware(
        [this](const http::Request&, http::Response& res) { return CommonMiddleware(res); });
    RegisterRoutes(*http_);
  }

 public:
  void RegisterRoutes(http::Router& router) override {
    // Route groups in the order of the route table.
    proxy::RegisterProxyRoutes(router, *proxy_manager_);
    process::RegisterProcessRoutes(router, *process_manager_, hub_);
    nettest::RegisterNetworkRoutes(router, *nettest_manager_);
    dns::RegisterDNSRoutes(router, *dns_manager_);
    system::RegisterSystemRoutes(router, *system_manager_);
    capture::RegisterCaptureRoutes(router, *capture_manager_);
    RegisterFileRoutes(router, *installer_, config_);
    forward::RegisterNvrRoutes(router, *nvr_manager_);
    store::RegisterStoreRoutes(router, store_);
  }

 private:

  // On a Unix socket the socket file may be deleted while we run (temp
  // cleaners); the next request through any still-open connection brings it
  // back.
  bool CommonMiddleware(http::Response& res) {
    if (tcp_ || config_.IsWindows) return true;
    wf::MutexLock lock(recreate_mu_);
    struct stat st{};
    if (::lstat(addr_.c_str(), &st) == 0) return true;
    core::Log("Socket file not found, recreating...");
    Status s = RemovePath();
    if (!s.ok()) {
      core::Log("Failed to remove existing socket file: {}", s.error().text());
    } else {
      s = CreateSocket();
    }
    if (s.ok()) return true;
    core::Log("Failed to recreate socket: {}", s.error().text());
    res.Envelope(500, "Failed to recreate socket: " + s.error().text());
    return false;
  }

  Status RemovePath() {
    std::error_code ec;
    std::filesystem::remove_all(addr_, ec);
    if (ec) return Error("remove " + addr_ + ": " + ec.message());
    return OkStatus();
  }

  Status CreateSocket() {
    if (Status s = http_->ListenUnix(addr_); !s.ok()) {
      core::Log("Failed to create initial socket: {}", s.error().text());
      return s;
    }
    if (::chmod(addr_.c_str(), 0666) != 0) {
      Error err("chmod " + addr_ + ": " + std::strerror(errno));
      core::Log("Failed to set socket permissions: {}", err.text());
      return err;
    }
    core::Log("Socket created successfully");
    return OkStatus();
  }

  const std::string addr_;
  const core::Config& config_;
  const int64_t port_;
  const bool tcp_;
  std::unique_ptr<http::HttpServer> http_;
  // The managers, one per subsystem; each guards its own state. The hub is
  // declared before the process manager, which holds handlers into it.
  std::unique_ptr<InstallManager> installer_;
  std::unique_ptr<proxy::Manager> proxy_manager_;
  process::Hub hub_;
  std::unique_ptr<process::Manager> process_manager_;
  std::unique_ptr<dns::Manager> dns_manager_;
  std::unique_ptr<system::Manager> system_manager_;
  std::unique_ptr<capture::Manager> capture_manager_;
  std::unique_ptr<nettest::Manager> nettest_manager_;
  std::unique_ptr<forward::NvrManager> nvr_manager_;
  store::StoreService store_;  // absent until POST /store/init
  // Serialises socket re-creation so concurrent requests recreate it once.
  wf::Mutex recreate_mu_;
};

}  // namespace

std::unique_ptr<Server> Server::NewServer(std::string addr, const core::Config& config,
                                          int64_t port) {
  return std::make_unique<ServerImpl>(std::move(addr), config, port);
}

}  // namespace wf::app
