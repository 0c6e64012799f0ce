/*
 * Turns the DNS HTTP requests into Manager calls and the Manager's results into JSON replies. The
 * router passes each handler an Exchange. Bind reads the body against a fixed field record, and
 * the handler returns early when Bind yields nothing or when Invalid or Failed report a problem.
 * Otherwise Ok sends the reply. Each route gets its own set of texts when it is added, and every
 * lambda captures the manager by reference.
 */
#include "dns/routes.h"

#include "core/log.h"
#include "dns/validate.h"
#include "http/handler.h"
#include "json/bind.h"
#include "json/json.h"

namespace wf::dns {
namespace {

// An empty SecondaryDns means no secondary. HandleSet skips its check, and the managers skip their
// second step.
struct SetDnsRequest {
  std::string PrimaryDns;
  std::string SecondaryDns;
};

// No fields: the body must still be a JSON object.
struct SetAutoDnsRequest {};

// Built once, on the first call, as a function-local static (whose initialisation C++ makes
// thread-safe), then shared by every request. Only primaryDns is required.
const json::Record<SetDnsRequest>& SetDnsRequestRecord() {
  static const auto kRecord =
      json::Record<SetDnsRequest>("SetDnsRequest")
          .Field("PrimaryDns", "primaryDns", &SetDnsRequest::PrimaryDns, json::kRequired)
          .Field("SecondaryDns", "secondaryDns", &SetDnsRequest::SecondaryDns);
  return kRecord;
}

const json::Record<SetAutoDnsRequest>& SetAutoDnsRequestRecord() {
  static const auto kRecord = json::Record<SetAutoDnsRequest>("SetAutoDnsRequest");
  return kRecord;
}

const http::RouteTexts kSetTexts{
    .received = "Received DNS set request",
    .bad_body = "Failed to parse DNS set request",
    .failed = "Failed to set DNS",
    .succeeded = "Successfully set DNS",
    .ok = "DNS has been set successfully"};
const http::RouteTexts kAutoTexts{
    .received = "Received DNS auto request",
    .bad_body = "Failed to parse DNS auto request",
    .failed = "Failed to set auto DNS",
    .succeeded = "Successfully set auto DNS",
    .ok = "Auto DNS has been set successfully"};
// The status and interfaces routes bind no body, so they have no bad_body text. The {} in received
// is filled by the name HandleStatus passes to Received.
const http::RouteTexts kStatusTexts{
    .received = "Received DNS status request for interface: {}",
    .failed = "Failed to get DNS status",
    .ok = "DNS status retrieved successfully"};
const http::RouteTexts kInterfacesTexts{
    .received = "Received network interfaces list request",
    .failed = "Failed to list network interfaces",
    .ok = "Network interfaces retrieved successfully"};

// The input is checked here, once, before the manager reads anything.
void HandleSet(Manager& manager, http::Exchange& ex) {
  // When the body does not fit the record, Bind yields nothing and the manager is never called.
  std::optional<SetDnsRequest> body = ex.Bind(SetDnsRequestRecord());
  if (!body) return;
  if (ex.Invalid(ValidateDNSServer(body->PrimaryDns), "Primary DNS validation failed",
                 "Invalid primary DNS")) {
    return;
  }
  if (!body->SecondaryDns.empty() &&
      ex.Invalid(ValidateDNSServer(body->SecondaryDns), "Secondary DNS validation failed",
                 "Invalid secondary DNS")) {
    return;
  }
  core::Log("Setting DNS: primary={}, secondary={}", body->PrimaryDns, body->SecondaryDns);
  // Failed returns true on an error status. SetDNS checks the secondary again with the same
  // ValidateDNSServer, so the two checks agree.
  if (ex.Failed(manager.SetDNS(body->PrimaryDns, body->SecondaryDns))) return;
  ex.Succeeded();
  ex.Ok();
}

void HandleAuto(Manager& manager, http::Exchange& ex) {
  if (!ex.Bind(SetAutoDnsRequestRecord())) return;
  core::Log("Setting auto DNS");
  if (ex.Failed(manager.SetAutoDNS())) return;
  ex.Succeeded();
  ex.Ok();
}

void HandleStatus(Manager& manager, http::Exchange& ex) {
  // The value comes from the :interface segment of the route path. GetDNSStatus validates it
  // again.
  const std::string name = ex.request().Param("interface");
  ex.Received(name);
  if (ex.Invalid(ValidateInterfaceName(name), "Interface name validation failed")) return;
  Result<DNSStatus> status = manager.GetDNSStatus(name);
  // When Failed returns false, the Result holds a DNSStatus, so the dereference below is reached
  // only on success.
  if (ex.Failed(status)) return;
  ex.Ok(EncodeStatus(*status));
}

void HandleInterfaces(Manager& manager, http::Exchange& ex) {
  // A missing list is a success, not a failure, and EncodeInterfaces writes it as null.
  Result<std::optional<std::vector<NetworkInterface>>> list = manager.ListNetworkInterfaces();
  if (ex.Failed(list)) return;
  ex.Ok(EncodeInterfaces(*list));
}

}  // namespace

std::string EncodeStatus(const DNSStatus& status) {
  json::Writer w;
  w.BeginObject();
  w.Key("interfaceName").String(status.InterfaceName);
  w.Key("isAuto").Bool(status.IsAuto);
  w.Key("dnsServers");
  // DNSServers is empty when the tool output held no dotted quad. It is then written as null
  // rather than [].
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
  // The managers return no list, rather than an empty one, when they find no interface, so clients
  // get null in that case.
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
  http::Add(router, "POST", "/dns/set", kSetTexts,
            [&manager](http::Exchange& ex) { HandleSet(manager, ex); });
  http::Add(router, "POST", "/dns/auto", kAutoTexts,
            [&manager](http::Exchange& ex) { HandleAuto(manager, ex); });
  http::Add(router, "GET", "/dns/status/:interface", kStatusTexts,
            [&manager](http::Exchange& ex) { HandleStatus(manager, ex); });
  http::Add(router, "GET", "/dns/interfaces", kInterfacesTexts,
            [&manager](http::Exchange& ex) { HandleInterfaces(manager, ex); });
}

}  // namespace wf::dns
