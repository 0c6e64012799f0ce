// The readers of netstat's and netsh's output (the Windows DNS manager) on
// arbitrary text.
//
// Calls (dns/rules.h): DottedQuads, windows::NetstatDefaultRouteAddress,
// windows::NetshDefaultRoute, windows::NetshDnsFromDhcp,
// windows::ParseNetshInterfaces, DescribeStatus. Besides crashes, checks
// that every address and name read is text of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dns/rules.h"

namespace {

// Words come from the input, with runs of white space made single blanks
// at most: each blank-separated piece must occur in it.
void CheckFromInput(std::string_view input, const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    if (end > at && input.find(text.substr(at, end - at)) == std::string_view::npos) std::abort();
    at = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace wf::dns;
  if (auto quads = DottedQuads(text)) {
    for (const std::string& q : *quads) CheckFromInput(text, q);
  }
  if (auto address = windows::NetstatDefaultRouteAddress(text)) CheckFromInput(text, *address);
  if (auto route = windows::NetshDefaultRoute(text)) CheckFromInput(text, *route);
  DNSStatus status;
  status.InterfaceName = "Ethernet";
  status.IsAuto = windows::NetshDnsFromDhcp(text);
  status.DNSServers = DottedQuads(text);
  (void)DescribeStatus(status);
  if (auto interfaces = windows::ParseNetshInterfaces(text)) {
    for (const NetworkInterface& i : *interfaces) CheckFromInput(text, i.Name);
  }
  return 0;
}
