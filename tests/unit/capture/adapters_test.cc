// Tying the Windows capture driver's devices to adapters: GUID keys, the
// default route's adapter, the route command's output and the names cache.
#include "capture/adapters.h"

#include <gtest/gtest.h>

#include "capture/local_address.h"

namespace wf::capture {
namespace {

constexpr char kGuidA[] = "{0F1E2D3C-AAAA-4BBB-8CCC-123456789ABC}";
constexpr char kGuidB[] = "{77777777-1111-2222-3333-444444444444}";

std::string Npf(const char* guid) { return std::string("\\Device\\NPF_") + guid; }

Device Dev(std::string name, std::vector<std::string> addresses) {
  Device d;
  d.name = std::move(name);
  for (const std::string& a : addresses) d.addresses.push_back(ParseAddress(a));
  return d;
}

TEST(AdaptersTest, GuidKey) {
  struct Case {
    const char* text;
    std::optional<std::string> key;
  } cases[] = {
      {"\\Device\\NPF_{0f1e2d3c-aaaa-4bbb-8ccc-123456789abc}",
       "0F1E2D3C-AAAA-4BBB-8CCC-123456789ABC"},
      {"{abc}", "ABC"},
      {"x{{ab}}y", "AB"},  // braces trimmed from both ends
      {"pre{a}mid{b}", "A"},  // the first pair
      {"\\Device\\NPF_Loopback", std::nullopt},
      {"}x{", std::nullopt},  // no "}" after the "{"
      {"{open", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(AdapterGuidKey(c.text), c.key);
  }
}

TEST(AdaptersTest, DefaultRouteAdapterMatchesByAddressThenGuid) {
  std::vector<Device> devices = {
      Dev(Npf(kGuidB), {"192.168.1.20"}),
      Dev("\\Device\\NPF_Loopback", {"127.0.0.1"}),
      Dev(Npf(kGuidA), {"::ffff:10.0.0.5", "fe80::1"}),
  };
  Adapter a;  // route adapter with an IPv4 address held by the third device
  a.if_index = 7;
  a.adapter_name = "{0f1e2d3c-aaaa-4bbb-8ccc-123456789abc}";
  a.first_ipv4 = ParseAddress("10.0.0.5");
  Adapter other;
  other.if_index = 3;
  other.adapter_name = kGuidB;
  other.first_ipv4 = ParseAddress("192.168.1.20");

  struct Case {
    const char* name;
    uint32_t route_index;
    Adapter route;
    std::string want;
  } cases[] = {
      {"IPv4-mapped address match", 7, a, Npf(kGuidA)},
      {"unknown index", 9, a, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DeviceOfRouteAdapter(c.route_index, {other, c.route}, devices), c.want);
  }

  // No IPv4 address: found by GUID (any case, braces or not).
  Adapter no_v4 = a;
  no_v4.first_ipv4.reset();
  EXPECT_EQ(DeviceOfRouteAdapter(7, {no_v4}, devices), Npf(kGuidA));
  // An IPv4 address no device holds: the GUID still finds it.
  Adapter moved = a;
  moved.first_ipv4 = ParseAddress("10.9.9.9");
  EXPECT_EQ(DeviceOfRouteAdapter(7, {moved}, devices), Npf(kGuidA));
  // IfIndex 0: its IPv6 index is compared instead.
  Adapter v6_only = no_v4;
  v6_only.if_index = 0;
  v6_only.ipv6_if_index = 12;
  EXPECT_EQ(DeviceOfRouteAdapter(12, {v6_only}, devices), Npf(kGuidA));
  EXPECT_EQ(DeviceOfRouteAdapter(0, {v6_only}, devices), "");
  // Neither address nor name: nothing.
  Adapter bare;
  bare.if_index = 7;
  EXPECT_EQ(DeviceOfRouteAdapter(7, {bare}, devices), "");
}

TEST(AdaptersTest, RoutePrintFallback) {
  const std::string output =
      "===========================================================================\r\n"
      "IPv4 Route Table\r\n"
      "===========================================================================\r\n"
      "Active Routes:\r\n"
      "Network Destination        Netmask          Gateway       Interface  Metric\r\n"
      "          0.0.0.0          0.0.0.0      10.0.0.1       10.0.0.5     50\r\n"
      "          0.0.0.0          0.0.0.0  192.168.1.1    192.168.1.20     10\r\n"
      "        127.0.0.0        255.0.0.0         On-link         127.0.0.1    331\r\n";
  // The first default route wins, whatever the metrics.
  EXPECT_EQ(DefaultRouteAddressFromRoutePrint(output), "10.0.0.5");
  EXPECT_EQ(DefaultRouteAddressFromRoutePrint("0.0.0.0 0.0.0.0 10.0.0.1 10.0.0.5\n"), "");
  EXPECT_EQ(DefaultRouteAddressFromRoutePrint(""), "");

  std::vector<Device> devices = {Dev("a", {"fe80::1"}), Dev("b", {"::ffff:10.0.0.5"}),
                                 Dev("c", {"10.0.0.5"})};
  EXPECT_EQ(DeviceWithAddress("10.0.0.5", devices), "b");
  EXPECT_EQ(DeviceWithAddress("10.0.0.6", devices), "");
  EXPECT_EQ(DeviceWithAddress("", devices), "");
}

TEST(AdaptersTest, NamesByKeyAndCache) {
  Adapter unnamed;
  unnamed.friendly_name = "skipped";
  Adapter eth;
  eth.adapter_name = "{0f1e2d3c-aaaa-4bbb-8ccc-123456789abc}";
  eth.friendly_name = "Ethernet";
  eth.description = "Intel(R) Ethernet Connection";
  std::optional<std::string> key = AdapterGuidKey(Npf(kGuidA));
  ASSERT_TRUE(key.has_value());
  auto names = FindAdapterNames(*key, {unnamed, eth});
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(names->first, "Ethernet");
  EXPECT_EQ(names->second, "Intel(R) Ethernet Connection");
  EXPECT_FALSE(FindAdapterNames("NOPE", {unnamed, eth}).has_value());

  AdapterInfoCache cache;
  EXPECT_FALSE(cache.Find(*key).has_value());
  cache.Add(*key, *names);
  cache.Add(*key, {"later", "ignored"});  // never refreshed
  EXPECT_EQ(cache.Find(*key)->first, "Ethernet");
}

}  // namespace
}  // namespace wf::capture
