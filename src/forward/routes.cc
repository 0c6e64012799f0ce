#include "forward/routes.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "forward/target.h"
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

const json::Record<StartForwardRequest>& StartRecord() {
  static const auto* record = new json::Record<StartForwardRequest>(
      json::Record<StartForwardRequest>("StartForwardRequest")
          .Field("ID", "id", &StartForwardRequest::ID, json::kRequired)
          .Field("LocalPort", "localPort", &StartForwardRequest::LocalPort, json::kRequired)
          .Field("RemoteHost", "remoteHost", &StartForwardRequest::RemoteHost, json::kRequired)
          .Field("RemotePort", "remotePort", &StartForwardRequest::RemotePort, json::kRequired));
  return *record;
}

const json::Record<StopForwardRequest>& StopRecord() {
  static const auto* record = new json::Record<StopForwardRequest>(
      json::Record<StopForwardRequest>("StopForwardRequest")
          .Field("ID", "id", &StopForwardRequest::ID, json::kRequired));
  return *record;
}

const json::Record<GetStatusRequest>& StatusRecord() {
  static const auto* record = new json::Record<GetStatusRequest>(
      json::Record<GetStatusRequest>("GetStatusRequest")
          .Field("IDs", "ids", &GetStatusRequest::IDs, json::kRequired));
  return *record;
}

const json::Record<StartAllRequest>& StartAllRecord() {
  static const auto* nvr_config =
      new json::Record<NvrConfig>(json::Record<NvrConfig>("NvrConfig")
                                      .Field("ID", "id", &NvrConfig::id)
                                      .Field("LocalPort", "localPort", &NvrConfig::localPort)
                                      .Field("RemoteHost", "remoteHost", &NvrConfig::remoteHost)
                                      .Field("RemotePort", "remotePort", &NvrConfig::remotePort)
                                      .Field("Enabled", "enabled", &NvrConfig::enabled));
  static const auto* record =
      new json::Record<StartAllRequest>(json::Record<StartAllRequest>("StartAllRequest")
                                            .Field("Configs", "configs", &StartAllRequest::Configs,
                                                   *nvr_config, "[]NvrConfig", json::kRequired));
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

// Binds the body into a request record. On failure logs
// "<parse_failure>: <error>", answers 400 with the error text, and returns
// nothing.
template <typename R>
std::optional<R> BindBody(const json::Record<R>& record, std::string_view parse_failure,
                          const http::Request& req, http::Response& res) {
  Result<R> body = record.Bind(req.body);
  if (body.ok()) return std::move(body).value();
  core::LogLine(std::string(parse_failure) + ": " + body.error().text());
  res.Envelope(400, body.error().text());
  return std::nullopt;
}

// For a failed manager call: logs "<what>: <error>" and answers 500 with the
// same text. Returns whether `s` failed.
bool AnswerFailure(const Status& s, std::string_view what, http::Response& res) {
  if (s.ok()) return false;
  std::string message = std::string(what) + ": " + s.error().text();
  core::LogLine(message);
  res.Envelope(500, message);
  return true;
}

void HandleStart(NvrManager& manager, const http::Request& req, http::Response& res) {
  core::Log("Received request to start NVR port forwarder");
  std::optional<StartForwardRequest> body =
      BindBody(StartRecord(), "Failed to parse start forward request", req, res);
  if (!body) return;
  if (Status bad = CheckTarget("StartForwardRequest", body->RemoteHost, body->RemotePort);
      !bad.ok()) {
    core::LogLine("Failed to parse start forward request: " + bad.error().text());
    return res.Envelope(400, bad.error().text());
  }
  Status s = manager.StartForwarder(body->ID, body->LocalPort, body->RemoteHost, body->RemotePort);
  if (AnswerFailure(s, "Failed to start port forwarder", res)) return;
  core::Log("Successfully started port forwarder: {}", body->ID);
  res.Envelope(200, "Port forwarder started successfully", kSuccessData);
}

void HandleStop(NvrManager& manager, const http::Request& req, http::Response& res) {
  core::Log("Received request to stop NVR port forwarder");
  std::optional<StopForwardRequest> body =
      BindBody(StopRecord(), "Failed to parse stop forward request", req, res);
  if (!body) return;
  Status s = manager.StopForwarder(body->ID);
  if (!s.ok() && s.error().Is(kErrForwarderNotFound)) {
    core::Log("Port forwarder not found: {}", body->ID);
    res.Envelope(404, "Forwarder not found");
    return;
  }
  if (AnswerFailure(s, "Failed to stop port forwarder", res)) return;
  core::Log("Successfully stopped port forwarder: {}", body->ID);
  res.Envelope(200, "Port forwarder stopped successfully", kSuccessData);
}

void HandleStatus(NvrManager& manager, const http::Request& req, http::Response& res) {
  core::Log("Received request to get NVR port forwarder status");
  std::optional<GetStatusRequest> body =
      BindBody(StatusRecord(), "Failed to parse get status request", req, res);
  if (!body) return;
  std::map<std::string, ForwarderStatus> statuses = manager.GetForwarderStatus(*body->IDs);
  core::Log("Successfully retrieved status for {} port forwarders", statuses.size());
  res.Envelope(200, "Status retrieved successfully", StatusData(statuses));
}

void HandleStartAll(NvrManager& manager, const http::Request& req, http::Response& res) {
  core::Log("Received request to start all NVR port forwarders");
  std::optional<StartAllRequest> body =
      BindBody(StartAllRecord(), "Failed to parse start all request", req, res);
  if (!body) return;
  Status s = manager.StartAllForwarders(*body->Configs);
  if (AnswerFailure(s, "Failed to start all port forwarders", res)) return;
  core::Log("Successfully started all enabled port forwarders");
  res.Envelope(200, "All enabled port forwarders started successfully", kSuccessData);
}

void HandleStopAll(NvrManager& manager, const http::Request&, http::Response& res) {
  core::Log("Received request to stop all NVR port forwarders");
  if (AnswerFailure(manager.StopAllForwarders(), "Failed to stop all port forwarders", res)) {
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
  router.Add("POST", "/nvr/status", [&manager](const http::Request& req, http::Response& res) {
    HandleStatus(manager, req, res);
  });
}

}  // namespace wf::forward
