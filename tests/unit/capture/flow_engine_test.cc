#include "capture/flow_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "capture/local_address.h"
#include "capture/packet_builder.h"

namespace wf::capture {
namespace {

using testing::BuildArpFrame;
using testing::BuildFrame;
using testing::ClientHello;
using testing::Decode;
using testing::DnsQuery;
using testing::kIcmp;
using testing::kTcp;
using testing::kUdp;
using testing::PacketSpec;

TEST(FlowKeyTest, Forms) {
  struct Case {
    uint8_t proto;
    const char* src;
    const char* dst;
    uint16_t sport, dport;
    const char* want;
  } cases[] = {
      {6, "192.168.1.5", "203.0.113.7", 51000, 443, "6|192.168.1.5|51000|203.0.113.7|443"},
      {1, "10.0.0.2", "10.0.0.1", 0, 0, "1|10.0.0.2|0|10.0.0.1|0"},
      {17, "2001:db8:0:0:0:0:0:1", "fe80::1", 5353, 5353, "17|2001:db8::1|5353|fe80::1|5353"},
      {6, "::ffff:10.1.2.3", "::1", 1, 2, "6|10.1.2.3|1|::1|2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FlowKey(c.proto, ParseAddress(c.src), ParseAddress(c.dst), c.sport, c.dport), c.want);
  }
}

class FlowEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<ndpi::Module> module = ndpi::NewModule();
    ASSERT_TRUE(module.ok());
    engine_ = std::make_unique<FlowEngine>(std::move(*module), [this] { return now_.load(); });
  }
  std::atomic<int64_t> now_{1'000'000};
  std::unique_ptr<FlowEngine> engine_;
};

TEST_F(FlowEngineTest, SweepKeepsFlowsIdleForTenMinutesAndDropsOlderOnes) {
  std::shared_ptr<FlowEntry> first = engine_->GetFlow("6|10.0.0.1|1|10.0.0.2|2");
  ASSERT_NE(first, nullptr);
  now_ += 5000;
  ASSERT_EQ(engine_->GetFlow("6|10.0.0.1|1|10.0.0.2|2"), first);  // touched at +5000
  int64_t touched = now_.load();

  EXPECT_EQ(engine_->Sweep(touched + kFlowIdleLimitMs), 0u);
  EXPECT_EQ(engine_->FlowCount(), 1u);
  EXPECT_EQ(engine_->Sweep(touched + kFlowIdleLimitMs + 1), 1u);
  EXPECT_EQ(engine_->FlowCount(), 0u);

  // A packet after the sweep starts a fresh flow.
  std::shared_ptr<FlowEntry> again = engine_->GetFlow("6|10.0.0.1|1|10.0.0.2|2");
  EXPECT_NE(again, first);
}

TEST_F(FlowEngineTest, RemovedFlowStaysUsableByItsHolder) {
  std::shared_ptr<FlowEntry> held = engine_->GetFlow("17|10.0.0.1|5000|10.0.0.2|53");
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(engine_->Sweep(now_ + kFlowIdleLimitMs + 1), 1u);
  // The table let go, the worker's reference keeps the nDPI state alive.
  EXPECT_NE(held->flow.ptr(), nullptr);
}

TEST_F(FlowEngineTest, JanitorThreadSweepsPeriodically) {
  ASSERT_NE(engine_->GetFlow("1|10.0.0.1|0|10.0.0.2|0"), nullptr);
  now_ += kFlowIdleLimitMs + 1;
  engine_->StartJanitor(std::chrono::milliseconds(5));
  for (int i = 0; i < 2000 && engine_->FlowCount() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(engine_->FlowCount(), 0u);
  engine_->StopJanitor();
  engine_->StopJanitor();  // idempotent
}

TEST_F(FlowEngineTest, RequestAndReplyAreTwoFlows) {
  std::vector<uint8_t> query = BuildFrame(
      {.protocol = kUdp, .src_port = 5000, .dst_port = 53, .payload = DnsQuery("a.example")});
  std::vector<uint8_t> reply = BuildFrame({.src = "10.0.0.2",
                                           .dst = "10.0.0.1",
                                           .protocol = kUdp,
                                           .src_port = 53,
                                           .dst_port = 5000,
                                           .payload = DnsQuery("a.example")});
  engine_->Detect(Decode(query));
  engine_->Detect(Decode(reply));
  EXPECT_EQ(engine_->FlowCount(), 2u);
}

TEST_F(FlowEngineTest, NonIpFrameTouchesNoFlow) {
  std::vector<uint8_t> arp = BuildArpFrame();
  Detection d = engine_->Detect(Decode(arp));
  EXPECT_FALSE(d.ok());
  EXPECT_EQ(d.host, "");
  EXPECT_EQ(engine_->FlowCount(), 0u);
}

TEST_F(FlowEngineTest, IcmpIsClassifiedOnAPortlessFlow) {
  std::vector<uint8_t> ping = BuildFrame({.src = "10.0.0.2", .dst = "10.0.0.1", .protocol = kIcmp});
  Detection d = engine_->Detect(Decode(ping));
  EXPECT_EQ(d.label, "ICMP");
  EXPECT_NE(engine_->GetFlow("1|10.0.0.2|0|10.0.0.1|0"), nullptr);
  EXPECT_EQ(engine_->FlowCount(), 1u);
}

TEST_F(FlowEngineTest, RealNdpiNamesDnsAndTls) {
  std::vector<uint8_t> dns = BuildFrame(
      {.protocol = kUdp, .src_port = 5000, .dst_port = 53, .payload = DnsQuery("shop.example")});
  Detection d = engine_->Detect(Decode(dns));
  EXPECT_EQ(d.label, "DNS");
  EXPECT_EQ(d.host, "shop.example");

  std::vector<uint8_t> hello =
      BuildFrame({.src_port = 41000, .dst_port = 443, .payload = ClientHello("a.example")});
  d = engine_->Detect(Decode(hello));
  EXPECT_TRUE(d.label == "TLS" || d.label.starts_with("TLS.")) << d.label;
  EXPECT_EQ(d.host, "a.example");
}

TEST(FlowHashTest, FollowsTheKeyText) {
  // An IPv4 packet and an IPv6 packet with the mapped form of the same
  // addresses share a flow key, so they must share a hash (and a module).
  std::vector<uint8_t> v4 = BuildFrame({.src = "10.1.2.3", .dst = "10.1.2.4"});
  std::vector<uint8_t> mapped = BuildFrame({.src = "::ffff:10.1.2.3", .dst = "::ffff:10.1.2.4"});
  std::vector<uint8_t> other_port = BuildFrame({.src = "10.1.2.3", .dst = "10.1.2.4",
                                                .dst_port = 81});
  EXPECT_EQ(FlowHash(Decode(v4)), FlowHash(Decode(mapped)));
  EXPECT_NE(FlowHash(Decode(v4)), FlowHash(Decode(other_port)));
}

TEST(FlowEngineModulesTest, FlowsKeepTheirStateAcrossSeveralModules) {
  std::vector<ndpi::Module> modules;
  for (int i = 0; i < 3; ++i) {
    Result<ndpi::Module> m = ndpi::NewModule();
    ASSERT_TRUE(m.ok());
    modules.push_back(std::move(*m));
  }
  FlowEngine engine(std::move(modules));
  // Flows spread over the modules; each is named, and its nDPI state carries
  // from its first packet (the query) to later ones.
  for (uint16_t port = 6000; port < 6020; ++port) {
    SCOPED_TRACE(port);
    std::string name = "m" + std::to_string(port) + ".example";
    std::vector<uint8_t> query =
        BuildFrame({.protocol = kUdp, .src_port = port, .dst_port = 53, .payload = DnsQuery(name)});
    Detection d = engine.Detect(Decode(query));
    EXPECT_EQ(d.label, "DNS");
    EXPECT_EQ(d.host, name);
    std::vector<uint8_t> again = BuildFrame(
        {.protocol = kUdp, .src_port = port, .dst_port = 53, .payload = std::string(20, '\x01')});
    d = engine.Detect(Decode(again));
    EXPECT_EQ(d.label, "DNS");
    EXPECT_EQ(d.host, name);
  }
  EXPECT_EQ(engine.FlowCount(), 20u);
}

// Host rules once nDPI has answered, and the heuristic fallback.
TEST(ResolveDetectionTest, LabelAndHostRules) {
  struct Case {
    const char* name;
    std::string ndpi_name, ndpi_host;
    PacketSpec packet;
    std::string want_label, want_host;
  } cases[] = {
      {"connect line gives host without port",
       "HTTP",
       "",
       {.dst_port = 3128, .payload = "CONNECT shop.example:443 HTTP/1.1\r\n\r\n"},
       "HTTP",
       "shop.example"},
      {"request line target wins over Host",
       "HTTP",
       "",
       {.payload = "GET /a HTTP/1.1\r\nHost: shop.example:8080\r\n\r\n"},
       "HTTP",
       "/a"},
      {"colon at position 0 stays",
       "HTTP",
       "",
       {.payload = "GET :8080 HTTP/1.1\r\n\r\n"},
       "HTTP",
       ":8080"},
      {"Host header when first line has no target",
       "HTTP",
       "",
       {.payload = "GET\r\nHost: shop.example:8080\r\n\r\n"},
       "HTTP",
       "shop.example"},
      {"TLS takes SNI from payload",
       "TLS",
       "",
       {.dst_port = 443, .payload = ClientHello("a.example")},
       "TLS",
       "a.example"},
      {"HTTPS takes SNI from payload",
       "HTTPS",
       "",
       {.dst_port = 443, .payload = ClientHello("b.example")},
       "HTTPS",
       "b.example"},
      {"composite TLS label gets no payload host",
       "TLS.Google",
       "",
       {.dst_port = 443, .payload = ClientHello("a.example")},
       "TLS.Google",
       ""},
      {"nDPI host used unchanged",
       "HTTP",
       "ndpi.example",
       {.payload = "GET / HTTP/1.1\r\nHost: other.example\r\n\r\n"},
       "HTTP",
       "ndpi.example"},
      {"other labels get no host",
       "SSH",
       "",
       {.dst_port = 22, .payload = "SSH-2.0-x\r\n"},
       "SSH",
       ""},
      {"DNS question name for UDP",
       "DNS",
       "",
       {.protocol = kUdp, .dst_port = 53, .payload = DnsQuery("shop.example")},
       "DNS",
       "shop.example"},
      {"no nDPI name falls back to heuristics",
       "",
       "",
       {.payload = "GET / HTTP/1.1\r\nHost: h.example\r\n\r\n"},
       "HTTP",
       "/"},
      {"no name and no heuristic: no label",
       "",
       "",
       {.dst_port = 9, .payload = std::string(10, '\x01')},
       "",
       ""},
      {"ICMP heuristic", "", "", {.protocol = kIcmp}, "ICMP", ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> frame = BuildFrame(c.packet);
    Detection d = ResolveDetection(c.ndpi_name, c.ndpi_host, Decode(frame));
    EXPECT_EQ(d.label, c.want_label);
    EXPECT_EQ(d.host, c.want_host);
    EXPECT_EQ(d.ok(), !c.want_label.empty());
  }
}

}  // namespace
}  // namespace wf::capture
