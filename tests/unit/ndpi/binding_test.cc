#include "ndpi/binding.h"

#include <gtest/gtest.h>

#include "fakes/frame_builder.h"

namespace wf::ndpi {
namespace {

using capture::testing::BuildFrame;
using capture::testing::ClientHello;
using capture::testing::Decode;
using capture::testing::DnsQuery;
using capture::testing::PacketFields;

// The IP packet (starting at the IP header) of a built frame.
std::vector<uint8_t> IpPacket(const PacketFields& packet) {
  std::vector<uint8_t> frame = BuildFrame(packet);
  return std::vector<uint8_t>(frame.begin() + 14, frame.end());
}

class BindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<Module> m = NewModule();
    ASSERT_TRUE(m.ok()) << m.error().text();
    module_ = std::move(*m);
  }
  std::string Process(Flow& flow, const std::vector<uint8_t>& ip) {
    return module_.ProcessPacket(&flow, ip, static_cast<uint16_t>(ip.size()), 1000);
  }
  Module module_;
};

TEST_F(BindingTest, DnsQueryIsNamedWithItsHost) {
  Result<Flow> flow = NewFlow();
  ASSERT_TRUE(flow.ok());
  PacketFields packet{.protocol = capture::testing::kUdp,
                  .src_port = 5000,
                  .dst_port = 53,
                  .payload = DnsQuery("shop.example")};
  EXPECT_EQ(Process(*flow, IpPacket(packet)), "DNS");
  EXPECT_EQ(module_.GetFlowHostServerName(&*flow), "shop.example");
}

TEST_F(BindingTest, UnknownTrafficGivesEmptyName) {
  Result<Flow> flow = NewFlow();
  ASSERT_TRUE(flow.ok());
  PacketFields packet{.protocol = capture::testing::kUdp,
                  .src_port = 40001,
                  .dst_port = 40002,
                  .payload = std::string(40, '\x7f')};
  // nDPI answers "Unknown" here; the binding turns that into no name.
  EXPECT_EQ(Process(*flow, IpPacket(packet)), "");
  EXPECT_EQ(module_.GetFlowHostServerName(&*flow), "");
}

TEST_F(BindingTest, ClosedOrMissingHandlesGiveEmptyResults) {
  Result<Flow> flow = NewFlow();
  ASSERT_TRUE(flow.ok());
  std::vector<uint8_t> ip = IpPacket(PacketFields{
      .protocol = capture::testing::kUdp, .dst_port = 53, .payload = DnsQuery("a.example")});
  EXPECT_EQ(module_.ProcessPacket(nullptr, ip, ip.size(), 0), "");
  EXPECT_EQ(module_.ProcessPacket(&*flow, {}, 0, 0), "");
  EXPECT_EQ(module_.GetFlowHostServerName(nullptr), "");

  Flow closed = std::move(*flow);
  closed.Close();
  closed.Close();  // a second close is a no-op
  EXPECT_EQ(closed.ptr(), nullptr);
  EXPECT_EQ(module_.ProcessPacket(&closed, ip, ip.size(), 0), "");

  Module gone = std::move(module_);
  EXPECT_EQ(module_.ptr(), nullptr);  // moved-from handle owns nothing
  gone.Close();
  Result<Flow> other = NewFlow();
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(gone.ProcessPacket(&*other, ip, ip.size(), 0), "");
  EXPECT_EQ(gone.GetFlowHostServerName(&*other), "");
}

TEST_F(BindingTest, EachFlowKeepsItsOwnState) {
  Result<Flow> a = NewFlow();
  Result<Flow> b = NewFlow();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(Process(*a, IpPacket({.protocol = capture::testing::kUdp,
                                  .dst_port = 53,
                                  .payload = DnsQuery("one.example")})),
            "DNS");
  EXPECT_EQ(Process(*b, IpPacket({.protocol = capture::testing::kUdp,
                                  .dst_port = 53,
                                  .payload = DnsQuery("two.example")})),
            "DNS");
  EXPECT_EQ(module_.GetFlowHostServerName(&*a), "one.example");
  EXPECT_EQ(module_.GetFlowHostServerName(&*b), "two.example");
}

// The two halves of a ClientHello naming `host`, as consecutive segments of
// one TCP flow: nDPI can name the flow only with both.
std::pair<std::vector<uint8_t>, std::vector<uint8_t>> SplitHello(const std::string& host) {
  std::string hello = ClientHello(host);
  std::string first = hello.substr(0, hello.size() / 2);
  std::string second = hello.substr(hello.size() / 2);
  return {IpPacket({.src_port = 41000, .dst_port = 443, .seq = 1, .payload = first}),
          IpPacket({.src_port = 41000,
                    .dst_port = 443,
                    .seq = 1 + static_cast<uint32_t>(first.size()),
                    .payload = second})};
}

// A packed state is the state it was: a record whose first half was
// reassembled before packing is completed by the half after unpacking,
// exactly as in a flow never packed; the reassembly buffer it held is freed
// with it when it is closed packed (the leak check of the sanitizer build
// watches that).
TEST_F(BindingTest, PackedFlowResumesWhereItStopped) {
  auto [first, second] = SplitHello("packed.example");
  Result<Flow> plain = NewFlow();
  Result<Flow> packed = NewFlow();
  ASSERT_TRUE(plain.ok() && packed.ok());
  EXPECT_EQ(Process(*plain, first), "");
  EXPECT_EQ(Process(*packed, first), "");

  ASSERT_TRUE(packed->Pack());
  EXPECT_EQ(packed->ptr(), nullptr);
  EXPECT_TRUE(packed->packed());
  // Mostly zero bytes: a fraction of the state's size, holding what it held.
  EXPECT_GT(packed->PackedSize(), 0u);
  EXPECT_LT(packed->PackedSize(), 320u);
  EXPECT_FALSE(packed->Pack());  // already packed
  EXPECT_EQ(Process(*packed, second), "");  // nDPI never sees a packed state

  ASSERT_TRUE(packed->Unpack());
  EXPECT_FALSE(packed->packed());
  EXPECT_EQ(packed->PackedSize(), 0u);
  EXPECT_TRUE(packed->Unpack());  // already live
  std::string want = Process(*plain, second);
  EXPECT_TRUE(want == "TLS" || want.starts_with("TLS.")) << want;
  EXPECT_EQ(Process(*packed, second), want);
  EXPECT_EQ(module_.GetFlowHostServerName(&*packed), "packed.example");
  EXPECT_EQ(module_.GetFlowHostServerName(&*packed), module_.GetFlowHostServerName(&*plain));

  Result<Flow> holding = NewFlow();
  ASSERT_TRUE(holding.ok());
  EXPECT_EQ(Process(*holding, first), "");
  ASSERT_TRUE(holding->Pack());
  Flow moved = std::move(*holding);
  EXPECT_FALSE(holding->packed());
  EXPECT_TRUE(moved.packed());
  moved.Close();
  EXPECT_FALSE(moved.packed());
  EXPECT_FALSE(moved.Pack());
  EXPECT_FALSE(moved.Unpack());  // closed: nothing to unpack
}

}  // namespace
}  // namespace wf::ndpi
