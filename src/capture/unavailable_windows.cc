#include <windows.h>

#include <string>

#include "capture/unavailable.h"
#include "json/bind.h"

namespace wf::capture {
namespace {

struct StartConfig {
  std::string device;
  std::string bpf_filter;
};

const json::Record<StartConfig>& StartConfigRecord() {
  static const auto* const record = &(new json::Record<StartConfig>("StartConfig"))
                                         ->Field("Interface", "interface", &StartConfig::device)
                                         .Field("BPFFilter", "bpfFilter", &StartConfig::bpf_filter);
  return *record;
}

// Npcap installs wpcap.dll in System32\Npcap; the system directory alone is
// searched after it (never the working directory).
bool WpcapLoads() {
  wchar_t system_dir[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(system_dir, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    std::wstring npcap = std::wstring(system_dir, n) + L"\\Npcap\\wpcap.dll";
    if (HMODULE m = ::LoadLibraryExW(npcap.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
      ::FreeLibrary(m);
      return true;
    }
  }
  if (HMODULE m = ::LoadLibraryExW(L"wpcap.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    ::FreeLibrary(m);
    return true;
  }
  return false;
}

std::string StartError(const StartConfig& config) {
  if (WpcapLoads()) return "packet capture is not built into this version for Windows";
  // Without wpcap.dll the device listing fails, so only a named device gets
  // as far as the load error.
  return config.device.empty() ? "no devices found" : "couldn't load wpcap.dll";
}

void AddStart(http::Router& router, const char* path, std::string prefix) {
  router.Add("POST", path, [prefix](const http::Request& req, http::Response& res) {
    Result<StartConfig> config = StartConfigRecord().Bind(req.body);
    if (!config.ok()) return res.Envelope(400, config.error().text());
    res.Envelope(500, prefix + StartError(*config));
  });
}

}  // namespace

void RegisterUnavailableCaptureRoutes(http::Router& router) {
  AddStart(router, "/pcap/start", "Failed to start pcap: ");
  AddStart(router, "/pcap/reload", "Failed to reload pcap: ");
  router.Add("POST", "/pcap/stop",
             [](const http::Request&, http::Response& res) { res.Envelope(200, "pcap stopped"); });
  router.Add(
      "GET", "/pcap/status",
      [](const http::Request&, http::Response& res) {
        json::Writer w;
        w.BeginObject()
            .Key("running").Bool(false)
            .Key("interface").String("")
            .Key("interfaceName").String("")
            .Key("description").String("")
            .Key("bpfFilter").String("")
            .Key("since").String("0001-01-01T00:00:00Z")
            .Key("captured").Uint(0)
            .EndObject();
        res.Envelope(200, "pcap status", w.Take());
      },
      http::Exec::kInline);
}

}  // namespace wf::capture
