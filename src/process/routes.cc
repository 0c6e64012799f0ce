#include "process/routes.h"

#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/timefmt.h"
#include "http/handler.h"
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
  static const auto kRecord = json::Record<StartRequest>("StartRequest")
                                  .Field("Name", "name", &StartRequest::Name, json::kRequired)
                                  .Field("Command", "command", &StartRequest::Command, json::kRequired)
                                  .Field("Args", "args", &StartRequest::Args);
  return kRecord;
}

const json::Record<StopRequest>& StopRequestRecord() {
  static const auto kRecord =
      json::Record<StopRequest>("StopRequest")
          .Field("ProcessID", "processId", &StopRequest::ProcessID, json::kRequired)
          .Field("Force", "force", &StopRequest::Force);
  return kRecord;
}

const http::RouteTexts kStartTexts{
    .received = "Received request to start process",
    .bad_body = "Failed to parse start process request",
    .failed = "Failed to start process",
    .succeeded = "Successfully started process: {}",
    .ok = "Process started successfully"};
const http::RouteTexts kStopTexts{
    .received = "Received request to stop process",
    .bad_body = "Failed to parse stop process request",
    .failed = "Failed to stop process",
    .succeeded = "Successfully stopped process: {} (force: {})",
    .ok = "Process stopped successfully"};
const http::RouteTexts kListTexts{
    .received = "Received request to list processes",
    .ok = "Process list retrieved successfully"};
// Received line: "Received request to get process info: <id>".
const http::RouteTexts kInfoTexts{
    .failed = "Failed to get process info",
    .failed_status = 404,
    .failed_answer = "Process not found",
    .ok = "Process information retrieved successfully"};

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

void HandleStart(Manager& manager, Hub& hub, http::Exchange& ex) {
  std::optional<StartRequest> body = ex.Bind(StartRequestRecord());
  if (!body) return;
  if (ex.Invalid(input::ValidateProcessName(body->Name), "Process name validation failed")) return;
  StartConfig config;
  config.Name = body->Name;
  config.Command = body->Command;
  config.Args = body->Args;
  // Attached before the child runs, so subscribers see its first line.
  config.Handlers.push_back(hub.CreateEventHandler());
  Status started = manager.StartProcess(std::move(config));
  if (!started.ok() && started.error().Is(kErrUnsafeArgument)) {
    // The request's fault: refused like the other checks of the request.
    const std::string text = fmt::format("{}: {}", kStartTexts.failed, started.error().text());
    return ex.Refuse(400, text, text);
  }
  if (ex.Failed(started)) return;
  ex.Succeeded(body->Name);
  ex.Ok(ProcessIdData(body->Name));
}

void HandleStop(Manager& manager, http::Exchange& ex) {
  std::optional<StopRequest> body = ex.Bind(StopRequestRecord());
  if (!body) return;
  const bool force = body->Force.value_or(true);
  if (ex.Failed(manager.StopProcess(body->ProcessID, force))) return;
  ex.Succeeded(body->ProcessID, force);
  ex.Ok(ProcessIdData(body->ProcessID));
}

void HandleList(Manager& manager, http::Exchange& ex) {
  json::Writer w;
  w.BeginArray();
  for (const Info& info : manager.ListProcesses()) WriteInfo(w, info);
  w.EndArray();
  ex.Ok(w.str());
}

void HandleInfo(Manager& manager, http::Exchange& ex) {
  const std::string id = ex.request().Param("id");
  core::Log("Received request to get process info: {}", id);
  Result<Info> info = manager.GetProcess(id);
  if (ex.Failed(info)) return;
  ex.Ok(EncodeInfo(*info));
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
  http::Add(router, "POST", "/process/start", kStartTexts,
            [&manager, &hub](http::Exchange& ex) { HandleStart(manager, hub, ex); });
  http::Add(router, "POST", "/process/stop", kStopTexts,
            [&manager](http::Exchange& ex) { HandleStop(manager, ex); });
  http::Add(router, "GET", "/process/list", kListTexts,
            [&manager](http::Exchange& ex) { HandleList(manager, ex); });
  http::Add(router, "GET", "/process/:id", kInfoTexts,
            [&manager](http::Exchange& ex) { HandleInfo(manager, ex); });
  router.AddWebSocket("/process/:id/ws", StreamRoute(hub));
}

}  // namespace wf::process
