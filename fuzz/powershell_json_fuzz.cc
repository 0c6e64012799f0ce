// The readers of PowerShell's ConvertTo-Json output (the Windows disk
// collectors) on arbitrary text.
//
// Calls (system/windows_rules.h): ParseWindowsBlockDevices,
// ParseWindowsFsSizes. Besides crashes, checks that a failure reads
// "failed to parse JSON: ..." or names what was wrong, never empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "system/windows_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto devices = wf::system::ParseWindowsBlockDevices(text);
  if (!devices.ok() && devices.error().text().empty()) std::abort();
  auto sizes = wf::system::ParseWindowsFsSizes(text);
  if (!sizes.ok() && sizes.error().text().empty()) std::abort();
  if (sizes.ok()) {
    for (const wf::system::FsSize& s : *sizes) {
      if (s.size < 0) std::abort();
    }
  }
  return 0;
}
