#include "capture/routes.h"

#include "json/bind.h"

namespace wf::capture {
namespace {

const json::Record<StartConfig>& StartConfigRecord() {
  static const auto* const record = &(new json::Record<StartConfig>("StartConfig"))
                                         ->Field("Interface", "interface", &StartConfig::device)
                                         .Field("BPFFilter", "bpfFilter", &StartConfig::bpf_filter);
  return *record;
}

}  // namespace

void RegisterCaptureRoutes(http::Router& router, Manager& manager) {
  router.Add("POST", "/pcap/start", [&manager](const http::Request& req, http::Response& res) {
    Result<StartConfig> config = StartConfigRecord().Bind(req.body);
    if (!config.ok()) return res.Envelope(400, config.error().text());
    wf::Status started = manager.Start(*config);
    if (!started.ok()) return res.Envelope(500, "Failed to start pcap: " + started.error().text());
    res.Envelope(200, "pcap started");
  });
  router.Add("POST", "/pcap/reload", [&manager](const http::Request& req, http::Response& res) {
    Result<StartConfig> config = StartConfigRecord().Bind(req.body);
    if (!config.ok()) return res.Envelope(400, config.error().text());
    wf::Status reloaded = manager.Reload(*config);
    if (!reloaded.ok()) {
      return res.Envelope(500, "Failed to reload pcap: " + reloaded.error().text());
    }
    res.Envelope(200, "pcap reloaded");
  });
  router.Add("POST", "/pcap/stop", [&manager](const http::Request&, http::Response& res) {
    wf::Status stopped = manager.Stop();
    if (!stopped.ok()) return res.Envelope(500, "Failed to stop pcap: " + stopped.error().text());
    res.Envelope(200, "pcap stopped");
  });
  // Status only copies counters under a short lock: cheap enough to answer
  // inline.
  router.Add(
      "GET", "/pcap/status",
      [&manager](const http::Request&, http::Response& res) {
        res.Envelope(200, "pcap status", StatusJson(manager.GetStatus()));
      },
      http::Exec::kInline);
}

}  // namespace wf::capture
