// The capture library's side of capture (capture/internal/pcap.h) through
// the fake function table, in both flavours: the order of the calls, the
// error texts, the read rules.
#include "capture/internal/pcap.h"

#include <gtest/gtest.h>

#include "fakes/fake_capture_pcap.h"
#include "fakes/frame_builder.h"

namespace wf::capture::internal {
namespace {

using wf::testing::FakePcap;
using wf::testing::FakeRead;

// Returns a copy of the call log without the entries that start with prefix; it is used to drop
// the driver flavour's open_live line.
std::vector<std::string> Without(std::vector<std::string> calls, const std::string& prefix) {
  std::erase_if(calls, [&](const std::string& c) { return c.starts_with(prefix); });
  return calls;
}

// The driver flavour makes a single open_live call with snaplen 65536, promiscuous mode 1 and a 10
// ms timeout.
TEST(PcapOpenLiveTest, TheDriverFlavourOpensInOneCall) {
  FakePcap fake;
  Result<PcapHandle> handle = OpenLive(FakePcap::WindowsTable(), "\\Device\\NPF_{AB}");
  ASSERT_TRUE(handle.ok());
  EXPECT_EQ(fake.Calls(), std::vector<std::string>{"open_live \\Device\\NPF_{AB} 65536 1 10"});
  *handle = PcapHandle();
  EXPECT_EQ(fake.OpenHandles(), 0);

  // The driver's error text comes back unchanged, without the device-name prefix the libpcap
  // flavour adds.
  fake.open_error = "Error opening adapter: The system cannot find the device specified. (20)";
  handle = OpenLive(FakePcap::WindowsTable(), "\\Device\\NPF_{CD}");
  ASSERT_FALSE(handle.ok());
  EXPECT_EQ(handle.error().text(), fake.open_error);
}

// The libpcap flavour creates the handle and applies each setting before activate, including a 16
// MiB (16777216-byte) kernel buffer.
TEST(PcapOpenLiveTest, TheLibpcapFlavourChoosesTheKernelBuffer) {
  FakePcap fake;
  Result<PcapHandle> handle = OpenLive(FakePcap::LinuxTable(), "eth0");
  ASSERT_TRUE(handle.ok());
  EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"create eth0", "set_snaplen 65536",
                                                    "set_promisc 1", "set_timeout 10",
                                                    "set_buffer_size 16777216", "activate"}));
}

