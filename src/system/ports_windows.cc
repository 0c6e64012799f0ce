// TCP and UDP endpoints from the IP Helper's owner-PID tables.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <vector>

#include "core/win32.h"
#include "input/address_text.h"
#include "system/windows_rules.h"
#include "system/windows_sources.h"

namespace wf::system {
namespace {

// Reads one table: the first call sizes it, and the table may grow before
// the second, so it retries with the new size.
template <typename Fetch>
Result<std::vector<unsigned char>> ReadTable(const char* call, Fetch fetch) {
  // Starts at 16 KiB. When the buffer is too small, fetch writes the needed size into size, and
  // the buffer grows to that plus 4096 of slack. There are five tries at most.
  std::vector<unsigned char> buf(16 * 1024);
  for (int attempt = 0; attempt < 5; ++attempt) {
    DWORD size = static_cast<DWORD>(buf.size());
    DWORD rc = fetch(buf.data(), &size);
    if (rc == NO_ERROR) return buf;
    // A family the system does not run (IPv6 removed) has no endpoints:
    // a zeroed header reads as an empty table.
    if (rc == ERROR_NOT_SUPPORTED) return std::vector<unsigned char>(64, 0);
    // Any failure other than a short buffer ends the read with an error that names the call.
    if (rc != ERROR_INSUFFICIENT_BUFFER) {
      return Error(std::string(call) + ": " + core::Win32ErrorText(rc));
    }
    buf.resize(size + 4096);
  }
  // Reached only after five short-buffer results in a row.
  return Error(std::string(call) + ": the table kept growing");
}

// The port field is a DWORD that holds a network-order 16-bit port in its low two bytes, and the
// upper bits are masked off. For 8080 (0x1F90) the bytes are 1F 90; a little-endian read gives
// 0x901F, and ntohs turns it back into 8080.
uint32_t Port(DWORD network_order) {
  return ntohs(static_cast<u_short>(network_order & 0xFFFF));
}

std::string V4(DWORD addr) {
  return input::FormatIpAddress({reinterpret_cast<const uint8_t*>(&addr), 4}).str();
}

std::string V6(const UCHAR* addr) { return input::FormatIpAddress({addr, 16}).str(); }

// Rows whose local port is 0 are dropped.
void Add(std::vector<PortConnection>* out, PortConnection c) {
  if (c.local_port != 0) out->push_back(std::move(c));
}

}  // namespace

// Reads four tables in this order: TCP over IPv4, TCP over IPv6, UDP over IPv4, UDP over IPv6,
// appending rows from each. If any table fails, the rows gathered so far are discarded and its
// error is returned.
Result<std::vector<PortConnection>> ReadEndpoints() {
  std::vector<PortConnection> out;
  {
    // FALSE asks for an unsorted table. The _ALL class returns both listening and connected TCP
    // rows, each with its owning PID.
    Result<std::vector<unsigned char>> t = ReadTable("GetExtendedTcpTable(IPv4)", [](void* b, DWORD* n) {
      return ::GetExtendedTcpTable(b, n, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
    });
    if (!t.ok()) return t.error();
    // After ERROR_NOT_SUPPORTED the 64 zeroed bytes read as dwNumEntries 0, so this loop adds
    // nothing.
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(t->data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& r = table->table[i];
      Add(&out, PortConnection{std::string(PortProtocolLabel(true, false)), V4(r.dwLocalAddr),
                               Port(r.dwLocalPort), V4(r.dwRemoteAddr), Port(r.dwRemotePort),
                               std::string(WindowsTcpStateName(r.dwState)),
                               static_cast<int32_t>(r.dwOwningPid), ""});
    }
  }
  {
    Result<std::vector<unsigned char>> t = ReadTable("GetExtendedTcpTable(IPv6)", [](void* b, DWORD* n) {
      return ::GetExtendedTcpTable(b, n, FALSE, AF_INET6, TCP_TABLE_OWNER_PID_ALL, 0);
    });
    if (!t.ok()) return t.error();
    // The IPv6 rows hold 16-byte address arrays, not DWORDs, so they are formatted with V6.
    const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(t->data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_TCP6ROW_OWNER_PID& r = table->table[i];
      Add(&out, PortConnection{std::string(PortProtocolLabel(true, true)), V6(r.ucLocalAddr),
                               Port(r.dwLocalPort), V6(r.ucRemoteAddr), Port(r.dwRemotePort),
                               std::string(WindowsTcpStateName(r.dwState)),
                               static_cast<int32_t>(r.dwOwningPid), ""});
    }
  }
  {
    Result<std::vector<unsigned char>> t = ReadTable("GetExtendedUdpTable(IPv4)", [](void* b, DWORD* n) {
      // UDP rows carry no remote endpoint and no state. Those fields are left as "", 0 and "".
      return ::GetExtendedUdpTable(b, n, FALSE, AF_INET, UDP_TABLE_OWNER_PID, 0);
    });
    if (!t.ok()) return t.error();
    const auto* table = reinterpret_cast<const MIB_UDPTABLE_OWNER_PID*>(t->data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_UDPROW_OWNER_PID& r = table->table[i];
      Add(&out, PortConnection{std::string(PortProtocolLabel(false, false)), V4(r.dwLocalAddr),
                               Port(r.dwLocalPort), "", 0, "",
                               static_cast<int32_t>(r.dwOwningPid), ""});
    }
  }
  {
    Result<std::vector<unsigned char>> t = ReadTable("GetExtendedUdpTable(IPv6)", [](void* b, DWORD* n) {
      return ::GetExtendedUdpTable(b, n, FALSE, AF_INET6, UDP_TABLE_OWNER_PID, 0);
    });
    if (!t.ok()) return t.error();
    const auto* table = reinterpret_cast<const MIB_UDP6TABLE_OWNER_PID*>(t->data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_UDP6ROW_OWNER_PID& r = table->table[i];
      Add(&out, PortConnection{std::string(PortProtocolLabel(false, true)), V6(r.ucLocalAddr),
                               Port(r.dwLocalPort), "", 0, "",
                               static_cast<int32_t>(r.dwOwningPid), ""});
    }
  }
  return out;
}

}  // namespace wf::system
