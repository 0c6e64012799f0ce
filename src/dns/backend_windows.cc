// The Windows side of DNS control: the adapter list, whose friendly names
// are the names netsh takes, from GetAdaptersAddresses; everything else is
// the netsh backend (internal/netsh_backend.h) with the service's tool
// runner (argument vectors, no shell, no console window, a time limit).
// clang-format off: iphlpapi.h needs winsock2.h first.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on

#include <vector>

#include "core/win32.h"
#include "dns/internal/backend.h"
#include "dns/internal/netsh_backend.h"
#include "dns/manager.h"
#include "platform/run_tool.h"

namespace wf::dns {
namespace {

using internal::Adapter;

// The text form of a unicast address: dotted quad for IPv4, RFC 5952 for
// IPv6 (a zone, which netstat's IPv4 column never holds, left out).
std::string AddressText(const SOCKADDR* sa) {
  char text[INET6_ADDRSTRLEN] = "";
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  } else if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
  }
  return text;
}

// The system's adapters in its order with their unicast addresses (each of
// which carries its on-link prefix length). The table can grow between the
// size query and the call, so the call is repeated while it asks for more.
Result<std::vector<Adapter>> ListAdapters() {
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 5 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buf.assign(size, 0);
    rc = ::GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  std::vector<Adapter> adapters;
  if (rc == ERROR_NO_DATA) return adapters;
  if (rc != NO_ERROR) return Error("GetAdaptersAddresses: " + core::Win32ErrorText(rc));
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a != nullptr; a = a->Next) {
    Adapter adapter;
    adapter.name = a->FriendlyName != nullptr ? core::Narrow(a->FriendlyName) : std::string();
    for (IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      if (u->Address.lpSockaddr == nullptr) continue;
      std::string text = AddressText(u->Address.lpSockaddr);
      if (!text.empty()) adapter.addresses.push_back(std::move(text));
    }
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

}  // namespace

std::unique_ptr<Manager> NewManager(const core::Config&) {
  // No record: `source=dhcp` gives an adapter its DHCP servers back.
  return internal::NewManagerOver(internal::NewNetshBackend(platform::RunTool, ListAdapters),
                                  nullptr);
}

}  // namespace wf::dns
