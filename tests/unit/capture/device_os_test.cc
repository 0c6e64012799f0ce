// Both rule sets of device selection (capture/internal/device_os.h) over a
// scripted system: the Windows flavour (the capture driver's devices named
// by adapter GUID, the IP Helper answers, the route command) and the Linux
// flavour (libpcap and the kernel's route table), with the capture
// library's failures and their texts.
#include "capture/internal/device_os.h"

#include <gtest/gtest.h>

#include "capture/local_address.h"
#include "fakes/fake_capture_devices.h"
#include "fakes/fake_capture_pcap.h"

namespace wf::capture::internal {
namespace {

using wf::testing::FakeDeviceOs;
using wf::testing::FakePcap;

constexpr char kEthGuid[] = "{1D3F0E6A-7B7C-4C61-9C11-0A2B3C4D5E6F}";
constexpr char kWifiGuid[] = "{9A8B7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D}";
// The device name is the driver's prefix followed by the adapter's GUID, so the selection code can
// match each device to the adapter from the IP Helper listing that carries the same GUID.
const std::string kEth = std::string("\\Device\\NPF_") + kEthGuid;
const std::string kWifi = std::string("\\Device\\NPF_") + kWifiGuid;

Adapter MakeAdapter(uint32_t index, std::string guid, std::string ipv4, std::string friendly,
                    std::string description) {
  Adapter a;
  a.if_index = index;
  a.adapter_name = std::move(guid);
  if (!ipv4.empty()) a.first_ipv4 = ParseAddress(ipv4);
  a.friendly_name = std::move(friendly);
  a.description = std::move(description);
  return a;
}

// A machine with Ethernet (index 4) and Wi-Fi (index 9) adapters and the
// driver's devices for both plus its loopback device.
class WindowsDevicesTest : public ::testing::Test {
 protected:
  // Tests that loop over cases call SetUp again, so each case gets fresh devices, a fresh fake and
  // a fresh system, with no cached names or recorded commands from the case before.
  void SetUp() override {
    // Order matters to the fallbacks: loopback first, then Wi-Fi, then Ethernet, so "first
    // addressed non-loopback device" means Wi-Fi.
    pcap_.devices = {{"\\Device\\NPF_Loopback", "Adapter for loopback traffic capture",
                      {"127.0.0.1"}},
                     {kWifi, "Wi-Fi driver", {"fe80::2", "192.168.1.20"}},
                     {kEth, "Ethernet driver", {"10.0.0.5"}}};
    auto os = std::make_unique<FakeDeviceOs>(&FakePcap::WindowsTable());
    // The raw pointer is taken before ownership moves into system_, so the test can keep scripting
    // the fake; it is valid only while system_ lives.
    os_ = os.get();
    os_->adapters = std::vector<Adapter>{
        MakeAdapter(4, kEthGuid, "10.0.0.5", "Ethernet", "Intel(R) Ethernet Connection"),
        MakeAdapter(9, kWifiGuid, "192.168.1.20", "Wi-Fi", "Wireless-AC 9560")};
    system_ = NewAdapterDevices(std::move(os));
  }

