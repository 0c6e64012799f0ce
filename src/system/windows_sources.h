// The Windows backend's readers of Win32 and IP Helper calls and registry
// values (Windows build only). What WMI and PowerShell give is read by
// windows_tools.h; the value rules applied here are the pure functions of
// windows_rules.h.
//
// Readers are stateless and thread-safe; they run on request workers only.
// Errors are "<call>: <system text>" texts that the collectors wrap with
// their own messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "system/backend.h"
#include "system/records.h"
#include "system/windows_rules.h"

namespace wf::system {

// --- host -----------------------------------------------------------------

[[nodiscard]] Result<MemoryStatus> ReadMemory();
// GetSystemTimes.
[[nodiscard]] Result<SystemTimes> ReadSystemTimes();
// Hostname, product name, role, version, architecture, MachineGuid, uptime.
[[nodiscard]] Result<SystemInfoData> ReadHostFacts();

// --- processes ------------------------------------------------------------

// The whole list in one system call. Error: the system's text.
[[nodiscard]] Result<std::vector<ProcessEntry>> ReadProcessList();

// Every process, in the system's order, with user and command line where
// the process can be opened ("unknown" and "" otherwise). The name is the
// file name of the executable's path, read from the opened process; a
// process that cannot be opened or read has no name (pids 0 and 4 have
// fixed ones).
[[nodiscard]] Result<std::vector<ProcessInfo>> ReadProcesses();

// --- ports ----------------------------------------------------------------

// The TCP and UDP endpoints of IPv4 and IPv6 with their owning PIDs, in
// that order; local port 0 left out; "process" not filled.
[[nodiscard]] Result<std::vector<PortConnection>> ReadEndpoints();

// --- network interfaces ---------------------------------------------------

// GetAdaptersAddresses in the system's order; `id` is the LUID.
[[nodiscard]] Result<std::vector<InterfaceFacts>> ReadInterfaces();
// The six counters of one interface (GetIfEntry2); iface and operstate
// left empty.
[[nodiscard]] Result<NetworkStatsData> ReadInterfaceCounters(uint64_t luid);

}  // namespace wf::system
