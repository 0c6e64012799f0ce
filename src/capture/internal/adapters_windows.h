// GetAdaptersAddresses for the Windows backends of capture (device and local
// address listings; defined in device_windows.cc). Windows build only.
// Thread-safe (no state).
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <optional>
#include <vector>


namespace wf::capture::internal {

// The adapter records of any family with `flags`, in a buffer whose first
// record is IP_ADAPTER_ADDRESSES: a first buffer of 15000 bytes, grown as
// long as the size Windows asks for grows. Nothing on failure.
std::optional<std::vector<unsigned char>> AdapterRecords(ULONG flags);

inline const IP_ADAPTER_ADDRESSES* FirstAdapter(const std::vector<unsigned char>& records) {
  return reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(records.data());
}

}  // namespace wf::capture::internal
