/*
 * Binds the JSON body of the start and reload requests to a StartConfig and passes it to the
 * Manager, then answers through the exchange: a failed Manager status gets the route's failed
 * text, otherwise the ok text. Stop calls Manager::Stop in the same way, and status writes the
 * Manager's status as JSON. Every handler captures the manager by reference.
 */
#include "capture/routes.h"

#include <optional>

#include "http/handler.h"
#include "json/bind.h"

namespace wf::capture {
namespace {

// The record is built once, on first use, and both handlers share it; it maps the JSON names
// "interface" and "bpfFilter" to the two fields.
const json::Record<StartConfig>& StartConfigRecord() {
  static const auto kRecord = json::Record<StartConfig>("StartConfig")
                                  .Field("Interface", "interface", &StartConfig::Interface)
                                  .Field("BPFFilter", "bpfFilter", &StartConfig::BPFFilter);
  return kRecord;
}

// The capture routes log nothing of their own: a failure is only answered.
const http::RouteTexts kStartTexts{.failed_answer = "Failed to start pcap", .ok = "pcap started"};
const http::RouteTexts kReloadTexts{.failed_answer = "Failed to reload pcap",
                                    .ok = "pcap reloaded"};
const http::RouteTexts kStopTexts{.failed_answer = "Failed to stop pcap", .ok = "pcap stopped"};
const http::RouteTexts kStatusTexts{.ok = "pcap status"};

void HandleStart(Manager& manager, http::Exchange& ex) {
  // A body that does not bind ends the handler before the manager is called.
  std::optional<StartConfig> config = ex.Bind(StartConfigRecord());
  if (!config) return;
  if (ex.Failed(manager.Start(*config))) return;
  ex.Ok();
}

void HandleReload(Manager& manager, http::Exchange& ex) {
  std::optional<StartConfig> config = ex.Bind(StartConfigRecord());
  if (!config) return;
  if (ex.Failed(manager.Reload(*config))) return;
  ex.Ok();
}

}  // namespace

void RegisterCaptureRoutes(http::Router& router, Manager& manager) {
  http::Add(router, "POST", "/pcap/start", kStartTexts,
            [&manager](http::Exchange& ex) { HandleStart(manager, ex); });
  http::Add(router, "POST", "/pcap/reload", kReloadTexts,
            [&manager](http::Exchange& ex) { HandleReload(manager, ex); });
  http::Add(router, "POST", "/pcap/stop", kStopTexts, [&manager](http::Exchange& ex) {
    if (ex.Failed(manager.Stop())) return;
    ex.Ok();
  });
  // Status only copies counters under a short lock: cheap enough to answer
  // inline.
  http::Add(
      router, "GET", "/pcap/status", kStatusTexts,
      [&manager](http::Exchange& ex) { ex.Ok(StatusJson(manager.GetStatus())); },
      http::Exec::kInline);
}

}  // namespace wf::capture
