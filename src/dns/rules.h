// The text rules of the DNS manager, as pure functions so that each platform
// reads its tools exactly this way and the edge cases are tested everywhere.
//  - Windows: the default-route line of `netstat -r`, the fallback route of
//    `netsh interface ipv4 show route`, the status of `netsh interface ip
//    show dns`, the list of `netsh interface show interface`.
//  - Linux: the default route of /proc/net/route and the servers of
//    `resolvectl dns IFACE`.
// Pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dns/manager.h"

namespace wf::dns {

// Every match, left to right without overlap, of digits.digits.digits.digits
// (ASCII digits); nullopt when there is none.
std::optional<std::vector<std::string>> DottedQuads(std::string_view text);

// The status as logged: "&{InterfaceName:eth0 IsAuto:false DNSServers:[1.1.1.1 8.8.8.8]}".
std::string DescribeStatus(const DNSStatus& status);

namespace windows {

// The interface address of the first line that, with its white space runs
// made single blanks, contains "0.0.0.0 0.0.0.0", has no ASCII letter and
// at least 5 fields: its second-to-last field.
std::optional<std::string> NetstatDefaultRouteAddress(std::string_view output);

// The last field of the first trimmed line containing "0.0.0.0/0" with at
// least 4 fields.
std::optional<std::string> NetshDefaultRoute(std::string_view output);

// Whether `netsh interface ip show dns` says the servers come from DHCP:
// "DHCP" or "dhcp" appears anywhere. (Its servers are the DottedQuads.)
bool NetshDnsFromDhcp(std::string_view output);

// One interface per line with at least 4 fields, the heading ("Admin State")
// and shorter lines skipped: the name is the fourth field onwards joined by
// single blanks; active when the fields start "Enabled Connected". nullopt
// when there is none.
std::optional<std::vector<NetworkInterface>> ParseNetshInterfaces(std::string_view output);

}  // namespace windows

namespace linux_text {

// The servers of one link as `resolvectl dns IFACE` prints them
// ("Link 2 (eth0): 192.168.1.1 2001:db8::1"), in the form `resolvectl dns`
// takes back; words that CheckLinkServer refuses are left out.
std::vector<std::string> LinkServers(std::string_view output);

// One server in resolvectl's form: an address with an optional zone
// ("fe80::1%2", "fe80::1%eth0"), optionally with a port (1.1.1.1:853,
// [2001:db8::1]:53), optionally followed by "#server-name". The address must
// pass ValidateDNSServer, the rule of the set route. Errors: that check's
// text, "invalid zone", "invalid port", "invalid server name".
[[nodiscard]] wf::Status CheckLinkServer(std::string_view word);

}  // namespace linux_text

}  // namespace wf::dns
