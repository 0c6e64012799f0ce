#include "ndpi/binding.h"

#include <gtest/gtest.h>

#include "fakes/frame_builder.h"

namespace wf::ndpi {
namespace {

using capture::testing::BuildFrame;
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

}  // namespace
}  // namespace wf::ndpi
