/*
 * Connects the /system HTTP routes to a Manager. Seven routes that each return one collector's
 * pre-encoded JSON share a table of path, collector type and log texts, plus a single lambda
 * shape. The remaining routes (all collectors at once, disk devices, disk sizes, the type list,
 * the adapter check) have their own handlers. Each handler finishes through http::Exchange:
 * handlers whose result can fail stop when Failed returns true, and otherwise send the JSON body
 * with Ok. The lambdas hold the Manager and table entries by reference.
 */
#include "system/routes.h"

#include <string>

#include "http/handler.h"
#include "json/json.h"

namespace wf::system {
namespace {

// The routes that answer one collector's value: their texts differ, the flow
// does not.
struct CollectorRoute {
  const char* path;
  // Passed to Manager::Collect to choose the collector; it must be one of the type constants shown
  // here.
  std::string_view type;
  http::RouteTexts texts;
};

// The table order is the registration order. The array has static storage, so the entry reference
// captured in each lambda stays valid for the program's lifetime.
const CollectorRoute kCollectorRoutes[] = {
    {"/system/info", kSystemInfo,
     {.received = "Received request to collect system information",
      .failed = "Failed to collect system information",
      .ok = "System information collected successfully"}},
    {"/system/uuid", kSystemUuid,
     {.received = "Received request to collect system UUID",
      .failed = "Failed to collect system UUID",
      .ok = "System UUID collected successfully"}},
    {"/system/cpu", kCpuInfo,
     {.received = "Received request to collect CPU information",
      .failed = "Failed to collect CPU information",
      .ok = "CPU information collected successfully"}},
    {"/system/processes", kProcessInfo,
     {.received = "Received request to collect process information",
      .failed = "Failed to collect process information",
      .ok = "Process information collected successfully"}},
    {"/system/ports", kPortInfo,
     {.received = "Received request to collect port information",
      .failed = "Failed to collect port information",
      .ok = "Port information collected successfully"}},
    {"/system/network", kNetworkStats,
     {.received = "Received request to collect network stats",
      .failed = "Failed to collect network stats",
      .ok = "Network stats collected successfully"}},
    {"/system/usb", kUsbDeviceInfo,
     {.received = "Received request to collect USB device information",
      .failed = "Failed to collect USB device information",
      .ok = "USB device information collected successfully"}},
};

// kAllTexts and kTypesTexts leave failed unset; their handlers never call Failed, because they
// have no error path.
const http::RouteTexts kAllTexts{
    .received = "Received request to collect all system information",
    .ok = "All system information collected successfully"};
const http::RouteTexts kDiskDevicesTexts{
    .received = "Received request to collect disk device information",
    .failed = "Failed to collect disk device information",
    .ok = "Disk device information collected successfully"};
const http::RouteTexts kDiskSizesTexts{
    .received = "Received request to collect filesystem size information",
    .failed = "Failed to collect filesystem size information",
    .ok = "Filesystem size information collected successfully"};
const http::RouteTexts kTypesTexts{
    .received = "Received request to get supported collector types",
    .ok = "Supported collector types retrieved successfully"};
// received carries a {} placeholder. HandleAdapter is the only handler here that calls Received
// itself, and it passes the pattern.
const http::RouteTexts kAdapterTexts{
    .received = "Received request to check network adapter: {}",
    .failed = "Failed to check network adapter",
    .ok = "Network adapter check completed"};

// A collector's value is already-encoded JSON.
void Answer(http::Exchange& ex, const Result<std::string>& value) {
  // The value is dereferenced only after Failed returns false. The string is sent as-is because
  // collectors already return JSON text.
  if (ex.Failed(value)) return;
  ex.Ok(*value);
}

void HandleAll(Manager& manager, http::Exchange& ex) {
  json::Writer w;
  w.BeginObject();
  // Each collector's JSON is spliced raw under its type name. Nothing here inspects individual
  // results, so whatever CollectAll returns for a type is what appears in the body.
  for (const auto& [type, value] : manager.CollectAll()) w.Key(type).Raw(value);
  w.EndObject();
  ex.Ok(w.str());
}

void HandleTypes(Manager& manager, http::Exchange& ex) {
  json::Writer w;
  w.BeginArray();
  // The body is a JSON array of the type names in the order Types() returns them.
  for (const CollectorType& type : manager.Types()) w.String(type);
  w.EndArray();
  ex.Ok(w.str());
}

void HandleDiskSizes(Manager& manager, http::Exchange& ex) {
  std::vector<std::string> drives;
  // An absent query and "?drive=" both leave drives empty. Otherwise drives holds exactly one
  // entry, for example {"C:"} for "?drive=C:".
  if (std::optional<std::string> drive = ex.request().Query("drive"); drive && !drive->empty()) {
    drives.push_back(*drive);
  }
  Answer(ex, manager.disks().FsSizes(drives));
}

void HandleAdapter(Manager& manager, http::Exchange& ex) {
  std::string pattern = ex.request().Query("pattern").value_or("");
  // A missing pattern and an empty one both fall back to the same fixed default.
  if (pattern.empty()) pattern = "TAP-Windows";
  // Received is called after defaulting, so the logged pattern is the one actually searched.
  ex.Received(pattern);
  Result<std::string> found = manager.CheckNetworkAdapter(pattern);
  if (ex.Failed(found)) return;
  json::Writer w;
  // The adapter result is wrapped as {"result": "..."} rather than sent bare like the collector
  // values.
  w.BeginObject().Key("result").String(*found).EndObject();
  ex.Ok(w.str());
}

}  // namespace

void RegisterSystemRoutes(http::Router& router, Manager& manager) {
  http::Add(router, "GET", "/system/all", kAllTexts,
            [&manager](http::Exchange& ex) { HandleAll(manager, ex); });
  for (const CollectorRoute& route : kCollectorRoutes) {
    // Capturing route by reference is sound only because kCollectorRoutes is a static array; a
    // copied local table would leave these lambdas dangling.
    http::Add(router, "GET", route.path, route.texts, [&manager, &route](http::Exchange& ex) {
      Answer(ex, manager.Collect(route.type));
    });
  }
  http::Add(router, "GET", "/system/disk/devices", kDiskDevicesTexts,
            [&manager](http::Exchange& ex) { Answer(ex, manager.disks().BlockDevices()); });
  http::Add(router, "GET", "/system/disk/sizes", kDiskSizesTexts,
            [&manager](http::Exchange& ex) { HandleDiskSizes(manager, ex); });
  http::Add(router, "GET", "/system/types", kTypesTexts,
            [&manager](http::Exchange& ex) { HandleTypes(manager, ex); });
  http::Add(router, "GET", "/system/adapter", kAdapterTexts,
            [&manager](http::Exchange& ex) { HandleAdapter(manager, ex); });
}

}  // namespace wf::system
