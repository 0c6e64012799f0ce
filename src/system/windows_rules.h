// The Windows value and parsing rules of the collectors, as pure functions.
//
// The Windows build feeds them registry values, WMI rows and PowerShell
// output; on Linux they are used only where a rule is shared
// (IsInvalidUUID). Pure and thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "system/backend.h"
#include "system/records.h"

namespace wf::system {

// --- host values ----------------------------------------------------------

// "ProductName" corrected for Windows 11 (it still says "Windows 10" above
// build 21999), prefixed with "Microsoft " when missing, then " <CSD>" when
// the CSD version could be read.
std::string WindowsProductName(std::string_view product_name,
                               std::optional<std::string_view> current_build_number,
                               std::optional<std::string_view> csd_version);
// By product type: 1 workstation, 2 domain controller, 3 server, else "".
std::string WindowsPlatformRole(uint32_t product_type);
// "major.minor.build.ubr Build build.ubr"; a missing UBR counts as 0.
std::string WindowsVersionText(uint32_t major, uint32_t minor, uint32_t build,
                               std::optional<uint32_t> ubr);
// By native architecture number and processor level ("x86_64", "i686", ...).
std::string WindowsArchName(uint32_t architecture, uint32_t level);
// "MachineGuid" lower-cased; not 36 characters: "HostID incorrect: %q\n".
[[nodiscard]] Result<std::string> WindowsMachineGuid(std::string_view value);

// The system's CPU times (GetSystemTimes), 100 ns units; kernel time
// includes idle time.
struct SystemTimes {
  uint64_t idle = 0;
  uint64_t kernel = 0;
  uint64_t user = 0;
};
// As the collectors count CPU time: total = kernel + user, idle = idle.
CpuTimes WindowsCpuTimes(const SystemTimes& times);

// --- UUID -----------------------------------------------------------------

// Empty, "-", or containing "o.e.m." or "default" (any case).
bool IsInvalidUUID(std::string_view uuid);
// The first WMI row's UUID, trimmed, when valid. Errors: "未找到系统产品信息"
// (no rows), "获取到的 UUID 无效".
[[nodiscard]] Result<std::string> UuidFromWmiRows(const std::vector<std::string>& uuids);
// The first "UUID : value" line with a non-empty value, lower-cased. Error:
// "无法从PowerShell输出中找到UUID".
[[nodiscard]] Result<std::string> ParsePowerShellUuid(std::string_view output);
extern const char kPowerShellUuidScript[];
// The WMI UUID lower-cased when that lookup gave a non-empty text, else what
// the PowerShell lookup gives (called only then).
[[nodiscard]] Result<std::string> ChooseWindowsUuid(
    const Result<std::string>& wmi, const std::function<Result<std::string>()>& powershell);

// --- processes ------------------------------------------------------------

// Lifetime CPU share in percent: 100 x (user + kernel time) / time since the
// process was created, all in 100 ns units as the system reports them. Not
// capped and not divided by the processor count (2 CPU seconds in the first
// second of life give 200); 0 when no time has passed.
double ProcessCpuPercent(uint64_t cpu_time, uint64_t created, uint64_t now);
// 100 x working set / total physical memory, single precision; 0 when the
// total is unknown.
float ProcessMemPercent(uint64_t working_set, uint64_t total_physical);
// The name the process list shows: fixed names for the idle process (0)
// and the kernel (4), else the image file name without its directory.
std::string WindowsProcessName(uint32_t pid, std::string_view image_name);

// One entry of the system's process list, read without opening the process.
struct ProcessEntry {
  uint32_t pid = 0;
  std::string image_name;  // file name of the executable, "" for the idle process
  uint64_t created = 0;    // FILETIME units since 1601
  uint64_t cpu_time = 0;   // user + kernel, 100 ns units
  uint64_t working_set = 0;
};

// --- ports ----------------------------------------------------------------

// Names each endpoint's owner from one process listing taken for this
// collection: "process" is the listed name of the endpoint's PID, left
// empty for PID 0 and for PIDs the listing lacks (ended since). The
// listing pairs each PID with the process holding it at that moment, so a
// PID freed and reused never carries an earlier owner's name.
void NameEndpointOwners(std::vector<PortConnection>& endpoints,
                        const std::vector<ProcessEntry>& processes);

// By TCP state number (MIB_TCP_STATE): 1 "CLOSED" ... 12 "DELETE"; "" outside.
std::string_view WindowsTcpStateName(uint32_t state);
// The connection kind's label: "tcp4", "tcp6", "udp4", "udp6".
std::string_view PortProtocolLabel(bool tcp, bool ipv6);

// --- disks ----------------------------------------------------------------

// 0 "Unknown" ... 6 "RAM"; "" outside the table.
std::string DriveTypeName(int64_t drive_type);
extern const char kBlockDeviceScript[];
// ConvertTo-Json output (an array of objects or one object). Error:
// "failed to parse JSON: <decoder text>".
[[nodiscard]] Result<std::vector<BlockDevice>> ParseWindowsBlockDevices(std::string_view output);
[[nodiscard]] Result<std::vector<FsSize>> ParseWindowsFsSizes(std::string_view output);

// --- USB ------------------------------------------------------------------

extern const char kUsbScript[];
// Format-List output: blocks separated by blank lines; devices without a
// name are dropped. Never fails.
std::vector<UsbDevice> ParseWindowsUsbOutput(std::string_view output);
UsbDevice ParseWindowsUsbDevice(std::string_view block);
// Everything after the first ':' trimmed; "" without a colon.
std::string ExtractValueAfterColon(std::string_view line);
// From the lower-cased class and name: "Storage", "Hub", "Controller",
// "Keyboard", "Mouse", "Microphone" or "".
std::string GetWindowsUsbType(std::string_view cls, std::string_view name);

// --- adapters -------------------------------------------------------------

// GetAdaptersAddresses' flags for the interface list: the interfaces the IP
// stack is bound to, as the system's own listings show them, without their
// address lists. GAA_FLAG_INCLUDE_ALL_INTERFACES (0x100) is left out: it
// adds every NDIS interface (filter and WAN miniports, adapters with no
// protocol bound), which are not network interfaces to a user.
inline constexpr uint32_t kInterfaceListFlags = 0x1 | 0x2 | 0x4 | 0x8;
inline constexpr uint32_t kIncludeAllInterfacesFlag = 0x100;

// The WQL query for adapters whose Name is LIKE '%pattern%', the pattern's
// backslashes and single quotes escaped so it stays one string literal
// (WQL ends a string only at the quote that opened it). Its LIKE wildcards
// ('%', '_', '[...]') stay wildcards, as on Linux.
std::string AdapterQuery(std::string_view pattern);

}  // namespace wf::system
