#include <windows.h>

#include <optional>
#include <string>

#include "capture/unavailable.h"
#include "http/handler.h"
#include "json/bind.h"

namespace wf::capture {
namespace {

struct StartConfig {
  std::string Interface;
  std::string BPFFilter;
};

const json::Record<StartConfig>& StartConfigRecord() {
  static const auto kRecord = json::Record<StartConfig>("StartConfig")
                                  .Field("Interface", "interface", &StartConfig::Interface)
                                  .Field("BPFFilter", "bpfFilter", &StartConfig::BPFFilter);
  return kRecord;
}

// As on Linux, the capture routes log nothing of their own.
const http::RouteTexts kStartTexts{.failed_answer = "Failed to start pcap"};
const http::RouteTexts kReloadTexts{.failed_answer = "Failed to reload pcap"};
const http::RouteTexts kStopTexts{.ok = "pcap stopped"};
const http::RouteTexts kStatusTexts{.ok = "pcap status"};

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
  return config.Interface.empty() ? "no devices found" : "couldn't load wpcap.dll";
}

// Start and reload bind the body, then fail as capture without Npcap does.
void HandleStart(http::Exchange& ex) {
  std::optional<StartConfig> config = ex.Bind(StartConfigRecord());
  if (!config) return;
  (void)ex.Failed(wf::Status(Error(StartError(*config))));
}

}  // namespace

void RegisterUnavailableCaptureRoutes(http::Router& router) {
  http::Add(router, "POST", "/pcap/start", kStartTexts, HandleStart);
  http::Add(router, "POST", "/pcap/reload", kReloadTexts, HandleStart);
  http::Add(router, "POST", "/pcap/stop", kStopTexts, [](http::Exchange& ex) { ex.Ok(); });
  http::Add(
      router, "GET", "/pcap/status", kStatusTexts,
      [](http::Exchange& ex) {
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
        ex.Ok(w.Take());
      },
      http::Exec::kInline);
}

}  // namespace wf::capture
