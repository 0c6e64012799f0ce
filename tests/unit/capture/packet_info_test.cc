/*
 * Tests how decoded packets become PacketInfo records: LocalAddressSet matching,
 * HostAddressWatcher following the kernel's address list, and ParsePacket's direction, protocol,
 * domain and ports. Frames are built with the test builders and decoded with Decode. ParsePacket
 * then classifies them against a local address set, using a fresh FlowEngine from NewEngine in
 * each test. The watcher test runs only as root and inside its own network namespace.
 */
#include "capture/packet_info.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "fakes/frame_builder.h"

namespace wf::capture {
namespace {

using testing::BuildArpFrame;
using testing::BuildFrame;
using testing::Decode;
using testing::DnsQuery;
using testing::kUdp;
using testing::PacketFields;

// A fresh classifier for one test.
std::unique_ptr<FlowEngine> NewEngine() {
  // On failure this records a non-fatal test failure and returns nullptr; the callers in this file
  // dereference the result without checking it.
  Result<std::unique_ptr<FlowEngine>> engine = NewFlowEngine();
  EXPECT_TRUE(engine.ok());
  return engine.ok() ? std::move(*engine) : nullptr;
}

TEST(LocalAddressSetTest, NormalisesTextsAndMatchesMappedForms) {
  // The inputs mix upper case, an extra zero group and an IPv4-mapped IPv6 text. The expectations
  // show that matching ignores these spellings and treats mapped and plain IPv4 forms as the same
  // address, in both directions.
  LocalAddressSet local({"10.0.0.1", "2001:DB8:0::1", "::ffff:192.0.2.9"});
  EXPECT_TRUE(local.Contains(ParseAddress("10.0.0.1")));
  EXPECT_TRUE(local.Contains(ParseAddress("::ffff:10.0.0.1")));
  EXPECT_TRUE(local.Contains(ParseAddress("2001:db8::1")));
  EXPECT_TRUE(local.Contains(ParseAddress("192.0.2.9")));
  EXPECT_FALSE(local.Contains(ParseAddress("10.0.0.2")));
  // A default-constructed address never matches.
  EXPECT_FALSE(local.Contains(IpAddress{}));
}

TEST(LocalAddressSetTest, HostSetHoldsLoopback) {
  // Every Linux host has lo with 127.0.0.1.
  EXPECT_TRUE(LocalAddressSet::Host().Contains(ParseAddress("127.0.0.1")));
  EXPECT_FALSE(LocalAddressSet::Host().Contains(ParseAddress("203.0.113.77")));
}

// Runs `ip` with `args` and gives its exit status.
int Ip(const std::string& args) { return std::system(("ip " + args + " >/dev/null 2>&1").c_str()); }

TEST(HostAddressWatcherTest, FollowsAddressesAddedAndRemoved) {
  // unshare(CLONE_NEWNET) and the ip commands need root privileges.
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  // Written by the worker thread and read only after join, so no lock is needed.
  bool unshared = false;
  // A thread of its own in a fresh network namespace: the host's interfaces
  // are never touched, and the namespace goes away with the thread. The
  // watcher's thread and the `ip` children inherit the namespace.
  std::thread worker([&] {
    if (unshare(CLONE_NEWNET) != 0) return;
    unshared = true;
    IpAddress added = ParseAddress("198.18.9.1");
    // Starting from an empty set means only the watcher can make the added address appear.
    LiveAddresses live(LocalAddressSet({}));
    Result<std::unique_ptr<HostAddressWatcher>> watcher = HostAddressWatcher::Start(live);
    // An ASSERT inside the lambda returns only from the lambda; join still runs.
    ASSERT_TRUE(watcher.ok()) << watcher.error().text();
    EXPECT_FALSE(live.Current()->Contains(added));
    // A fresh namespace's loopback device starts down, so it is brought up before the address is
    // added.
    ASSERT_EQ(Ip("link set lo up"), 0);
    ASSERT_EQ(Ip("addr add 198.18.9.1/32 dev lo"), 0);
    auto wait_for = [&](bool want) {
      // Polls every 5 ms, up to 400 times (about 2 s), and then makes one final check that gives
      // the result.
      for (int i = 0; i < 400 && live.Current()->Contains(added) != want; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return live.Current()->Contains(added) == want;
    };
    EXPECT_TRUE(wait_for(true));
    ASSERT_EQ(Ip("addr del 198.18.9.1/32 dev lo"), 0);
    EXPECT_TRUE(wait_for(false));
  });
  worker.join();
  // The skip comes after join because a failed unshare returns before any expectation runs.
  if (!unshared) GTEST_SKIP() << "network namespaces are not available";
}

TEST(ParsePacketTest, Directions) {
  // Two local addresses, so a local-to-local case can be tested.
  LocalAddressSet local({"10.0.0.1", "10.0.0.3"});
  std::unique_ptr<FlowEngine> engine = NewEngine();
  struct Case {
    const char* src;
    const char* dst;
    const char* want;
  } cases[] = {
      {"10.0.0.1", "203.0.113.7", "uplink"},      {"203.0.113.7", "10.0.0.1", "downlink"},
      {"10.0.0.1", "10.0.0.3", "uplink"},  // local to local
      {"198.51.100.1", "203.0.113.7", "unknown"}, {"::ffff:10.0.0.1", "2001:db8::7", "uplink"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.src) + " -> " + c.dst);
    std::vector<uint8_t> frame = BuildFrame({.src = c.src,
                                             .dst = c.dst,
                                             .protocol = kUdp,
                                             .src_port = 5000,
                                             .dst_port = 53,
                                             .payload = DnsQuery("shop.example")});
    PacketInfo info = ParsePacket(Decode(frame), local, *engine);
    EXPECT_EQ(info.direction, c.want);
    EXPECT_EQ(info.proto, "DNS");
    EXPECT_EQ(info.domain, "shop.example");
    EXPECT_EQ(info.src_port, 5000);
    EXPECT_EQ(info.dst_port, 53);
  }
}

TEST(ParsePacketTest, FrameWithoutIpIsEmpty) {
  std::vector<uint8_t> arp = BuildArpFrame();
  // An ARP frame has no IP layer, so every field stays empty or zero.
  PacketInfo info = ParsePacket(Decode(arp), LocalAddressSet({}), *NewEngine());
  EXPECT_EQ(info.proto, "");
  EXPECT_EQ(info.direction, "");
  EXPECT_TRUE(info.src_ip.empty());
  EXPECT_EQ(info.src_port, 0);
}

TEST(ParsePacketTest, UnlabelledPacketIsUnknownWithoutDomain) {
  std::vector<uint8_t> frame = BuildFrame({.src = "10.9.9.1",
                                           .dst = "10.9.9.2",
                                           .protocol = kUdp,
                                           .src_port = 40001,
                                           .dst_port = 40002,
                                           .payload = std::string(32, '\x05')});
  // 32 bytes of 0x05 on unassigned ports get no label, so the protocol is "unknown" with no
  // domain. The direction still comes from the local set.
  PacketInfo info = ParsePacket(Decode(frame), LocalAddressSet({"10.9.9.1"}), *NewEngine());
  EXPECT_EQ(info.proto, "unknown");
  EXPECT_EQ(info.domain, "");
  EXPECT_EQ(info.direction, "uplink");
}

}  // namespace
}  // namespace wf::capture