  FakePcap pcap_;
  FakeDeviceOs* os_ = nullptr;
  std::unique_ptr<DeviceSystem> system_;
};

TEST_F(WindowsDevicesTest, TheDefaultRouteAdapterGivesTheDeviceAndItsNames) {
  struct Case {
    const char* name;
    uint32_t route_index;
    bool wifi_has_ipv4;
    std::string want;
    std::string friendly;
  } cases[] = {
      {"by the adapter's first IPv4 address", 9, true, kWifi, "Wi-Fi"},
      {"by GUID when the adapter has no IPv4 address", 9, false, kWifi, "Wi-Fi"},
      {"another route index", 4, true, kEth, "Ethernet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    os_->route_index = c.route_index;
    // Index 1 is the Wi-Fi adapter in the order SetUp builds, so this case forces the GUID match.
    if (!c.wifi_has_ipv4) (*os_->adapters)[1].first_ipv4.reset();
    Selection s = SelectInterface(*system_, "");
    EXPECT_EQ(s.device, c.want);
    EXPECT_EQ(s.friendly_name, c.friendly);
    // With a route index known, the route command must not run at all.
    EXPECT_TRUE(os_->Commands().empty()) << "the route command ran";
  }
}

TEST_F(WindowsDevicesTest, TheRouteCommandIsTheLastResortAndRunsByItsFullPath) {
  os_->route_index.reset();  // GetBestRoute failed
  os_->route_output = std::string(
      "===========================================================================\r\n"
      "IPv4 Route Table\r\n"
      "Active Routes:\r\n"
      "Network Destination        Netmask          Gateway       Interface  Metric\r\n"
      "          0.0.0.0          0.0.0.0      192.168.1.1     192.168.1.20     55\r\n"
      "          0.0.0.0          0.0.0.0         10.0.0.1         10.0.0.5     10\r\n");
  Selection s = SelectInterface(*system_, "");
  EXPECT_EQ(s.device, kWifi);  // the first default line, whatever the metrics
  EXPECT_EQ(s.friendly_name, "Wi-Fi");
  EXPECT_EQ(s.description, "Wireless-AC 9560");

  std::vector<platform::ToolCommand> commands = os_->Commands();
  ASSERT_EQ(commands.size(), 1u);
  // Never "cmd /C route": cmd would look for route in the working folder
  // before PATH.
  EXPECT_EQ(commands[0].program, "C:\\Windows\\system32\\route.exe");
  // The "-4" argument restricts the printout to the IPv4 table parsed above.
  EXPECT_EQ(commands[0].args, (std::vector<std::string>{"print", "-4"}));
  EXPECT_FALSE(commands[0].merge_stderr);
  EXPECT_EQ(commands[0].timeout, std::chrono::seconds(10));
}

TEST_F(WindowsDevicesTest, WithoutAnyDefaultRouteTheFirstAddressedNonLoopbackDeviceIsTaken) {
  struct Case {
    const char* name;
    Result<std::string> output;
    std::string system_dir;
    size_t want_commands;
  } cases[] = {
      {"the command cannot start", Error("The system cannot find the file specified."),
       "C:\\Windows\\system32", 1},
      {"no default line", std::string("0.0.0.0 255.0.0.0 On-link 127.0.0.1 331\r\n"),
       "C:\\Windows\\system32", 1},
      {"the system directory is unknown", std::string(), "", 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    os_->route_index.reset();
    os_->route_output = c.output;
    os_->system_dir = c.system_dir;
    // Without addresses the loopback entry fails the "addressed" test, so the first addressed
    // device in listing order is Wi-Fi.
    pcap_.devices[0].addresses.clear();  // the driver's loopback device lists none
    EXPECT_EQ(SelectInterface(*system_, "").device, kWifi);
    EXPECT_EQ(os_->Commands().size(), c.want_commands);
  }
}

TEST_F(WindowsDevicesTest, AdapterNamesAreLookedUpByGuidAndCached) {
  Selection s = SelectInterface(*system_, kEth);
  EXPECT_EQ(s.device, kEth);
  EXPECT_EQ(s.friendly_name, "Ethernet");
  EXPECT_EQ(s.description, "Intel(R) Ethernet Connection");
  // AdapterListings counts how many times the adapter list was fetched from the fake.
  EXPECT_EQ(os_->AdapterListings(), 1);
  // Keys compare without regard to case and braces; a hit asks Windows no more.
  std::string lower = kEth;
  // Lower-cases the whole device name, prefix and GUID alike, to show the cache hit still happens.
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(SelectInterface(*system_, lower).friendly_name, "Ethernet");
  EXPECT_EQ(os_->AdapterListings(), 1);

  // No GUID in the name: no names, and Windows is not asked.
  s = SelectInterface(*system_, "\\Device\\NPF_Loopback");
  EXPECT_EQ(s.friendly_name, "");
  EXPECT_EQ(s.description, "");
  EXPECT_EQ(os_->AdapterListings(), 1);

  // A failed or fruitless lookup is not cached.
  os_->adapters.reset();
  EXPECT_EQ(SelectInterface(*system_, kWifi).friendly_name, "");
  os_->adapters = std::vector<Adapter>{MakeAdapter(9, kWifiGuid, "", "Wi-Fi", "Wireless")};
  EXPECT_EQ(SelectInterface(*system_, kWifi).friendly_name, "Wi-Fi");
  // Three listings: the first kEth lookup, the failed one and the one that succeeded; the
  // lower-case and loopback lookups fetched nothing.
  EXPECT_EQ(os_->AdapterListings(), 3);
}

TEST(WindowsDevicesFailureTest, TheDriverMissingOrFailing) {
  FakeDeviceOs* os = nullptr;
  // Builds a system over the given pcap table and leaves a borrowed pointer to its fake in os.
  auto make = [&](const PcapApi* pcap) {
    auto fake = std::make_unique<FakeDeviceOs>(pcap);
    os = fake.get();
    return NewAdapterDevices(std::move(fake));
  };

  // wpcap.dll missing.
  std::unique_ptr<DeviceSystem> system = make(nullptr);
  Result<std::vector<Device>> listed = system->ListDevices();
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().text(), "couldn't load wpcap.dll");
  Selection s = SelectInterface(*system, "");
  EXPECT_EQ(s.device, "");
  EXPECT_EQ(s.friendly_name, "");
  s = SelectInterface(*system, kEth);
  EXPECT_EQ(s.device, kEth);
  EXPECT_EQ(s.friendly_name, kEth);  // the requested name stands in
  // An automatic choice finds no device and reports "no devices found", while an explicit device
  // reaches the open and reports the load error, tagged kErrNoPcapLibrary.
  Result<std::unique_ptr<PacketSource>> source = GetPacketSource(*system, "");
  ASSERT_FALSE(source.ok());
  EXPECT_EQ(source.error().text(), "no devices found");
  source = GetPacketSource(*system, kEth);
  ASSERT_FALSE(source.ok());
  EXPECT_EQ(source.error().text(), "couldn't load wpcap.dll");
  EXPECT_TRUE(source.error().Is(kErrNoPcapLibrary));

  // The driver's own failures pass on with its texts.
  FakePcap pcap;
  system = make(&FakePcap::WindowsTable());
  // The error texts are set on pcap after the system is built, and the listing and the open report
  // them as they are at call time.
  pcap.listing_error = "PacketGetAdapterNames: The device is not ready. (21)";
  listed = system->ListDevices();
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().text(), pcap.listing_error);
  pcap.listing_error.clear();
  pcap.open_error = "Error opening adapter: The system cannot find the device specified. (20)";
  // The out-parameter receives the name of the device the open was tried on, even when the open
  // fails.
  std::string opened;
  source = GetPacketSource(*system, kEth, &opened);
  ASSERT_FALSE(source.ok());
  EXPECT_EQ(source.error().text(), pcap.open_error);
  EXPECT_EQ(opened, kEth);
  EXPECT_EQ(pcap.Calls().back(), "open_live " + kEth + " 65536 1 10");
}

TEST(LinuxDevicesTest, TheRouteTableNamesTheDeviceAndTheListingDescribesIt) {
  FakePcap pcap;
  pcap.devices = {{"lo", "", {"127.0.0.1"}},
                  {"eth0", "", {"10.0.0.5"}},
                  {"wlan0", "Wireless", {"192.168.1.20"}},
                  {"any", "Pseudo-device that captures on all interfaces", {}}};
  auto fake = std::make_unique<FakeDeviceOs>(&FakePcap::LinuxTable());
  FakeDeviceOs* os = fake.get();
  // Text in the layout of the kernel's route table, with one default row (destination 00000000) on
  // wlan0.
  os->route_table = std::string(
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n");
  std::unique_ptr<DeviceSystem> system = NewRouteTableDevices(std::move(fake));

  Selection s = SelectInterface(*system, "");
  EXPECT_EQ(s.device, "wlan0");
  // The Linux flavour has no adapter GUIDs, so it gives no friendly name; the description still
  // comes from the libpcap listing.
  EXPECT_EQ(s.friendly_name, "");  // no adapter GUIDs
  EXPECT_EQ(s.description, "Wireless");
  EXPECT_EQ(SelectInterface(*system, "any").description,
            "Pseudo-device that captures on all interfaces");

  // With the table unreadable, "lo" is skipped by name and "any" for having no address, leaving
  // eth0.
  os->route_table.reset();  // unreadable: the first addressed device not "lo*"
  EXPECT_EQ(SelectInterface(*system, "").device, "eth0");
  // The Linux flavour runs no external command on either path.
  EXPECT_TRUE(os->Commands().empty());

  Result<std::unique_ptr<PacketSource>> source = system->OpenLive("eth0");
  ASSERT_TRUE(source.ok());
  // The live open sets a capture buffer of 16 MiB (16 × 1024 × 1024 bytes).
  EXPECT_TRUE(pcap.HasCall("set_buffer_size 16777216"));
}

}  // namespace
}  // namespace wf::capture::internal
