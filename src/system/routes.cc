#include "system/routes.h"

#include <string>

#include "core/log.h"
#include "json/json.h"

namespace wf::system {
namespace {

// One collector route: its texts differ, the flow does not.
struct CollectorRoute {
  const char* path;
  std::string_view type;
  const char* subject;  // "system information", "CPU information", ...
};

constexpr CollectorRoute kCollectorRoutes[] = {
    {"/system/info", kSystemInfo, "system information"},
    {"/system/uuid", kSystemUuid, "system UUID"},
    {"/system/cpu", kCpuInfo, "CPU information"},
    {"/system/processes", kProcessInfo, "process information"},
    {"/system/ports", kPortInfo, "port information"},
    {"/system/network", kNetworkStats, "network stats"},
    {"/system/usb", kUsbDeviceInfo, "USB device information"},
};

// "<Subject> collected successfully" with the first letter raised.
std::string SuccessMessage(std::string_view subject) {
  std::string s(subject);
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s + " collected successfully";
}

void Answer(http::Response& res, std::string_view subject, const Result<std::string>& value) {
  if (!value.ok()) {
    core::Log("Failed to collect {}: {}", subject, value.error().text());
    res.Envelope(500, "Failed to collect " + std::string(subject) + ": " + value.error().text());
    return;
  }
  res.Envelope(200, SuccessMessage(subject), *value);
}

void HandleAll(Manager& manager, http::Response& res) {
  core::Log("Received request to collect all system information");
  json::Writer w;
  w.BeginObject();
  for (const auto& [type, value] : manager.CollectAll()) w.Key(type).Raw(value);
  w.EndObject();
  res.Envelope(200, "All system information collected successfully", w.str());
}

void HandleTypes(Manager& manager, http::Response& res) {
  core::Log("Received request to get supported collector types");
  json::Writer w;
  w.BeginArray();
  for (const CollectorType& type : manager.Types()) w.String(type);
  w.EndArray();
  res.Envelope(200, "Supported collector types retrieved successfully", w.str());
}

void HandleDiskSizes(Manager& manager, const http::Request& req, http::Response& res) {
  constexpr std::string_view kSubject = "filesystem size information";
  core::Log("Received request to collect {}", kSubject);
  std::vector<std::string> drives;
  if (std::optional<std::string> drive = req.Query("drive"); drive && !drive->empty()) {
    drives.push_back(*drive);
  }
  Answer(res, kSubject, manager.disks().FsSizes(drives));
}

void HandleAdapter(Manager& manager, const http::Request& req, http::Response& res) {
  std::string pattern = req.Query("pattern").value_or("");
  if (pattern.empty()) pattern = "TAP-Windows";
  core::Log("Received request to check network adapter: {}", pattern);
  Result<std::string> found = manager.CheckNetworkAdapter(pattern);
  if (!found.ok()) {
    core::Log("Failed to check network adapter: {}", found.error().text());
    res.Envelope(500, "Failed to check network adapter: " + found.error().text());
    return;
  }
  json::Writer w;
  w.BeginObject().Key("result").String(*found).EndObject();
  res.Envelope(200, "Network adapter check completed", w.str());
}

}  // namespace

void RegisterSystemRoutes(http::Router& router, Manager& manager) {
  router.Add("GET", "/system/all",
             [&manager](const http::Request&, http::Response& res) { HandleAll(manager, res); });
  for (const CollectorRoute& route : kCollectorRoutes) {
    router.Add("GET", route.path, [&manager, route](const http::Request&, http::Response& res) {
      core::Log("Received request to collect {}", route.subject);
      Answer(res, route.subject, manager.Collect(route.type));
    });
  }
  router.Add("GET", "/system/disk/devices", [&manager](const http::Request&, http::Response& res) {
    constexpr std::string_view kSubject = "disk device information";
    core::Log("Received request to collect {}", kSubject);
    Answer(res, kSubject, manager.disks().BlockDevices());
  });
  router.Add("GET", "/system/disk/sizes",
             [&manager](const http::Request& req, http::Response& res) {
               HandleDiskSizes(manager, req, res);
             });
  router.Add("GET", "/system/types",
             [&manager](const http::Request&, http::Response& res) { HandleTypes(manager, res); });
  router.Add("GET", "/system/adapter", [&manager](const http::Request& req, http::Response& res) {
    HandleAdapter(manager, req, res);
  });
}

}  // namespace wf::system
