#include "app/server.h"

#include <filesystem>
#include <string>
#include <vector>

#include "app/install.h"
#include "app/subsystems.h"
#include "core/log.h"
#include "core/mutex.h"
#include "http/handler.h"
#include "http/http_server.h"
#include "store/routes.h"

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
        subsystems_(Subsystems::Create(config)) {}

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
    std::vector<std::string> logs;
    Status created = CreateSocket(logs);
    for (const std::string& line : logs) core::LogLine(line);
    if (!created.ok()) return created;
    core::Log("Server started successfully, listening on Unix socket: {}", addr_);
    return OkStatus();
  }

  Status Shutdown(std::chrono::steady_clock::time_point deadline) override {
    // Errors of the manager steps are logged and never stop the sequence.
    subsystems_->Stop();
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
    http_->SetMiddleware([this](const http::Request& req, http::Response& res) {
      return CommonMiddleware(req, res);
    });
    RegisterRoutes(*http_);
  }

 public:
  void RegisterRoutes(http::Router& router) override {
    subsystems_->RegisterRoutes(router, *installer_, store_);
  }

 private:

  // On a Unix socket the socket file may be deleted while we run (temp
  // cleaners); the next request through any still-open connection brings it
  // back. The file is there on nearly every request, so requests check
  // without the lock; only those that find it gone take the lock, and the
  // first of them recreates it.
  bool CommonMiddleware(const http::Request& req, http::Response& res) {
    if (tcp_ || config_.IsWindows) return true;
    if (SocketFileExists()) return true;
    std::vector<std::string> logs;  // written once the lock is released
    Status s = OkStatus();
    {
      wf::MutexLock lock(recreate_mu_);
      if (SocketFileExists()) return true;  // recreated while we waited
      logs.push_back("Socket file not found, recreating...");
      s = RemovePath();
      if (!s.ok()) {
        logs.push_back("Failed to remove existing socket file: " + s.error().text());
      } else {
        s = CreateSocket(logs);
      }
    }
    for (const std::string& line : logs) core::LogLine(line);
    // A failure is answered as a route's failed call is, through the frame.
    static constexpr http::RouteTexts kNoTexts{};
    http::Exchange ex(kNoTexts, req, res);
    return !ex.Failed(s, "Failed to recreate socket");
  }

  bool SocketFileExists() const {
    std::error_code ec;
    return std::filesystem::symlink_status(addr_, ec).type() !=
           std::filesystem::file_type::not_found;
  }

  Status RemovePath() {
    std::error_code ec;
    std::filesystem::remove_all(addr_, ec);
    if (ec) return Error("remove " + addr_ + ": " + ec.message());
    return OkStatus();
  }

  // Listens at the socket path; its log lines go to `logs`, for the caller
  // to write (the re-creation holds a lock meanwhile).
  Status CreateSocket(std::vector<std::string>& logs) {
    if (Status s = http_->ListenUnix(addr_); !s.ok()) {
      logs.push_back("Failed to create initial socket: " + s.error().text());
      return s;
    }
    std::error_code ec;
    std::filesystem::permissions(addr_, std::filesystem::perms(0666), ec);
    if (ec) {
      Error err("chmod " + addr_ + ": " + ec.message());
      logs.push_back("Failed to set socket permissions: " + err.text());
      return err;
    }
    logs.push_back("Socket created successfully");
    return OkStatus();
  }

  const std::string addr_;
  const core::Config& config_;
  const int64_t port_;
  const bool tcp_;
  std::unique_ptr<http::HttpServer> http_;
  // The managers; each guards its own state.
  std::unique_ptr<InstallManager> installer_;
  std::unique_ptr<Subsystems> subsystems_;
  store::StoreService store_;  // absent until POST /store/init
  // Serialises socket re-creation so concurrent requests recreate it once;
  // taken only by requests that found the socket file gone.
  wf::Mutex recreate_mu_;
};

}  // namespace

std::unique_ptr<Server> Server::NewServer(std::string addr, const core::Config& config,
                                          int64_t port) {
  return std::make_unique<ServerImpl>(std::move(addr), config, port);
}

}  // namespace wf::app
