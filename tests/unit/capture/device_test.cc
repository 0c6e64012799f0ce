/*
 * Checks the portable device-selection rules against a scripted DeviceSystem whose listing can
 * fail on demand and whose default-route interface is set by hand. SelectInterface is driven
 * through its chain of preferences: requested name, tunnel, route device, first addressed
 * non-loopback device, then loopback. It is also checked when the listing fails and when the
 * listing is empty, along with the GetPacketSource error that follows. IsInterfaceUp, the kernel
 * route-table parser, and a live listing of the machine's own devices are tested alongside.
 */
#include "capture/device.h"

#include <gtest/gtest.h>

#include "capture/local_address.h"

namespace wf::capture {
namespace {

// Answers the two queries selection asks of a DeviceSystem; setting fail makes ListDevices return
// an error instead of devices.
class FakeDevices : public DeviceSystem {
 public:
  Result<std::vector<Device>> ListDevices() override {
    if (fail) return Error("listing failed");
    return devices;
  }
  std::string DefaultRouteInterface() override { return route_iface; }

  bool fail = false;
  std::vector<Device> devices;
  std::string route_iface;
};

// Parses each address text with ParseAddress; the brace order is name, description, addresses.
Device Dev(std::string name, std::vector<std::string> addresses = {}, std::string desc = "") {
  Device d{std::move(name), std::move(desc), {}};
  for (const std::string& a : addresses) d.addresses.push_back(ParseAddress(a));
  return d;
}

TEST(SelectInterfaceTest, Rules) {
  struct Case {
    const char* name;
    std::vector<Device> devices;
    std::string route;
    std::string requested;
    std::string want;
  } cases[] = {
      {"tunnel with address wins",
       {Dev("eth0", {"10.0.0.5"}), Dev("MyVPN0", {"10.8.0.2"})},
       "eth0",
       "",
       "MyVPN0"},
      {"tun prefix", {Dev("eth0", {"10.0.0.5"}), Dev("tun0", {"10.8.0.2"})}, "eth0", "", "tun0"},
      {"tunnel without address is skipped",
       {Dev("eth0", {"10.0.0.5"}), Dev("tap1")},
       "eth0",
       "",
       "eth0"},
      {"default route device",
       {Dev("eth0", {"10.0.0.5"}), Dev("eth1", {"10.1.0.5"})},
       "eth1",
       "",
       "eth1"},
      {"route names an unlisted interface",
       {Dev("lo", {"127.0.0.1"}), Dev("eth1", {"10.1.0.5"})},
       "wlan9",
       "",
       "eth1"},
      {"first non-lo with address",
       {Dev("lo", {"127.0.0.1"}), Dev("any"), Dev("eth2", {"::1"})},
       "",
       "",
       "eth2"},
      {"lo only by the last rule",
       {Dev("lo", {"127.0.0.1"}), Dev("loop2", {"127.0.0.2"})},
       "",
       "",
       "lo"},
      {"requested device passes unchanged",
       {Dev("eth0", {"10.0.0.5"})},
       "eth0",
       "nosuch0",
       "nosuch0"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevices fake;
    fake.devices = c.devices;
    fake.route_iface = c.route;
    Selection s = SelectInterface(fake, c.requested);
    EXPECT_EQ(s.device, c.want);
    // A plain DeviceSystem with a working listing yields no friendly name.
    EXPECT_EQ(s.friendly_name, "");
  }
}

TEST(SelectInterfaceTest, ListingFailureAndEmptyListing) {
  FakeDevices fake;
  fake.fail = true;
  Selection s = SelectInterface(fake, "eth7");
  EXPECT_EQ(s.device, "eth7");
  // When the listing fails, an explicit request is echoed as both the device and its friendly
  // name.
  EXPECT_EQ(s.friendly_name, "eth7");
  EXPECT_EQ(s.description, "");
  s = SelectInterface(fake, "");
  EXPECT_EQ(s.device, "");
  EXPECT_EQ(s.friendly_name, "");

  fake.fail = false;  // listing works but is empty
  s = SelectInterface(fake, "");
  EXPECT_EQ(s.device, "");
  // An empty listing with no requested name makes opening fail with kErrNoDevices rather than
  // trying a device.
  Result<std::unique_ptr<PacketSource>> h = GetPacketSource(fake, "");
  ASSERT_FALSE(h.ok());
  EXPECT_TRUE(h.error().Is(kErrNoDevices));
  EXPECT_EQ(h.error().text(), "no devices found");
}

TEST(SelectInterfaceTest, DescriptionComesFromTheListing) {
  FakeDevices fake;
  fake.devices = {Dev("any", {}, "Pseudo-device"), Dev("eth0", {"10.0.0.5"}, "")};
  EXPECT_EQ(SelectInterface(fake, "any").description, "Pseudo-device");
  EXPECT_EQ(SelectInterface(fake, "").description, "");
}

TEST(IsInterfaceUpTest, ExactNameWithAddress) {
  FakeDevices fake;
  fake.devices = {Dev("eth0", {"10.0.0.5"}), Dev("eth1")};
  EXPECT_TRUE(IsInterfaceUp(fake, "eth0"));
  // Name matching is exact and case-sensitive, a listed device needs an address to count as up,
  // and a failed listing means no device is up.
  EXPECT_FALSE(IsInterfaceUp(fake, "ETH0"));
  EXPECT_FALSE(IsInterfaceUp(fake, "eth1"));
  fake.fail = true;
  EXPECT_FALSE(IsInterfaceUp(fake, "eth0"));
}

TEST(ParseDefaultRouteInterfaceTest, Tables) {
  const char* header =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  struct Case {
    const char* name;
    std::string rows;
    const char* want;
  } cases[] = {
      {"single default", "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", "eth0"},
      {"lowest metric wins",
       "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
       "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "eth0"},
      {"first on a tie",
       "a0\t00000000\t01\t0003\t0\t0\t5\t00000000\t0\t0\t0\n"
       "b0\t00000000\t01\t0003\t0\t0\t5\t00000000\t0\t0\t0\n",
       "a0"},
      {"route that is down is ignored",
       "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", ""},
      {"no default", "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseDefaultRouteInterface(header + c.rows), c.want);
  }
  // Text with no header and no rows yields no interface.
  EXPECT_EQ(ParseDefaultRouteInterface(""), "");
}

TEST(SystemDevicesTest, ListsLoopbackWithItsAddress) {
  std::unique_ptr<DeviceSystem> system = NewSystemDevices();
  Result<std::vector<Device>> devices = system->ListDevices();
  // Runs against the real machine, so a failed listing skips the test instead of failing it.
  if (!devices.ok()) GTEST_SKIP() << devices.error().text();
  bool found = false;
  for (const Device& d : *devices) {
    if (d.name != "lo") continue;
    for (const IpAddress& a : d.addresses) found |= AddressText(a) == "127.0.0.1";
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace wf::capture
