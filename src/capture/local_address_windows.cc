// The host's addresses from GetAdaptersAddresses, and their changes by
// polling while a capture runs.
//
// Polling, not NotifyUnicastIpAddressChange: the notification needs a
// callback on a system thread pool and a cancel that waits for callbacks in
// flight, and under Wine (where the suite runs) it is a stub that never
// calls back, so a notification-based watcher could not be tested at all.
// A listing every kPollIntervalMs costs a few microseconds of system time
// and sees a new VPN address within that interval.
#include "capture/internal/adapters_windows.h"

#include <string>
#include <vector>

#include "capture/internal/address_os.h"
#include "capture/internal/pcap.h"
#include "core/win32.h"

namespace wf::capture::internal {
namespace {

constexpr DWORD kPollIntervalMs = 2000;

class PolledChanges : public AddressChanges {
 public:
  explicit PolledChanges(HANDLE stop) : stop_(stop) {}
  ~PolledChanges() override { ::CloseHandle(stop_); }

  Wake Wait() override {
    return ::WaitForSingleObject(stop_, kPollIntervalMs) == WAIT_TIMEOUT ? Wake::kMaybeChanged
                                                                          : Wake::kStopped;
  }
  void Stop() override { ::SetEvent(stop_); }

 private:
  const HANDLE stop_;
};

class WindowsAddressOs : public AddressOs {
 public:
  std::optional<std::vector<std::string>> List() override {
    std::optional<std::vector<unsigned char>> records = AdapterRecords(
        GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER);
    if (!records.has_value()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto* a = FirstAdapter(*records); a != nullptr; a = a->Next) {
      for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
        IpAddress ip = FromSockaddr(u->Address.lpSockaddr);
        if (!ip.empty()) out.push_back(AddressText(ip));
      }
    }
    return out;
  }

  Result<std::unique_ptr<AddressChanges>> Subscribe() override {
    HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stop == nullptr) return Error("CreateEvent: " + core::Win32ErrorText(::GetLastError()));
    return std::unique_ptr<AddressChanges>(std::make_unique<PolledChanges>(stop));
  }
};

}  // namespace

AddressOs& SystemAddressOs() {
  static WindowsAddressOs os;
  return os;
}

bool ParseAddressText(const std::string& text, int size, uint8_t* out) {
  return ::inet_pton(size == 4 ? AF_INET : AF_INET6, text.c_str(), out) == 1;
}

}  // namespace wf::capture::internal
