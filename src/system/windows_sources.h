// Readers of Windows' own sources of system information (Windows build
// only): Win32 and IP Helper calls, registry values, WMI queries, and
// PowerShell for the disk and USB listings. The value rules they apply are
// the pure functions of windows_rules.h.
//
// Readers are stateless and thread-safe; they block their caller (WMI and
// PowerShell for seconds at worst), so they run on request workers only.
// Errors are "<call>: <system text>" texts that the collectors wrap with
// their own messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "system/records.h"
#include "system/windows_rules.h"

namespace wf::system {

// --- host -----------------------------------------------------------------

struct MemoryStatus {
  uint64_t total = 0;      // total physical bytes
  uint64_t available = 0;  // available physical bytes
  uint32_t load = 0;       // percent, as the system reports it
};
[[nodiscard]] Result<MemoryStatus> ReadMemory();

[[nodiscard]] Result<SystemTimes> ReadSystemTimes();

// The whole SystemInfoData, with the collector's error texts
// ("获取 host 信息失败: ...", "获取内存信息失败: ...", "获取 CPU 信息失败: ...",
// "获取物理核心数失败: ...").
[[nodiscard]] Result<SystemInfoData> ReadSystemInfo();

// The product UUID: WMI first, PowerShell when WMI fails or answers an
// invalid UUID; lower case. Errors are those of the PowerShell path.
[[nodiscard]] Result<std::string> ReadSystemUuid();

// --- processes ------------------------------------------------------------

// The whole list in one system call. Error: the system's text.
[[nodiscard]] Result<std::vector<ProcessEntry>> ReadProcessList();

// Every process, in the system's order, with user and command line where
// the process can be opened ("unknown" and "" otherwise).
[[nodiscard]] Result<std::vector<ProcessInfo>> ReadProcesses();

// --- ports ----------------------------------------------------------------

// The TCP and UDP endpoints of IPv4 and IPv6 with their owning PIDs, in
// that order; local port 0 left out; "process" not filled.
[[nodiscard]] Result<std::vector<PortConnection>> ReadEndpoints();

// --- network interfaces ---------------------------------------------------

struct InterfaceFacts {
  std::string name;         // the friendly name ("Ethernet")
  std::string description;  // the adapter's description
  uint64_t luid = 0;        // NET_LUID, how GetIfEntry2 finds the interface
  bool up = false;          // operational status up
};
[[nodiscard]] Result<std::vector<InterfaceFacts>> ReadInterfaces();
// The six counters of one interface (GetIfEntry2); iface and operstate
// left empty.
[[nodiscard]] Result<NetworkStatsData> ReadInterfaceCounters(uint64_t luid);

// Names of the Win32_NetworkAdapter rows whose Name is LIKE '%pattern%',
// joined by "\n". Error: the WMI client's text.
[[nodiscard]] Result<std::string> CheckAdapters(std::string_view pattern);

// --- PowerShell -----------------------------------------------------------

// Runs `powershell -Command <script>` and returns its standard output.
// Errors: the start error or "exit status N".
[[nodiscard]] Result<std::string> RunPowerShell(const std::string& script);

[[nodiscard]] Result<std::vector<BlockDevice>> ReadBlockDevices();
[[nodiscard]] Result<std::vector<FsSize>> ReadFsSizes(std::string_view drive);
[[nodiscard]] Result<std::vector<UsbDevice>> ReadUsbDevices();

}  // namespace wf::system
