#include "dns/routes.h"

#include "core/log.h"
#include "dns/validate.h"
#include "json/bind.h"
#include "json/json.h"

namespace wf::dns {
namespace {

struct SetDnsRequest {
  std::string PrimaryDns;
  std::string SecondaryDns;
};

// No fields: the body must still be a JSON object.
struct SetAutoDnsRequest {};

const json::Record<SetDnsRequest>& SetDnsRequestRecord() {
  static const auto* record = new json::Record<SetDnsRequest>(
      json::Record<SetDnsRequest>("SetDnsRequest")
          .Field("PrimaryDns", "primaryDns", &SetDnsRequest::PrimaryDns, json::kRequired)
          .Field("SecondaryDns", "secondaryDns", &SetDnsRequest::SecondaryDns));
  return *record;
}

const json::Record<SetAutoDnsRequest>& SetAutoDnsRequestRecord() {
  static const auto* record =
      new json::Record<SetAutoDnsRequest>(json::Record<SetAutoDnsRequest>("SetAutoDnsRequest"));
  return *record;
}

void HandleSet(Manager& manager, const http::Request& req, http::Response& res) {
  core::Log("Received DNS set request");
  Result<SetDnsRequest> body = SetDnsRequestRecord().Bind(req.body);
  if (!body.ok()) {
    core::Log("Failed to parse DNS set request: {}", body.error().text());
    res.Envelope(400, body.error().text());
    return;
  }
  if (wf::Status valid = ValidateDNSServer(body->PrimaryDns); !valid.ok()) {
    core::Log("Primary DNS validation failed: {}", valid.error().text());
    res.Envelope(400, "Invalid primary DNS: " + valid.error().text());
    return;
  }
  if (!body->SecondaryDns.empty()) {
    if (wf::Status valid = ValidateDNSServer(body->SecondaryDns); !valid.ok()) {
      core::Log("Secondary DNS validation failed: {}", valid.error().text());
      res.Envelope(400, "Invalid secondary DNS: " + valid.error().text());
      return;
    }
  }
  core::Log("Setting DNS: primary={}, secondary={}", body->PrimaryDns, body->SecondaryDns);
  if (wf::Status s = manager.SetDNS(body->PrimaryDns, body->SecondaryDns); !s.ok()) {
    core::Log("Failed to set DNS: {}", s.error().text());
    res.Envelope(500, "Failed to set DNS: " + s.error().text());
    return;
  }
  core::Log("Successfully set DNS");
  res.Envelope(200, "DNS has been set successfully");
}

void HandleAuto(Manager& manager, const http::Request& req, http::Response& res) {
  core::Log("Received DNS auto request");
  if (Result<SetAutoDnsRequest> body = SetAutoDnsRequestRecord().Bind(req.body); !body.ok()) {
    core::Log("Failed to parse DNS auto request: {}", body.error().text());
    res.Envelope(400, body.error().text());
    return;
  }
  core::Log("Setting auto DNS");
  if (wf::Status s = manager.SetAutoDNS(); !s.ok()) {
    core::Log("Failed to set auto DNS: {}", s.error().text());
    res.Envelope(500, "Failed to set auto DNS: " + s.error().text());
    return;
  }
  core::Log("Successfully set auto DNS");
  res.Envelope(200, "Auto DNS has been set successfully");
}

void HandleStatus(Manager& manager, const http::Request& req, http::Response& res) {
  const std::string name = req.Param("interface");
  core::Log("Received DNS status request for interface: {}", name);
  if (wf::Status valid = ValidateInterfaceName(name); !valid.ok()) {
    core::Log("Interface name validation failed: {}", valid.error().text());
    res.Envelope(400, valid.error().text());
    return;
  }
  Result<DNSStatus> status = manager.GetDNSStatus(name);
  if (!status.ok()) {
    core::Log("Failed to get DNS status: {}", status.error().text());
    res.Envelope(500, "Failed to get DNS status: " + status.error().text());
    return;
  }
  res.Envelope(200, "DNS status retrieved successfully", EncodeStatus(*status));
}

void HandleInterfaces(Manager& manager, const http::Request&, http::Response& res) {
  core::Log("Received network interfaces list request");
  Result<std::optional<std::vector<NetworkInterface>>> list = manager.ListNetworkInterfaces();
  if (!list.ok()) {
    core::Log("Failed to list network interfaces: {}", list.error().text());
    res.Envelope(500, "Failed to list network interfaces: " + list.error().text());
    return;
  }
  res.Envelope(200, "Network interfaces retrieved successfully", EncodeInterfaces(*list));
}

}  // namespace

std::string EncodeStatus(const DNSStatus& status) {
  json::Writer w;
  w.BeginObject();
  w.Key("interfaceName").String(status.InterfaceName);
  w.Key("isAuto").Bool(status.IsAuto);
  w.Key("dnsServers");
  if (status.DNSServers.has_value()) {
    w.BeginArray();
    for (const std::string& s : *status.DNSServers) w.String(s);
    w.EndArray();
  } else {
    w.Null();
  }
  w.EndObject();
  return w.Take();
}

std::string EncodeInterfaces(const std::optional<std::vector<NetworkInterface>>& list) {
  if (!list.has_value()) return "null";
  json::Writer w;
  w.BeginArray();
  for (const NetworkInterface& nic : *list) {
    w.BeginObject();
    w.Key("name").String(nic.Name);
    w.Key("displayName").String(nic.DisplayName);
    w.Key("isActive").Bool(nic.IsActive);
    w.EndObject();
  }
  w.EndArray();
  return w.Take();
}

void RegisterDNSRoutes(http::Router& router, Manager& manager) {
  router.Add("POST", "/dns/set", [&manager](const http::Request& req, http::Response& res) {
    HandleSet(manager, req, res);
  });
  router.Add("POST", "/dns/auto", [&manager](const http::Request& req, http::Response& res) {
    HandleAuto(manager, req, res);
  });
  router.Add("GET", "/dns/status/:interface",
             [&manager](const http::Request& req, http::Response& res) {
               HandleStatus(manager, req, res);
             });
  router.Add("GET", "/dns/interfaces", [&manager](const http::Request& req, http::Response& res) {
    HandleInterfaces(manager, req, res);
  });
}

}  // namespace wf::dns
