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

// --- disks ----------------------------------------------------------------

// 0 "Unknown" ... 6 "RAM"; "" outside the table.
std::string DriveTypeName(int64_t drive_type);
extern const char kBlockDeviceScript[];
// The size script, with a Caption filter stage when `filter` is not empty;
// the filter is a single-quoted literal with its single quotes doubled.
std::string FsSizeScript(std::string_view filter);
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

// The WQL query for adapters whose Name is LIKE '%pattern%', the pattern's
// backslashes and single quotes escaped so it stays a string literal.
std::string AdapterQuery(std::string_view pattern);

}  // namespace wf::system
