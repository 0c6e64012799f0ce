// DeviceSystem over the capture driver's wpcap.dll and the IP Helper API.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "capture/adapters.h"
#include "capture/device.h"
#include "capture/internal/wpcap.h"
#include "core/win32.h"
#include "platform/win32.h"

namespace wf::capture {
namespace {

// GetAdaptersAddresses: any family, with prefixes, a first buffer of 15000
// bytes, grown as long as the size Windows asks for grows.
constexpr ULONG kGaaFamily = AF_UNSPEC;
constexpr ULONG kGaaFlags = GAA_FLAG_INCLUDE_PREFIX;
constexpr ULONG kGaaFirstBuffer = 15000;
// How long the route command may take before it is ended.
constexpr DWORD kRouteCommandMs = 10'000;

IpAddress FromSockaddr(const sockaddr* sa) {
  IpAddress ip;
  if (sa == nullptr) return ip;
  if (sa->sa_family == AF_INET) {
    std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
    ip.size = 4;
  } else if (sa->sa_family == AF_INET6) {
    std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
    ip.size = 16;
  }
  return ip;
}

// The adapters as GetAdaptersAddresses lists them, or nothing on failure.
std::optional<std::vector<Adapter>> ListAdapters() {
  std::vector<unsigned char> buffer(kGaaFirstBuffer);
  ULONG size = kGaaFirstBuffer;
  ULONG rc;
  while (true) {
    rc = ::GetAdaptersAddresses(kGaaFamily, kGaaFlags, nullptr,
                                reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    if (rc != ERROR_BUFFER_OVERFLOW || size <= buffer.size()) break;
    buffer.resize(size);
  }
  if (rc != NO_ERROR) return std::nullopt;
  std::vector<Adapter> out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr;
       a = a->Next) {
    Adapter adapter;
    adapter.if_index = a->IfIndex;
    adapter.ipv6_if_index = a->Ipv6IfIndex;
    if (a->AdapterName != nullptr) adapter.adapter_name = a->AdapterName;
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      IpAddress ip = FromSockaddr(u->Address.lpSockaddr);
      if (ip.size == 4) {
        adapter.first_ipv4 = ip;
        break;
      }
    }
    if (a->FriendlyName != nullptr) adapter.friendly_name = core::Narrow(a->FriendlyName);
    if (a->Description != nullptr) adapter.description = core::Narrow(a->Description);
    out.push_back(std::move(adapter));
  }
  return out;
}

// The interface index of the best route to 0.0.0.0, looked up by name at
// run time (iphlpapi.dll is a system library).
std::optional<DWORD> DefaultRouteIndex() {
  using GetBestRouteFn = DWORD(WINAPI*)(DWORD, DWORD, PMIB_IPFORWARDROW);
  static const GetBestRouteFn get_best_route = [] {
    HMODULE m = ::LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return m == nullptr ? nullptr
                        : reinterpret_cast<GetBestRouteFn>(
                              reinterpret_cast<void*>(::GetProcAddress(m, "GetBestRoute")));
  }();
  if (get_best_route == nullptr) return std::nullopt;
  MIB_IPFORWARDROW row{};
  if (get_best_route(0, 0, &row) != NO_ERROR) return std::nullopt;
  return row.dwForwardIfIndex;
}

// Standard output of "cmd /C route print -4", or empty when it cannot run.
std::string RoutePrint() {
  wchar_t system_dir[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(system_dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, FALSE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  // A pipe large enough for any route table, so the command never waits
  // for us while we wait for it.
  if (!::CreatePipe(&read_end, &write_end, &sa, 1 << 20)) return {};
  platform::win32::UniqueHandle read(read_end);
  platform::win32::UniqueHandle write(write_end);
  platform::win32::SpawnOptions options;
  options.program = core::Narrow(std::wstring(system_dir, n)) + "\\cmd.exe";
  options.argv = {"cmd", "/C", "route", "print", "-4"};
  options.stdout_handle = write.get();
  Result<platform::win32::Child> child = platform::win32::Spawn(options);
  write.Reset();  // only the child holds the write end now
  if (!child.ok()) return {};
  std::string out;
  char buf[4096];
  DWORD got = 0;
  ULONGLONG deadline = ::GetTickCount64() + kRouteCommandMs;
  while (true) {
    DWORD avail = 0;
    if (!::PeekNamedPipe(read.get(), nullptr, 0, nullptr, &avail, nullptr)) break;  // closed
    if (avail == 0) {
      if (::GetTickCount64() > deadline) break;  // the job ends it below
      ::Sleep(10);
      continue;
    }
    if (!::ReadFile(read.get(), buf, sizeof(buf), &got, nullptr) || got == 0) break;
    out.append(buf, got);
  }
  return out;  // closing the job handle ends whatever is left of the command
}

class SystemDevices : public DeviceSystem {
 public:
  Result<std::vector<Device>> ListDevices() override {
    const internal::WpcapApi* api = internal::Wpcap();
    if (api == nullptr) return internal::kErrNoWpcap;
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* list = nullptr;
    if (api->findalldevs(&list, errbuf) != 0) return Error(errbuf);
    std::vector<Device> devices;
    for (pcap_if_t* d = list; d != nullptr; d = d->next) {
      Device device;
      device.name = d->name != nullptr ? d->name : "";
      device.description = d->description != nullptr ? d->description : "";
      for (pcap_addr_t* a = d->addresses; a != nullptr; a = a->next) {
        IpAddress ip = FromSockaddr(a->addr);
        if (!ip.empty()) device.addresses.push_back(ip);
      }
      devices.push_back(std::move(device));
    }
    api->freealldevs(list);
    return devices;
  }

  // The capture device itself (selection matches it by name): the route's
  // adapter by address or GUID, else the route command's interface address.
  std::string DefaultRouteInterface() override {
    Result<std::vector<Device>> devices = ListDevices();
    if (!devices.ok()) return {};
    if (std::optional<DWORD> index = DefaultRouteIndex()) {
      if (std::optional<std::vector<Adapter>> adapters = ListAdapters()) {
        std::string device = DeviceOfRouteAdapter(*index, *adapters, *devices);
        if (!device.empty()) return device;
      }
    }
    return DeviceWithAddress(DefaultRouteAddressFromRoutePrint(RoutePrint()), *devices);
  }

  AdapterNames NamesOf(const std::string& device, const std::vector<Device>&) override {
    std::optional<std::string> key = AdapterGuidKey(device);
    if (!key.has_value()) return {};
    if (auto cached = cache_.Find(*key)) return {cached->first, cached->second};
    std::optional<std::vector<Adapter>> adapters = ListAdapters();
    if (!adapters.has_value()) return {};
    auto names = FindAdapterNames(*key, *adapters);
    if (!names.has_value()) return {};
    cache_.Add(*key, *names);
    return {names->first, names->second};
  }

 private:
  static inline AdapterInfoCache cache_;  // process-wide
};

}  // namespace

std::unique_ptr<DeviceSystem> NewSystemDevices() { return std::make_unique<SystemDevices>(); }

}  // namespace wf::capture
