// The host's addresses from GetAdaptersAddresses, and their changes by
// polling while a capture runs.
//
// Polling, not NotifyUnicastIpAddressChange: the notification needs a
// callback on a system thread pool and a cancel that waits for callbacks in
// flight, and under Wine (where the suite runs) it is a stub that never
// calls back, so a notification-based watcher could not be tested at all.
// A listing every kPollInterval costs a few microseconds of system time and
// sees a new VPN address within that interval.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <optional>
#include <thread>
#include <vector>

#include "capture/local_address.h"
#include "core/win32.h"

namespace wf::capture {
namespace {

constexpr DWORD kPollIntervalMs = 2000;
constexpr ULONG kFirstBuffer = 15000;

// Text forms of every unicast address of every adapter, or nothing when the
// adapters cannot be listed.
std::optional<std::vector<std::string>> ListHostAddresses() {
  std::vector<unsigned char> buffer(kFirstBuffer);
  ULONG size = kFirstBuffer;
  ULONG rc;
  while (true) {
    rc = ::GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                                               GAA_FLAG_SKIP_DNS_SERVER,
                                nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
                                &size);
    if (rc != ERROR_BUFFER_OVERFLOW || size <= buffer.size()) break;
    buffer.resize(size);
  }
  if (rc != NO_ERROR) return std::nullopt;
  std::vector<std::string> out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr;
       a = a->Next) {
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (sa == nullptr) continue;
      if (sa->sa_family == AF_INET) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(sa);
        out.push_back(AddressText(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&sin->sin_addr), 4)));
      } else if (sa->sa_family == AF_INET6) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(sa);
        out.push_back(AddressText(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&sin6->sin6_addr), 16)));
      }
    }
  }
  return out;
}

class PollingWatcher : public HostAddressWatcher {
 public:
  PollingWatcher(LiveAddresses& target, HANDLE stop, std::vector<std::string> last)
      : target_(target), stop_(stop), last_(std::move(last)) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~PollingWatcher() override {
    ::SetEvent(stop_);
    thread_.join();
    ::CloseHandle(stop_);
  }

 private:
  void Loop() {
    while (::WaitForSingleObject(stop_, kPollIntervalMs) == WAIT_TIMEOUT) {
      std::optional<std::vector<std::string>> now = ListHostAddresses();
      if (!now.has_value() || *now == last_) continue;
      last_ = std::move(*now);
      target_.Replace(LocalAddressSet(last_));
    }
  }

  LiveAddresses& target_;
  const HANDLE stop_;
  std::vector<std::string> last_;  // the watcher thread's own
  std::thread thread_;
};

}  // namespace

IpAddress ParseAddress(const std::string& text) {
  IpAddress address;
  if (::inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1) {
    address.size = 4;
  } else if (::inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1) {
    address.size = 16;
  }
  return address;
}

LocalAddressSet LocalAddressSet::Host() {
  return LocalAddressSet(ListHostAddresses().value_or(std::vector<std::string>{}));
}

Result<std::unique_ptr<HostAddressWatcher>> HostAddressWatcher::Start(LiveAddresses& target) {
  HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stop == nullptr) {
    return Error("address watch: CreateEvent: " + core::Win32ErrorText(::GetLastError()));
  }
  std::vector<std::string> now = ListHostAddresses().value_or(std::vector<std::string>{});
  target.Replace(LocalAddressSet(now));
  return std::unique_ptr<HostAddressWatcher>(
      std::make_unique<PollingWatcher>(target, stop, std::move(now)));
}

}  // namespace wf::capture
