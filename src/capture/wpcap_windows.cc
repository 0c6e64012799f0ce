#include <windows.h>

#include <atomic>
#include <string>

#include "capture/internal/wpcap.h"
#include "core/mutex.h"

namespace wf::capture::internal {

const Error kErrNoWpcap("couldn't load wpcap.dll");

namespace {

// The driver's folder first, then the system directory. The full path with
// LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR lets the driver's copy find Packet.dll
// beside it; neither search includes the working directory or PATH.
HMODULE LoadWpcap() {
  constexpr DWORD kSearch = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
  wchar_t system_dir[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(system_dir, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    std::wstring npcap = std::wstring(system_dir, n) + L"\\Npcap\\wpcap.dll";
    if (HMODULE m = ::LoadLibraryExW(npcap.c_str(), nullptr, kSearch)) return m;
  }
  return ::LoadLibraryExW(L"wpcap.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

template <class F>
bool Take(HMODULE m, const char* name, F* out) {
  *out = reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(m, name)));
  return *out != nullptr;
}

bool Resolve(HMODULE m, WpcapApi* api) {
  return Take(m, "pcap_findalldevs", &api->findalldevs) &&
         Take(m, "pcap_freealldevs", &api->freealldevs) &&
         Take(m, "pcap_open_live", &api->open_live) && Take(m, "pcap_datalink", &api->datalink) &&
         Take(m, "pcap_next_ex", &api->next_ex) && Take(m, "pcap_close", &api->close) &&
         Take(m, "pcap_geterr", &api->geterr) && Take(m, "pcap_breakloop", &api->breakloop) &&
         Take(m, "pcap_lookupnet", &api->lookupnet) && Take(m, "pcap_compile", &api->compile) &&
         Take(m, "pcap_setfilter", &api->setfilter) && Take(m, "pcap_freecode", &api->freecode) &&
         Take(m, "pcap_stats", &api->stats) && Take(m, "pcap_setnonblock", &api->setnonblock);
}

// Serialises loading. `loaded` is set once, under the lock, to a table that
// is never changed or freed afterwards, so readers need no lock.
Mutex load_mu;
std::atomic<const WpcapApi*> loaded{nullptr};

}  // namespace

const WpcapApi* Wpcap() {
  if (const WpcapApi* api = loaded.load(std::memory_order_acquire)) return api;
  MutexLock lock(load_mu);
  if (const WpcapApi* api = loaded.load(std::memory_order_acquire)) return api;
  HMODULE m = LoadWpcap();
  if (m == nullptr) return nullptr;
  WpcapApi api{};
  if (!Resolve(m, &api)) {
    ::FreeLibrary(m);
    return nullptr;
  }
  const WpcapApi* table = new WpcapApi(api);  // lives as long as the library
  loaded.store(table, std::memory_order_release);
  return table;
}

}  // namespace wf::capture::internal
