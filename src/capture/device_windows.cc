// What device selection asks Windows: the capture driver's wpcap.dll, the IP
// Helper API and the system directory (for the route command).
#include "capture/internal/adapters_windows.h"

#include <optional>
#include <string>
#include <vector>

#include "capture/internal/device_os.h"
#include "core/win32.h"

namespace wf::capture {

namespace internal {

// Calls GetAdaptersAddresses into a buffer that starts at 15000 bytes. On ERROR_BUFFER_OVERFLOW
// the API writes the size it needs into `size`, the buffer grows to that size and the call
// repeats. The loop stops on any other return code, or on an overflow that asks for no more than
// the buffer already has, so it cannot repeat a call that would fail again. Any final code other
// than NO_ERROR gives nullopt.
std::optional<std::vector<unsigned char>> AdapterRecords(ULONG flags) {
  constexpr ULONG kFirstBuffer = 15000;
  std::vector<unsigned char> buffer(kFirstBuffer);
  ULONG size = kFirstBuffer;
  ULONG rc;
  while (true) {
    rc = ::GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    if (rc != ERROR_BUFFER_OVERFLOW || size <= buffer.size()) break;
    buffer.resize(size);
  }
  if (rc != NO_ERROR) return std::nullopt;
  return buffer;
}

}  // namespace internal

namespace {

class WindowsDeviceOs : public internal::DeviceOs {
 public:
  const internal::PcapApi* Pcap() override { return internal::SystemPcap(); }

  // Looked up by name at run time (iphlpapi.dll is a system library).
  std::optional<uint32_t> DefaultRouteIndex() override {
    using GetBestRouteFn = DWORD(WINAPI*)(DWORD, DWORD, PMIB_IPFORWARDROW);
    // A function-local static is initialised once, even with concurrent callers, so iphlpapi.dll
    // is loaded and GetBestRoute resolved at most once. A failed lookup stays nullptr for every
    // later call.
    static const GetBestRouteFn get_best_route = [] {
      // LOAD_LIBRARY_SEARCH_SYSTEM32 restricts the search to the system directory, so a DLL of the
      // same name elsewhere on the search path is not picked up.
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

  std::optional<std::vector<Adapter>> Adapters() override {
    std::optional<std::vector<unsigned char>> records =
        internal::AdapterRecords(GAA_FLAG_INCLUDE_PREFIX);
    if (!records.has_value()) return std::nullopt;
    std::vector<Adapter> out;
    for (const auto* a = internal::FirstAdapter(*records); a != nullptr; a = a->Next) {
      Adapter adapter;
      adapter.if_index = a->IfIndex;
      adapter.ipv6_if_index = a->Ipv6IfIndex;
      if (a->AdapterName != nullptr) adapter.adapter_name = a->AdapterName;
      // Keeps only the first IPv4 unicast address; IPv6 addresses are skipped. An adapter with no
      // IPv4 address keeps the default first_ipv4.
      for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
        IpAddress ip = internal::FromSockaddr(u->Address.lpSockaddr);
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

  std::string SystemDirectory() override {
    wchar_t dir[MAX_PATH];
    UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
    // The call returns 0 on failure. When the buffer is too small it returns the size it needs
    // including the terminator, which is at least MAX_PATH. Both cases give an empty string.
    if (n == 0 || n >= MAX_PATH) return {};
    return core::Narrow(std::wstring_view(dir, n));
  }
};

}  // namespace

std::unique_ptr<DeviceSystem> NewSystemDevices() {
  return internal::NewAdapterDevices(std::make_unique<WindowsDeviceOs>());
}

}  // namespace wf::capture
