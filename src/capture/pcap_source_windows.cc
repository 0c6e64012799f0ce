// The capture library on Windows: the capture driver's wpcap.dll, loaded at
// run time. It is looked for in the driver's folder under the system
// directory (System32\Npcap) and then in the system directory itself, never
// in the working directory or PATH; its own dependencies (Packet.dll) are
// looked for beside it and in the system directory. Every function is taken
// with GetProcAddress. A library that is missing, or lacks one of the
// functions of the table, counts as not installed; until a load succeeds,
// each call tries again, so a driver installed while the service runs is
// found. Capture files are read with CaptureFileReader (capture_file.h),
// since the driver's wpcap.dll need not read files.
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "capture/capture_file.h"
#include "capture/internal/pcap.h"
#include "core/mutex.h"
#include "core/win32.h"

namespace wf::capture {
namespace {

using internal::PcapApi;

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

// There is no descriptor to wait on (the driver's event is not offered by
// every wpcap.dll): a short sleep.
void SleepForFrames(pcap_t*, int timeout_ms) { ::Sleep(static_cast<DWORD>(timeout_ms)); }

// pcap_open_live opens live captures (the steps of pcap_create are left
// out of the table), as every wpcap.dll offers it.
bool Resolve(HMODULE m, PcapApi* api) {
  api->wait_for_frames = &SleepForFrames;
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
// is never changed or freed afterwards (the library stays loaded for the
// life of the process), so readers need no lock.
Mutex load_mu;
std::atomic<const PcapApi*> loaded{nullptr};

// A capture file: frames as libpcap's reader would give them.
class FileSource : public PacketSource {
 public:
  explicit FileSource(std::unique_ptr<CaptureFileReader> reader) : reader_(std::move(reader)) {}

  ReadStatus Read(Frame* out) override {
    CaptureRecord rec;
    switch (reader_->Read(&rec)) {
      case CaptureFileReader::Next::kRecord:
        break;
      case CaptureFileReader::Next::kEnd:
        return ReadStatus::kEnd;
      case CaptureFileReader::Next::kError:
        return ReadStatus::kError;
    }
    out->bytes.assign(rec.data.begin(), rec.data.end());
    DecodeFrame(reader_->LinkType(), out->bytes, &out->packet);
    out->packet.has_timestamp = true;
    out->packet.timestamp_us = rec.ts_sec * 1'000'000 + rec.ts_usec;
    return ReadStatus::kFrame;
  }
  void Break() override {}
  wf::Status SetFilter(const std::string&, const std::string&) override {
    return Error("filters are not supported on capture files");
  }
  std::string LastError() const override { return reader_->LastError(); }
  bool Counters(uint64_t*, uint64_t*, uint64_t*) const override { return false; }

 private:
  std::unique_ptr<CaptureFileReader> reader_;
};

}  // namespace

const PcapApi* internal::SystemPcap() {
  if (const PcapApi* api = loaded.load(std::memory_order_acquire)) return api;
  MutexLock lock(load_mu);
  if (const PcapApi* api = loaded.load(std::memory_order_acquire)) return api;
  HMODULE m = LoadWpcap();
  if (m == nullptr) return nullptr;
  PcapApi api{};
  if (!Resolve(m, &api)) {
    ::FreeLibrary(m);
    return nullptr;
  }
  const PcapApi* table = new PcapApi(api);  // lives as long as the library
  loaded.store(table, std::memory_order_release);
  return table;
}

Result<std::unique_ptr<PacketSource>> OpenCaptureFile(const std::string& path) {
  // The path is UTF-8; the C runtime's narrow fopen would read it in the
  // ANSI code page. "-" is standard input, as libpcap reads it.
  std::FILE* file = path == "-" ? stdin : _wfopen(core::Widen(path).c_str(), L"rb");
  if (file == nullptr) return Error(path + ": " + std::strerror(errno));
  Result<std::unique_ptr<CaptureFileReader>> reader = CaptureFileReader::Open(file);
  if (!reader.ok()) return reader.error();
  return std::unique_ptr<PacketSource>(std::make_unique<FileSource>(std::move(*reader)));
}

}  // namespace wf::capture
