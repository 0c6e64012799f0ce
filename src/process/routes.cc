#include "process/routes.h"

#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/timefmt.h"
#include "input/checks.h"
#include "json/bind.h"
#include "json/json.h"

namespace wf::process {
namespace {

struct StartRequest {
  std::string Name;
  std::string Command;
  std::optional<std::vector<std::string>> Args;
};

struct StopRequest {
  std::string ProcessID;
  std::optional<bool> Force;
};

const json::Record<StartRequest>& StartRequestRecord() {
  static const auto* record = new json::Record<StartRequest>(
      json::Record<StartRequest>("StartRequest")
          .Field("Name", "name", &StartRequest::Name, json::kRequired)
          .Field("Command", "command", &StartRequest::Command, json::kRequired)
          .Field("Args", "args", &StartRequest::Args));
  return *record;
}

const json::Record<StopRequest>& StopRequestRecord() {
  static const auto* record = new json::Record<StopRequest>(
      json::Record<StopRequest>("StopRequest")
          .Field("ProcessID", "processId", &StopRequest::ProcessID, json::kRequired)
          .Field("Force", "force", &StopRequest::Force));
  return *record;
}

std::string ProcessIdData(const std::string& id) {
  json::Writer w;
  w.BeginObject().Key("processId").String(id).EndObject();
  return w.Take();
}

void WriteInfo(json::Writer& w, const Info& info) {
  w.BeginObject();
  w.Key("id").String(info.ID);
  w.Key("name").String(info.Name);
  w.Key("command").String(info.Command);
  w.Key("args");
  if (info.Args.has_value()) {
    w.BeginArray();
    for (const std::string& a : *info.Args) w.String(a);
    w.EndArray();
  } else {
    w.Null();
  }
  w.Key("pid").Int(info.PID);
  w.Key("status").String(info.Status);
  w.Key("startTime").String(core::FormatRfc3339(info.StartTime));
  w.Key("endTime");
  if (info.EndTime.has_value()) {
    w.String(core::FormatRfc3339(*info.EndTime));
  } else {
    w.Null();
  }
  w.Key("exitCode");
  if (info.ExitCode.has_value()) {
    w.Int(*info.ExitCode);
  } else {
    w.Null();
  }
  w.Key("workingDir").String(info.WorkingDir);
  w.EndObject();
}

void HandleStart(Manager& manager, Hub& hub, const http::Request& req, http::Response& res) {
  core::Log("Received request to start process");
  Result<StartRequest> body = StartRequestRecord().Bind(req.body);
  if (!body.ok()) {
    core::Log("Failed to parse start process request: {}", body.error().text());
    res.Envelope(400, body.error().text());
    return;
  }
  if (Status valid = input::ValidateProcessName(body->Name); !valid.ok()) {
    core::Log("Process name validation failed: {}", valid.error().text());
    res.Envelope(400, valid.error().text());
    return;
  }
  StartConfig config;
  config.Name = body->Name;
  config.Command = body->Command;
  config.Args = body->Args;
  // Attached before the child runs, so subscribers see its first line.
  config.Handlers.push_back(hub.CreateEventHandler());
  if (Status started = manager.StartProcess(std::move(config)); !started.ok()) {
    core::Log("Failed to start process: {}", started.error().text());
    res.Envelope(500, "Failed to start process: " + started.error().text());
    return;
  }
  core::Log("Successfully started process: {}", body->Name);
  res.Envelope(200, "Process started successfully", ProcessIdData(body->Name));
}

void HandleStop(Manager& manager, const http::Request& req, http::Response& res) {
  core::Log("Received request to stop process");
  Result<StopRequest> body = StopRequestRecord().Bind(req.body);
  if (!body.ok()) {
    core::Log("Failed to parse stop process request: {}", body.error().text());
    res.Envelope(400, body.error().text());
    return;
  }
  const bool force = body->Force.value_or(true);
  if (Status stopped = manager.StopProcess(body->ProcessID, force); !stopped.ok()) {
    core::Log("Failed to stop process: {}", stopped.error().text());
    res.Envelope(500, "Failed to stop process: " + stopped.error().text());
    return;
  }
  core::Log("Successfully stopped process: {} (force: {})", body->ProcessID, force);
  res.Envelope(200, "Process stopped successfully", ProcessIdData(body->ProcessID));
}

void HandleList(Manager& manager, const http::Request&, http::Response& res) {
  core::Log("Received request to list processes");
  json::Writer w;
  w.BeginArray();
  for (const Info& info : manager.ListProcesses()) WriteInfo(w, info);
  w.EndArray();
  res.Envelope(200, "Process list retrieved successfully", w.str());
}

void HandleInfo(Manager& manager, const http::Request& req, http::Response& res) {
  const std::string id = req.Param("id");
  core::Log("Received request to get process info: {}", id);
  Result<Info> info = manager.GetProcess(id);
  if (!info.ok()) {
    core::Log("Failed to get process info: {}", info.error().text());
    res.Envelope(404, "Process not found: " + info.error().text());
    return;
  }
  res.Envelope(200, "Process information retrieved successfully", EncodeInfo(*info));
}

http::WebSocketRoute StreamRoute(Hub& hub) {
  http::WebSocketRoute route;
  route.on_request = [](const http::Request& req) {
    core::Log("Received WebSocket connection request for process: {}", req.Param("id"));
  };
  route.on_refused = [](const http::Request&, const std::string& error) {
    core::Log("Failed to upgrade to WebSocket: {}", error);
  };
  route.on_open = [&hub](const http::Request& req, std::shared_ptr<http::WebSocket> ws) {
    const std::string id = req.Param("id");
    hub.AddConnection(id, std::move(ws));
    core::Log("WebSocket connection established for process: {} (process may not be running yet)",
              id);
  };
  route.on_close = [&hub](const http::Request& req, const std::shared_ptr<http::WebSocket>& ws,
                          int close_code, const std::string& error) {
    const std::string id = req.Param("id");
    Hub::HandleClose(close_code, error);
    hub.RemoveConnection(id, ws.get());
    ws->Close();
    core::Log("WebSocket connection closed for process: {}", id);
  };
  return route;
}

}  // namespace

std::string EncodeInfo(const Info& info) {
  json::Writer w;
  WriteInfo(w, info);
  return w.Take();
}

void RegisterProcessRoutes(http::Router& router, Manager& manager, Hub& hub) {
  router.Add("POST", "/process/start",
             [&manager, &hub](const http::Request& req, http::Response& res) {
               HandleStart(manager, hub, req, res);
             });
  router.Add("POST", "/process/stop", [&manager](const http::Request& req, http::Response& res) {
    HandleStop(manager, req, res);
  });
  router.Add("GET", "/process/list", [&manager](const http::Request& req, http::Response& res) {
    HandleList(manager, req, res);
  });
  router.Add("GET", "/process/:id", [&manager](const http::Request& req, http::Response& res) {
    HandleInfo(manager, req, res);
  });
  router.AddWebSocket("/process/:id/ws", StreamRoute(hub));
}

}  // namespace wf::process
