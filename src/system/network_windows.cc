// Network interfaces from the IP Helper (GetAdaptersAddresses, GetIfEntry2).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <vector>

#include "core/win32.h"
#include "system/windows_rules.h"
#include "system/windows_sources.h"

namespace wf::system {

Result<std::vector<InterfaceFacts>> ReadInterfaces() {
  // Fails the build unless the shared flag constant skips the unicast, anycast, multicast and DNS
  // server lists, so the buffer holds only the adapter records this loop reads.
  static_assert(kInterfaceListFlags == (GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST |
                                       GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER));
  constexpr ULONG kFlags = kInterfaceListFlags;
  // The buffer starts at 16 KiB. On overflow the call writes the needed size into size, and the
  // buffer grows to that plus 4096 to leave room for adapters added before the next try. There are
  // at most five tries.
  std::vector<unsigned char> buf(16 * 1024);
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 5 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    ULONG size = static_cast<ULONG>(buf.size());
    rc = ::GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                                reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
    if (rc == ERROR_BUFFER_OVERFLOW) buf.resize(size + 4096);
  }
  std::vector<InterfaceFacts> out;
  // No adapters gives an empty list, not an error. An overflow still pending after five tries is
  // reported as an error below.
  if (rc == ERROR_NO_DATA) return out;
  if (rc != NO_ERROR) return Error("GetAdaptersAddresses: " + core::Win32ErrorText(rc));
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a != nullptr; a = a->Next) {
    InterfaceFacts f;
    f.name = core::Narrow(a->FriendlyName != nullptr ? a->FriendlyName : L"");
    // The LUID value is the id that ReadInterfaceCounters takes.
    f.id = a->Luid.Value;
    f.up = a->OperStatus == IfOperStatusUp;
    out.push_back(std::move(f));
  }
  return out;
}

// Looks up the row for one LUID; an unknown or removed LUID comes back as an error. Only the six
// counters are filled in here.
Result<NetworkStatsData> ReadInterfaceCounters(uint64_t luid) {
  MIB_IF_ROW2 row{};
  row.InterfaceLuid.Value = luid;
  DWORD rc = ::GetIfEntry2(&row);
  if (rc != NO_ERROR) return Error("GetIfEntry2: " + core::Win32ErrorText(rc));
  NetworkStatsData d;
  d.rx_bytes = row.InOctets;
  d.rx_dropped = row.InDiscards;
  d.rx_errors = row.InErrors;
  d.tx_bytes = row.OutOctets;
  d.tx_dropped = row.OutDiscards;
  d.tx_errors = row.OutErrors;
  return d;
}

}  // namespace wf::system
