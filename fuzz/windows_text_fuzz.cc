// The readers of WMI values and PowerShell's Format-List text (the Windows
// system collectors) on arbitrary text.
//
// Calls (system/windows_rules.h): ParseWindowsUsbOutput,
// ParsePowerShellUuid, UuidFromWmiRows (each input line one WMI row),
// WindowsMachineGuid, WindowsProductName (the input as the registry's
// ProductName and build number). Besides crashes, checks that a USB
// device read has a name and that a UUID read is non-empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "system/windows_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace wf::system;
  for (const UsbDevice& d : ParseWindowsUsbOutput(text)) {
    if (d.name.empty()) std::abort();
  }
  if (auto uuid = ParsePowerShellUuid(text); uuid.ok() && uuid->empty()) std::abort();
  std::vector<std::string> rows;
  for (size_t at = 0; at <= text.size() && rows.size() < 64;) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    rows.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (auto uuid = UuidFromWmiRows(rows); uuid.ok() && uuid->empty()) std::abort();
  (void)WindowsMachineGuid(text);
  const size_t half = text.size() / 2;
  (void)WindowsProductName(text.substr(0, half), text.substr(half), std::nullopt);
  return 0;
}
