/*
 * Checks the text rules the DNS backends use to read tool output, one parser at a time, each fed a
 * fixture file or inline text and compared with the exact value it should give. std::nullopt
 * stands for "nothing qualified" where a parser can come up empty, and an error text stands for a
 * refused word. The Windows rules cover netstat and netsh output, the Linux rules the kernel route
 * table and resolvectl's link lines.
 */
#include "dns/rules.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/route_table.h"
#include "test_support.h"

namespace wf::dns {
namespace {

using Strings = std::vector<std::string>;
using test::Fixture;

TEST(DottedQuads, MatchesInOrderWithoutOverlap) {
  EXPECT_EQ(DottedQuads("a 1.2.3.4 b 10.20.30.40.50 1.2.3"),
            (std::optional<Strings>{{"1.2.3.4", "10.20.30.40"}}));
  EXPECT_EQ(DottedQuads("999.1.1.1x"), (std::optional<Strings>{{"999.1.1.1"}}));
  // "eth0.100" and the IPv6 address hold no dotted quad; finding none gives std::nullopt, never an
  // empty list.
  EXPECT_EQ(DottedQuads("Link 2 (eth0.100): fe80::1"), std::nullopt);
  EXPECT_EQ(DottedQuads(""), std::nullopt);
}

TEST(DescribeStatus, AsLogged) {
  DNSStatus s{"Wi-Fi", false, Strings{"1.1.1.1", "8.8.8.8"}};
  EXPECT_EQ(DescribeStatus(s), "&{InterfaceName:Wi-Fi IsAuto:false DNSServers:[1.1.1.1 8.8.8.8]}");
  // An absent server list prints as [] just as an empty one would.
  EXPECT_EQ(DescribeStatus(DNSStatus{"eth0", true, std::nullopt}),
            "&{InterfaceName:eth0 IsAuto:true DNSServers:[]}");
}

TEST(WindowsRules, NetstatDefaultRoute) {
  // The On-link default route holds letters; the first one with a gateway wins.
  EXPECT_EQ(windows::NetstatDefaultRouteAddress(Fixture("netstat_route.txt")), "192.168.1.100");
  // Only an On-link route and the persistent section: no address.
  EXPECT_EQ(windows::NetstatDefaultRouteAddress(Fixture("netstat_onlink_only.txt")),
            std::nullopt);
  // A qualifying line with fewer than 5 fields is passed over.
  EXPECT_EQ(windows::NetstatDefaultRouteAddress("0.0.0.0 0.0.0.0 1.1.1.1\n"
                                                "0.0.0.0\t0.0.0.0  10.0.0.1  10.0.0.9  5\r\n"),
            "10.0.0.9");
}

TEST(WindowsRules, NetshRouteFallback) {
  // The last field of the first 0.0.0.0/0 line: here the last word of a
  // name with blanks.
  EXPECT_EQ(windows::NetshDefaultRoute(Fixture("netsh_route.txt")), "Connection");
  // The last field of the first default-route line, here an address rather than a name.
  EXPECT_EQ(windows::NetshDefaultRoute("No Manual 0 0.0.0.0/0 12 192.168.1.1\n"), "192.168.1.1");
  EXPECT_EQ(windows::NetshDefaultRoute("0.0.0.0/0 12 x\n"), std::nullopt);
}

TEST(WindowsRules, NetshDnsStatus) {
  const std::string dhcp = Fixture("netsh_dns_dhcp.txt");
  EXPECT_TRUE(windows::NetshDnsFromDhcp(dhcp));
  EXPECT_EQ(DottedQuads(dhcp), (std::optional<Strings>{{"192.168.1.1", "8.8.8.8"}}));

  const std::string fixed = Fixture("netsh_dns_static.txt");
  EXPECT_FALSE(windows::NetshDnsFromDhcp(fixed));
  EXPECT_EQ(DottedQuads(fixed), (std::optional<Strings>{{"1.1.1.1", "1.0.0.1"}}));

  const std::string none = Fixture("netsh_dns_none.txt");
  EXPECT_FALSE(windows::NetshDnsFromDhcp(none));
  // With no addresses at all the result is std::nullopt, which the manager reports as no server
  // list.
  EXPECT_EQ(DottedQuads(none), std::nullopt);
  // The lowercase form counts as DHCP as well.
  EXPECT_TRUE(windows::NetshDnsFromDhcp("source=dhcp"));
}

TEST(WindowsRules, NetshInterfaceList) {
  std::optional<std::vector<NetworkInterface>> list =
      windows::ParseNetshInterfaces(Fixture("netsh_interfaces.txt"));
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].Name, "Local Area Connection");
  // Name and DisplayName are both taken from the same name column.
  EXPECT_EQ((*list)[0].DisplayName, "Local Area Connection");
  EXPECT_TRUE((*list)[0].IsActive);
  EXPECT_EQ((*list)[1].Name, "Wi-Fi");
  EXPECT_FALSE((*list)[1].IsActive);
  EXPECT_EQ((*list)[2].Name, "Ethernet 2");
  EXPECT_FALSE((*list)[2].IsActive);

