// The reader of `tasklist /FO CSV /NH` output (the Windows kill by name) on
// arbitrary text.
//
// Calls (proxy/wininet.h): wininet::ParseTasklistPids. Besides crashes,
// checks that every PID is a non-empty piece of the input on one line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "proxy/wininet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string& pid : wf::proxy::wininet::ParseTasklistPids(text)) {
    if (pid.empty() || text.find(pid) == std::string_view::npos) std::abort();
    if (pid.find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
