#include "forward/routes.h"

#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "json/bind.h"
#include "json/json.h"

namespace wf::forward {
namespace {

struct StartForwardRequest {
  std::string ID;
  int64_t LocalPort = 0;
  std::string RemoteHost;
  int64_t RemotePort = 0;
};

struct StopForwardRequest {
  std::string ID;
};

struct GetStatusRequest {
  std::optional<std::vector<std::string>> IDs;
};

struct StartAllRequest {
  std::optional<std::vector<NvrConfig>> Configs;
};

const json::Record<StartForwardRequest>& StartSpec() {
  static const auto* record = new json::Record<StartForwardRequest>(
      json::Record<StartForwardRequest>("StartForwardRequest")
          .Field("ID", "id", &StartForwardRequest::ID, json::kRequired)
          .Field("LocalPort", "localPort", &StartForwardRequest::LocalPort, json::kRequired)
          .Field("RemoteHost", "remoteHost", &StartForwardRequest::RemoteHost, json::kRequired)
          .Field("RemotePort", "remotePort", &StartForwardRequest::RemotePort, json::kRequired));
  return *record;
}

const json::Record<StopForwardRequest>& StopSpec() {
  static const auto* record = new json::Record<StopForwardRequest>(
      json::Record<StopForwardRequest>("StopForwardRequest")
          .Field("ID", "id", &StopForwardRequest::ID, json::kRequired));
  return *record;
}

const json::Record<GetStatusRequest>& StatusSpec() {
  static const auto* record = new json::Record<GetStatusRequest>(
      json::Record<GetStatusRequest>("GetStatusRequest")
          .Field("IDs", "ids", &GetStatusRequest::IDs, json::kRequired));
  return *record;
}

const json::Record<StartAllRequest>& StartAllSpec() {
  static const auto* nvr_config = new json::Record<NvrConfig>(
      json::Record<NvrConfig>("NvrConfig")
          .Field("ID", "id", &NvrConfig::id)
          .Field("LocalPort", "localPort", &NvrConfig::localPort)
          .Field("RemoteHost", "remoteHost", &NvrConfig::remoteHost)
          .Field("RemotePort", "remotePort", &NvrConfig::remotePort)
          .Field("Enabled", "enabled", &NvrConfig::enabled));
  static const auto* record = new json::Record<StartAllRequest>(
      json::Record<StartAllRequest>("StartAllRequest")
          .Field("Configs", "configs", &StartAllRequest::Configs, *nvr_config, "[]NvrConfig",
                 json::kRequired));
  return *record;
}

constexpr std::string_view kSuccessData = R"({"success":true})";

std::string StatusData(const std::map<std::string, ForwarderStatus>& statuses) {
  json::Writer w;
  w.BeginObject().Key("data").BeginObject();
  for (const auto& [id, status] : statuses) {
    w.Key(id).BeginObject();
    w.Key("isRunning").Bool(status.isRunning);
    w.Key("activeConnections").Int(status.activeConnections);
    w.EndObject();
  }
  w.EndObject().Key("success").Bool(true).EndObject();
  return w.Take();
}

void HandleStart(NvrManager& manager, const http::Request& req, http::Response& res) {
  core::Log("Received request to start NVR port forwarder");
  Result<StartForwardRequest> body = StartSpec().Bind(req.body);
  if (!body.ok()) {
    core::Log("Failed to parse start forward request: {}", body.error().text());
    res.Envelope(400, body.error().text());
    return;
  }
  Status s = manager.StartForwarder(body->ID, body->LocalPort, body->RemoteHost, body->RemotePort);
  if (!s.ok()) {
    core::Log("Failed to start port forwarder: {}", s.error().text());
    res.Envelope(500, "Failed to start port forwarder: " + s.error().text());
    return;
  }
  core::Log("Successfully started port forwarder: {}", body->ID);
  res.Envelope(200, "Port forwarder started successfully", kSuccessData);
}

void HandleStop(NvrManager& manager, const http::Request& req, http::Response& res) {
  core::Log("Received request to stop NVR port forwarder");
  Result<StopForwardRequest> body = StopSpec().Bind(req.body);
  if (!body.ok()) {
    core::Log("Failed to parse stop forward request: {}", body.error().text());
    res.Envelope(400, body.error().text());
    return;
  }
  Status s = manager.StopForwarder(body->ID);
  if (!s.ok() && s.error().Is(kErrForwarderNotFound)) {
    core::Log("Port forwarder not found: {}", body->ID);
    res.Envelope(404, "Forwarder not found");
    return;
  }
  if (!s.ok()) {
    core::Log("Failed to stop port forwarder: {}", s.error().text());
    res.Envelope(500, "Failed to stop port forwarder: " + s.error().text());
    return;
  }
  core::Log("Successfully stopped port forwarder: {}", body->ID);
  res.Envelope(200, "Port forwarder stopped successfully", kSuccessData);
}

void HandleStatus(NvrManager& manager, const http::Request& req, http::Response& res) {
  core::Log("Received request to get NVR port forwarder status");
  Result<GetStatusRequest> body = StatusSpec().Bind(req.body);
  if (!body.ok()) {
    core::Log("Failed to parse get status request: {}", body.error().text());
    res.Envelope(400, body.error().text());
    return;
  }
  std::map<std::string, ForwarderStatus> statuses = manager.GetForwarderStatus(*body->IDs);
  core::Log("Successfully retrieved status for {} port forwarders", statuses.size());
  res.Envelope(200, "Status retrieved successfully", StatusData(statuses));
}

void HandleStartAll(NvrManager& manager, const http::Request& req, http::Response& res) {
  core::Log("Received request to start all NVR port forwarders");
  Result<StartAllRequest> body = StartAllSpec().Bind(req.body);
  if (!body.ok()) {
    core::Log("Failed to parse start all request: {}", body.error().text());
    res.Envelope(400, body.error().text());
    return;
  }
  if (Status s = manager.StartAllForwarders(*body->Configs); !s.ok()) {
    core::Log("Failed to start all port forwarders: {}", s.error().text());
    res.Envelope(500, "Failed to start all port forwarders: " + s.error().text());
    return;
  }
  core::Log("Successfully started all enabled port forwarders");
  res.Envelope(200, "All enabled port forwarders started successfully", kSuccessData);
}

void HandleStopAll(NvrManager& manager, const http::Request&, http::Response& res) {
  core::Log("Received request to stop all NVR port forwarders");
  if (Status s = manager.StopAllForwarders(); !s.ok()) {
    core::Log("Failed to stop all port forwarders: {}", s.error().text());
    res.Envelope(500, "Failed to stop all port forwarders: " + s.error().text());
    return;
  }
  core::Log("Successfully stopped all port forwarders");
  res.Envelope(200, "All port forwarders stopped successfully", kSuccessData);
}

}  // namespace

void RegisterNvrRoutes(http::Router& router, NvrManager& manager) {
  router.Add("POST", "/nvr/start-all", [&manager](const http::Request& req, http::Response& res) {
    HandleStartAll(manager, req, res);
  });
  router.Add("POST", "/nvr/stop-all", [&manager](const http::Request& req, http::Response& res) {
    HandleStopAll(manager, req, res);
  });
  router.Add("POST", "/nvr/start", [&manager](const http::Request& req, http::Response& res) {
    HandleStart(manager, req, res);
  });
  router.Add("POST", "/nvr/stop", [&manager](const http::Request& req, http::Response& res) {
    HandleStop(manager, req, res);
  });
  // Status only reads the forwarders' counters and never waits for a start
  // or stop in progress, so it answers on the I/O thread.
  router.Add(
      "POST", "/nvr/status",
      [&manager](const http::Request& req, http::Response& res) { HandleStatus(manager, req, res); },
      http::Exec::kInline);
}

}  // namespace wf::forward