  // Another language: the heading is listed and nothing is active.
  list = windows::ParseNetshInterfaces(Fixture("netsh_interfaces_de.txt"));
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].Name, "Schnittstellenname");
  EXPECT_EQ((*list)[1].Name, "Ethernet");
  EXPECT_FALSE((*list)[1].IsActive);

  // Output with only a blank line gives std::nullopt rather than an empty list.
  EXPECT_EQ(windows::ParseNetshInterfaces("\r\n"), std::nullopt);
}

// In the inline table, a has the lowest metric but flags 0000, so it is not up and is passed over;
// b and c tie at metric 7 and the first, b, wins.
TEST(LinuxRules, DefaultRouteWithTheLowestMetric) {
  EXPECT_EQ(platform::DefaultRouteInterface(Fixture("proc_net_route.txt")), "eth0");
  EXPECT_EQ(platform::DefaultRouteInterface(Fixture("proc_net_route_nodefault.txt")),
            std::nullopt);
  EXPECT_EQ(platform::DefaultRouteInterface(""), std::nullopt);
  // A tie keeps the first; a route that is not up does not count.
  EXPECT_EQ(platform::DefaultRouteInterface("Iface Destination Gateway Flags RefCnt Use Metric "
                                              "Mask\n"
                                              "a 00000000 0 0000 0 0 1 00000000\n"
                                              "b 00000000 0 0003 0 0 7 00000000\n"
                                              "c 00000000 0 0003 0 0 7 00000000\n"),
            "b");
}

TEST(LinuxRules, LinkServersAsResolvectlPrintsThem) {
  // Each word after the "Link N (name):" prefix is returned as printed, with any port, zone or
  // server name attached.
  EXPECT_EQ(linux_text::LinkServers("Link 2 (eth0): 192.168.1.1 2001:db8::1 fe80::1%2\n"),
            (Strings{"192.168.1.1", "2001:db8::1", "fe80::1%2"}));
  EXPECT_EQ(linux_text::LinkServers(
                "Link 3 (wlan0): 1.1.1.1:853#cloudflare-dns.com [2606:4700::1111]:53 ::ffff:1.2.3.4"),
            (Strings{"1.1.1.1:853#cloudflare-dns.com", "[2606:4700::1111]:53", "::ffff:1.2.3.4"}));
  EXPECT_TRUE(linux_text::LinkServers("Link 2 (eth0):\n").empty());
  // Every word here fails the server check, so nothing is returned.
  EXPECT_TRUE(linux_text::LinkServers("Link 2 (eth0): junk --help 1.2.3\n").empty());
}

TEST(LinuxRules, CheckLinkServerTakesResolvectlFormsOnly) {
  struct Case {
    const char* word;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"192.168.1.1", nullptr},
      {"2001:db8::1", nullptr},
      {"::ffff:1.2.3.4", nullptr},
      {"fe80::1%2", nullptr},
      {"fe80::1%wlp0s20f3", nullptr},
      {"1.1.1.1:853", nullptr},
      {"[2606:4700::1111]:53", nullptr},
      {"[fe80::1%2]:53#dns.example", nullptr},
      {"1.1.1.1#cloudflare-dns.com", nullptr},
      {"", "DNS server address cannot be empty"},
      {"x", "invalid DNS server IP address"},
      {"--help", "invalid DNS server IP address"},
      {"01.1.1.1", "invalid DNS server IP address"},
      {"1.2.3", "invalid DNS server IP address"},
      {"[2001:db8::1", "invalid DNS server IP address"},
      {"1.1.1.1:0", "invalid port"},
      {"1.1.1.1:65536", "invalid port"},
      {"1.1.1.1:", "invalid port"},
      {"[::1]53", "invalid port"},
      {"[::1]:5x", "invalid port"},
      {"fe80::1%", "invalid zone"},
      {"fe80::1%../../x", "invalid zone"},
      {"fe80::1%abcdefghijklmnop", "invalid zone"},
      {"1.1.1.1#", "invalid server name"},
      {"1.1.1.1#a b", "invalid server name"},
      {"1.1.1.1#a/b", "invalid server name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    wf::Status s = linux_text::CheckLinkServer(c.word);
    if (c.error == nullptr) {
      // Printing the error text shows why a word that should pass was refused.
      EXPECT_TRUE(s.ok()) << s.error().text();
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().text(), c.error);
    }
  }
  const std::string long_name = "1.1.1.1#" + std::string(254, 'a');
  // Refused for length alone, since the name is all letters.
  EXPECT_FALSE(linux_text::CheckLinkServer(long_name).ok());
}

}  // namespace
}  // namespace wf::dns
