#include "proxy/routes.h"

#include <string>

#include "core/log.h"
#include "input/checks.h"
#include "json/bind.h"
#include "proxy/validate.h"

namespace wf::proxy {
namespace {

struct Pac {
  std::string URL;
};

struct Global {
  std::string HOST;
  std::string PORT;
  std::string BYPASS;
};

struct KillRequest {
  std::string ProcessName;
};

const json::Record<Pac>& PacRecord() {
  static const auto* record =
      new json::Record<Pac>(json::Record<Pac>("Pac").Field("URL", "url", &Pac::URL));
  return *record;
}

const json::Record<Global>& GlobalRecord() {
  static const auto* record = new json::Record<Global>(json::Record<Global>("Global")
                                                           .Field("HOST", "host", &Global::HOST)
                                                           .Field("PORT", "port", &Global::PORT)
                                                           .Field("BYPASS", "bypass", &Global::BYPASS));
  return *record;
}

const json::Record<KillRequest>& KillRequestRecord() {
  static const auto* record = new json::Record<KillRequest>(
      json::Record<KillRequest>("KillRequest")
          .Field("ProcessName", "processName", &KillRequest::ProcessName));
  return *record;
}

std::string RequestUrl(const http::Request& req) {
  return req.query.empty() ? req.path : req.path + "?" + req.query;
}

void HandlePac(Manager& manager, const http::Request& req, http::Response& res) {
  core::Log("Received PAC proxy request with URL: {}", RequestUrl(req));
  Result<Pac> body = PacRecord().Bind(req.body);
  if (!body.ok()) {
    core::Log("Failed to parse PAC request: {}", body.error().text());
    res.Envelope(400, body.error().text());
    return;
  }
  core::Log("Received PAC URL: {}", body->URL);
  Result<std::string> url = ValidatePacURL(body->URL);
  if (!url.ok()) {
    core::Log("PAC URL validation failed: {}", url.error().text());
    res.Envelope(400, url.error().text());
    return;
  }
  core::Log("Setting PAC proxy");
  if (Status s = manager.SetPACProxy(*url); !s.ok()) {
    core::Log("Failed to set PAC proxy: {}", s.error().text());
    res.Envelope(500, "Failed to set PAC proxy: " + s.error().text());
    return;
  }
  core::Log("Successfully set PAC proxy for all services");
  res.Envelope(200, "PAC proxy has been set for all services");
}

void HandleGlobal(Manager& manager, const http::Request& req, http::Response& res) {
  core::Log("Received global proxy request with URL: {}", RequestUrl(req));
  Result<Global> body = GlobalRecord().Bind(req.body);
  if (!body.ok()) {
    core::Log("Failed to parse global proxy request: {}", body.error().text());
    res.Envelope(400, body.error().text());
    return;
  }
  if (Status valid = ValidateGlobalProxy(body->HOST, body->PORT, body->BYPASS); !valid.ok()) {
    core::Log("Global proxy validation failed: {}", valid.error().text());
    res.Envelope(400, valid.error().text());
    return;
  }
  core::Log("Received global proxy settings: {{{} {} {}}}", body->HOST, body->PORT, body->BYPASS);
  if (Status s = manager.SetGlobalProxy(body->HOST, body->PORT, body->BYPASS); !s.ok()) {
    core::Log("Failed to set global proxy: {}", s.error().text());
    res.Envelope(500, "Failed to set global proxy: " + s.error().text());
    return;
  }
  core::Log("Successfully set global proxy for all services");
  res.Envelope(200, "Global proxy has been set for all services");
}

void HandleOff(Manager& manager, const http::Request&, http::Response& res) {
  core::Log("Received request to turn off proxy");
  if (Status s = manager.TurnOffProxy(); !s.ok()) {
    core::Log("Failed to turn off proxy: {}", s.error().text());
    res.Envelope(500, "Failed to turn off proxy: " + s.error().text());
    return;
  }
  core::Log("Successfully turned off proxy");
  res.Envelope(200, "Proxy has been turned off");
}

void HandleKill(Manager& manager, const http::Request& req, http::Response& res) {
  core::Log("Received request to kill process");
  Result<KillRequest> body = KillRequestRecord().Bind(req.body);
  if (!body.ok()) {
    core::Log("Failed to parse kill request: {}", body.error().text());
    res.Envelope(400, body.error().text());
    return;
  }
  core::Log("Received process name: {}", body->ProcessName);
  if (Status valid = input::ValidateProcessName(body->ProcessName); !valid.ok()) {
    core::Log("Process name validation failed: {}", valid.error().text());
    res.Envelope(400, valid.error().text());
    return;
  }
  core::Log("Killing process: {}", body->ProcessName);
  if (Status s = manager.Kill(body->ProcessName); !s.ok()) {
    core::Log("Failed to kill process: {}", s.error().text());
    res.Envelope(500, "Failed to kill process: " + s.error().text());
    return;
  }
  core::Log("Successfully killed process: {}", body->ProcessName);
  res.Envelope(200, "Process has been killed successfully");
}

}  // namespace

void RegisterProxyRoutes(http::Router& router, Manager& manager) {
  router.Add("POST", "/pac", [&manager](const http::Request& req, http::Response& res) {
    HandlePac(manager, req, res);
  });
  router.Add("POST", "/global", [&manager](const http::Request& req, http::Response& res) {
    HandleGlobal(manager, req, res);
  });
  router.Add("GET", "/off", [&manager](const http::Request& req, http::Response& res) {
    HandleOff(manager, req, res);
  });
  router.Add("POST", "/kill", [&manager](const http::Request& req, http::Response& res) {
    HandleKill(manager, req, res);
  });
}

}  // namespace wf::proxy