// The cases show that PCAP_ERROR keeps the library text after the device name. NO_SUCH_DEVICE uses
// a fixed sentence and adds the library text in parentheses only when it is non-empty.
// RFMON_NOTSUP becomes "Generic error" and drops the library text. No case leaves a handle open.
TEST(PcapOpenLiveTest, ActivationFailuresSayWhatFailedAndCloseTheHandle) {
  struct Case {
    int status;
    std::string error;
    std::string want;
  } cases[] = {
      {PCAP_ERROR, "socket: Operation not permitted", "eth0: socket: Operation not permitted"},
      {PCAP_ERROR_NO_SUCH_DEVICE, "SIOCGIFINDEX: No such device",
       "eth0: No such device exists (SIOCGIFINDEX: No such device)"},
      {PCAP_ERROR_NO_SUCH_DEVICE, "", "eth0: No such device exists"},
      {PCAP_ERROR_PERM_DENIED, "",
       "eth0: You don't have permission to perform this capture on that device"},
      {PCAP_ERROR_RFMON_NOTSUP, "ignored", "eth0: Generic error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // A fresh fake for each case, so neither settings nor call logs carry over.
    FakePcap fake;
    fake.activate_status = c.status;
    fake.activate_error = c.error;
    Result<PcapHandle> handle = OpenLive(FakePcap::LinuxTable(), "eth0");
    ASSERT_FALSE(handle.ok());
    EXPECT_EQ(handle.error().text(), c.want);
    EXPECT_EQ(fake.OpenHandles(), 0);
  }
}

// A known netmask is passed to compile as 4294967040 (0xffffff00), and an unknown one as
// 4294967295. A compile failure stops before setfilter, with nothing to free. A setfilter failure
// still frees the compiled program.
TEST(PcapSetFilterTest, CompilesWithTheNetmaskInstallsAndFrees) {
  struct Case {
    const char* name;
    bool netmask_known;
    std::string compile_error;
    std::string setfilter_error;
    std::vector<std::string> want_calls;
    std::string want_error;
  } cases[] = {
      {"installed", true, "", "",
       {"lookupnet eth0", "compile udp port 53 1 4294967040", "setfilter", "freecode"}, ""},
      {"netmask unknown", false, "", "",
       {"lookupnet eth0", "compile udp port 53 1 4294967295", "setfilter", "freecode"}, ""},
      {"does not compile", true, "syntax error in filter expression", "",
       {"lookupnet eth0", "compile udp port 53 1 4294967040"},
       "syntax error in filter expression"},
      {"not installed", true, "", "setfilter: out of memory",
       {"lookupnet eth0", "compile udp port 53 1 4294967040", "setfilter", "freecode"},
       "setfilter: out of memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePcap fake;
    fake.netmask_known = c.netmask_known;
    fake.compile_error = c.compile_error;
    fake.setfilter_error = c.setfilter_error;
    // The driver flavour is opened with "eth0", so lookupnet is asked about that same name.
    Result<PcapHandle> handle = OpenLive(FakePcap::WindowsTable(), "eth0");
    ASSERT_TRUE(handle.ok());
    Status s = SetFilter(*handle, "eth0", "udp port 53");
    // The call should succeed exactly when no error text is expected.
    EXPECT_EQ(s.ok(), c.want_error.empty());
    if (!s.ok()) {
      EXPECT_EQ(s.error().text(), c.want_error);
    }
    EXPECT_EQ(Without(fake.Calls(), "open_live"), c.want_calls);
  }
}

// Three queued reads drive three Read calls: a frame, an empty read with rc 0, then an error.
TEST(PcapSourceTest, ReadsDecodesWaitsAndEnds) {
  FakePcap fake;
  std::vector<uint8_t> frame = testing::BuildFrame({.src = "10.0.0.5",
                                                    .dst = "203.0.113.7",
                                                    .protocol = testing::kUdp,
                                                    .src_port = 40000,
                                                    .dst_port = 53,
                                                    .payload = "x"});
  fake.QueueRead({.frame = frame});
  fake.QueueRead({.frame = {}, .rc = 0});
  fake.QueueRead({.frame = {}, .rc = PCAP_ERROR, .error = "The interface went down"});
  Result<PcapHandle> handle = OpenLive(FakePcap::WindowsTable(), "eth0");
  ASSERT_TRUE(handle.ok());
  std::unique_ptr<PacketSource> source = NewPcapSource(std::move(*handle));
  // Making the source switches the handle to non-blocking mode, which is why an empty read waits
  // explicitly.
  EXPECT_TRUE(fake.HasCall("setnonblock 1"));

  Frame out;
  ASSERT_EQ(source->Read(&out), ReadStatus::kFrame);
  EXPECT_EQ(out.bytes, frame);
  EXPECT_TRUE(out.packet.has_ip());
  EXPECT_EQ(out.packet.timestamp_us, 1'700'000'000'000'250);
  // A read that returns a frame does not wait.
  EXPECT_FALSE(fake.HasCall("wait 10"));
  // An empty buffer waits for frames instead of spinning.
  EXPECT_EQ(source->Read(&out), ReadStatus::kTimeout);
  // The wait uses the same 10 ms as the open timeout.
  EXPECT_TRUE(fake.HasCall("wait 10"));
  EXPECT_EQ(source->Read(&out), ReadStatus::kError);
  // The error's text is kept and can be read back through LastError.
  EXPECT_EQ(source->LastError(), "The interface went down");

  uint64_t received = 0, dropped = 0, if_dropped = 0;
  // The counters are the fake's statistics, passed through unchanged.
  ASSERT_TRUE(source->Counters(&received, &dropped, &if_dropped));
  EXPECT_EQ(received, 7u);
  EXPECT_EQ(dropped, 2u);
  EXPECT_EQ(if_dropped, 1u);

  // After Break, Read reports kEnd even though reads remain available.
  source->Break();
  EXPECT_EQ(source->Read(&out), ReadStatus::kEnd);
  // Destroying the source closes the handle, and the close is the last call made.
  source.reset();
  EXPECT_EQ(fake.OpenHandles(), 0);
  EXPECT_EQ(fake.Calls().back(), "close eth0");
}

// Devices keep their addresses in listing order; an empty description or an empty address list are
// both allowed. The listing is freed once it has been copied.
TEST(PcapListDevicesTest, KeepsIpAddressesOnlyAndFreesTheListing) {
  FakePcap fake;
  fake.devices = {
      {"\\Device\\NPF_{1D3F0E6A-7B7C-4C61-9C11-0A2B3C4D5E6F}", "Intel(R) Ethernet",
       {"192.168.1.20", "fe80::1"}, true},
      {"\\Device\\NPF_Loopback", "", {}, true},
  };
  Result<std::vector<Device>> devices = ListDevices(FakePcap::WindowsTable());
  ASSERT_TRUE(devices.ok());
  ASSERT_EQ(devices->size(), 2u);
  EXPECT_EQ((*devices)[0].name, "\\Device\\NPF_{1D3F0E6A-7B7C-4C61-9C11-0A2B3C4D5E6F}");
  EXPECT_EQ((*devices)[0].description, "Intel(R) Ethernet");
  ASSERT_EQ((*devices)[0].addresses.size(), 2u);
  EXPECT_EQ(AddressText((*devices)[0].addresses[0]), "192.168.1.20");
  EXPECT_EQ(AddressText((*devices)[0].addresses[1]), "fe80::1");
  EXPECT_EQ((*devices)[1].description, "");
  EXPECT_TRUE((*devices)[1].addresses.empty());
  EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"findalldevs", "freealldevs"}));

  // A listing failure returns the library's text unchanged.
  fake.listing_error = "PacketGetAdapterNames: The device is not ready.";
  devices = ListDevices(FakePcap::WindowsTable());
  ASSERT_FALSE(devices.ok());
  EXPECT_EQ(devices.error().text(), "PacketGetAdapterNames: The device is not ready.");
}

}  // namespace
}  // namespace wf::capture::internal
