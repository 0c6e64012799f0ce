#include "capture/flow_engine.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "capture/local_address.h"
#include "fakes/frame_builder.h"
#include "capture/pcap_source.h"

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
using testing::PacketFields;

TEST(FlowIdTest, MappedAddressesShareTheIpv4FlowAndDirectionCounts) {
  std::vector<uint8_t> v4 = BuildFrame({.src = "10.1.2.3", .dst = "10.1.2.4"});
  std::vector<uint8_t> mapped = BuildFrame({.src = "::ffff:10.1.2.3", .dst = "::ffff:10.1.2.4"});
  std::vector<uint8_t> reverse = BuildFrame({.src = "10.1.2.4",
                                             .dst = "10.1.2.3",
                                             .src_port = 80,
                                             .dst_port = 40000});
  std::vector<uint8_t> v4_again = BuildFrame({.src = "10.1.2.3",
                                              .dst = "10.1.2.4",
                                              .src_port = 40000,
                                              .dst_port = 80});
  std::vector<uint8_t> other = BuildFrame({.src = "2001:db8::1", .dst = "10.1.2.4"});
  EXPECT_EQ(FlowIdOf(Decode(v4)), FlowIdOf(Decode(mapped)));
  EXPECT_NE(FlowIdOf(Decode(v4_again)), FlowIdOf(Decode(reverse)));
  EXPECT_NE(FlowIdOf(Decode(v4)), FlowIdOf(Decode(other)));
  // ICMP has no ports: every echo of one pair is one flow.
  std::vector<uint8_t> ping = BuildFrame({.protocol = kIcmp});
  EXPECT_EQ(FlowIdOf(Decode(ping)).src_port, 0);
}

class FlowEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<ndpi::Module> module = ndpi::NewModule();
    ASSERT_TRUE(module.ok());
    engine_ = std::make_unique<FlowEngine>(std::move(*module), [this] { return now_; });
  }
  int64_t now_ = 1'000'000;
  std::unique_ptr<FlowEngine> engine_;
};

FlowId Id(uint16_t src_port) {
  std::vector<uint8_t> frame = BuildFrame({.src_port = src_port});
  return FlowIdOf(Decode(frame));
}

TEST_F(FlowEngineTest, SweepKeepsFlowsIdleForTenMinutesAndDropsOlderOnes) {
  FlowEntry* first = engine_->GetFlow(Id(1));
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first->flow.ptr(), nullptr);
  now_ += 5000;
  ASSERT_EQ(engine_->GetFlow(Id(1)), first);  // touched at +5000

  EXPECT_EQ(engine_->Sweep(now_ + kFlowIdleLimitMs), 0u);
  EXPECT_EQ(engine_->FlowCount(), 1u);
  EXPECT_EQ(engine_->Sweep(now_ + kFlowIdleLimitMs + 1), 1u);
  EXPECT_EQ(engine_->FlowCount(), 0u);
}

TEST_F(FlowEngineTest, DetectSweepsIdleFlowsAtMostOnceAPeriod) {
  std::vector<uint8_t> a = BuildFrame({.src_port = 1000, .payload = "x"});
  std::vector<uint8_t> b = BuildFrame({.src_port = 2000, .payload = "x"});
  engine_->Detect(Decode(a));
  now_ += kFlowIdleLimitMs + 1;
  engine_->Detect(Decode(b));  // a period has passed: a is swept
  EXPECT_EQ(engine_->FlowCount(), 1u);
  now_ += kFlowIdleLimitMs + 1;
  engine_->Detect(Decode(a));  // b is idle too long, and swept
  EXPECT_EQ(engine_->FlowCount(), 1u);
  now_ += kSweepPeriod.count() - 1;
  engine_->Detect(Decode(b));
  EXPECT_EQ(engine_->FlowCount(), 2u);  // no sweep within a period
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

TEST_F(FlowEngineTest, FinishedFlowIsAnsweredWithoutNdpiAndItsStateFreed) {
  // nDPI names ICMP from the first packet and has nothing more to learn.
  std::vector<uint8_t> ping = BuildFrame({.src = "10.0.0.2", .dst = "10.0.0.1", .protocol = kIcmp});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(engine_->Detect(Decode(ping)).label, "ICMP");
  EXPECT_EQ(engine_->ndpi_packets(), 1u);
  EXPECT_EQ(engine_->reused_packets(), 2u);
  EXPECT_EQ(engine_->FlowCount(), 1u);
  EXPECT_EQ(engine_->OpenNdpiFlows(), 0u);

  // A DNS query alone leaves nDPI waiting for the answer: it keeps asking.
  std::vector<uint8_t> dns = BuildFrame(
      {.protocol = kUdp, .src_port = 5000, .dst_port = 53, .payload = DnsQuery("shop.example")});
  for (int i = 0; i < 2; ++i) {
    Detection d = engine_->Detect(Decode(dns));
    EXPECT_EQ(d.label, "DNS");
    EXPECT_EQ(d.host, "shop.example");
  }
  EXPECT_EQ(engine_->ndpi_packets(), 3u);
  EXPECT_EQ(engine_->OpenNdpiFlows(), 1u);
}

TEST_F(FlowEngineTest, RealNdpiNamesDnsAndTlsAndKeepsFlowState) {
  std::vector<uint8_t> dns = BuildFrame(
      {.protocol = kUdp, .src_port = 5000, .dst_port = 53, .payload = DnsQuery("shop.example")});
  Detection d = engine_->Detect(Decode(dns));
  EXPECT_EQ(d.label, "DNS");
  EXPECT_EQ(d.host, "shop.example");
  // The flow's state carries to a later packet nDPI cannot read by itself.
  std::vector<uint8_t> again = BuildFrame(
      {.protocol = kUdp, .src_port = 5000, .dst_port = 53, .payload = std::string(20, '\x01')});
  d = engine_->Detect(Decode(again));
  EXPECT_EQ(d.label, "DNS");
  EXPECT_EQ(d.host, "shop.example");

  std::vector<uint8_t> hello =
      BuildFrame({.src_port = 41000, .dst_port = 443, .payload = ClientHello("a.example")});
  d = engine_->Detect(Decode(hello));
  EXPECT_TRUE(d.label == "TLS" || d.label.starts_with("TLS.")) << d.label;
  EXPECT_EQ(d.host, "a.example");
}

// nDPI stops dissecting a flow after a budget of packets and answers from
// what it holds until its 16-bit packet counter wraps; then it dissects
// again. Each kind of long flow below gets the same label and host, packet by
// packet, from an engine that skips nDPI while its answer is frozen or final
// as from one that asks nDPI for every packet, past the wrap.
TEST(FlowEngineBudgetTest, LongFlowsKeepEveryAnswerPastTheCounterWrap) {
  struct Case {
    const char* name;
    PacketFields first;  // the flow's first packet
    PacketFields rest;   // every later packet, its sequence number advancing
    uint64_t want_ndpi_packets;
    size_t want_open;  // nDPI state kept while the answer may change again
  };
  const Case cases[] = {
      // Budget of 32 packets, frozen, wrap at packet 65,536, 33 more.
      {"unreadable TCP from its handshake",
       {.src_port = 41000, .dst_port = 5555, .tcp_flags = 0x02},
       {.src_port = 41000, .dst_port = 5555, .payload = std::string(40, 'z')},
       65,
       1},
      {"TLS application data after a ClientHello",
       {.src_port = 41001, .dst_port = 443, .payload = ClientHello("tls.example")},
       {.src_port = 41001, .dst_port = 443, .payload = "\x17\x03\x03\x00\x05hello"},
       13,  // the ClientHello and twelve for the extra-packet dissector
       0},
      {"DNS queries on one socket",
       {.protocol = kUdp, .src_port = 5001, .dst_port = 53, .payload = DnsQuery("a.example")},
       {.protocol = kUdp, .src_port = 5001, .dst_port = 53, .payload = DnsQuery("b.example")},
       6,
       0},
      {"unreadable UDP",
       {.protocol = kUdp, .src_port = 5002, .dst_port = 7777, .payload = std::string(30, 'q')},
       {.protocol = kUdp, .src_port = 5002, .dst_port = 7777, .payload = std::string(30, 'q')},
       65,
       1},
  };
  constexpr int kPackets = 65'600;  // past the wrap of a 16-bit counter
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<ndpi::Module> m1 = ndpi::NewModule();
    Result<ndpi::Module> m2 = ndpi::NewModule();
    ASSERT_TRUE(m1.ok() && m2.ok());
    FlowEngine reusing(std::move(*m1), [] { return int64_t{1'000'000}; });
    FlowEngine asking(std::move(*m2),
                      FlowEngine::Options{.reuse_answers = false, .idle_pass_packets = 0},
                      [] { return int64_t{1'000'000}; });
    PacketFields next = c.first;
    uint32_t seq = 1;
    for (int i = 0; i < kPackets; ++i) {
      next.seq = seq;
      std::vector<uint8_t> frame = BuildFrame(next);
      DecodedPacket packet = Decode(frame);
      Detection want = asking.Detect(packet);
      Detection got = reusing.Detect(packet);
      ASSERT_EQ(got.label, want.label) << "packet " << i;
      ASSERT_EQ(got.host, want.host) << "packet " << i;
      seq += next.tcp_flags == 0x02 ? 1 : static_cast<uint32_t>(next.payload.size());
      next = c.rest;
    }
    EXPECT_EQ(asking.ndpi_packets(), uint64_t{kPackets});
    EXPECT_EQ(reusing.ndpi_packets() + reusing.reused_packets(), uint64_t{kPackets});
    EXPECT_EQ(reusing.ndpi_packets(), c.want_ndpi_packets);
    EXPECT_EQ(reusing.OpenNdpiFlows(), c.want_open);
  }
}

// Every packet of every sample capture gets the same label and host whether
// or not the packets nDPI would not look at are answered without it, and
// whether or not idle flows are packed, even by a pass after every packet
// (every flow then waits packed between two of its packets that another
// flow's packet separates).
TEST(FlowEngineSamplesTest, ReusingAnswersAndPackingIdleFlowsChangeNoAnswer) {
  struct Config {
    const char* name;
    FlowEngine::Options options;
    bool want_unpacked;
  };
  const Config configs[] = {
      {"reusing answers", {.idle_pass_packets = 0}, false},
      {"reusing answers, packing idle flows", {.idle_pass_packets = 1}, true},
  };
  for (const Config& config : configs) {
    SCOPED_TRACE(config.name);
    uint64_t reused = 0;
    uint64_t unpacked = 0;
    for (const auto& file : std::filesystem::directory_iterator(WF_CAPTURE_PCAP_DIR)) {
      std::string path = file.path().string();
      if (!path.ends_with(".pcap") && !path.ends_with(".pcapng")) continue;
      SCOPED_TRACE(path);
      Result<ndpi::Module> m1 = ndpi::NewModule();
      Result<ndpi::Module> m2 = ndpi::NewModule();
      ASSERT_TRUE(m1.ok() && m2.ok());
      FlowEngine engine(std::move(*m1), config.options);
      FlowEngine asking(std::move(*m2),
                        FlowEngine::Options{.reuse_answers = false, .idle_pass_packets = 0});
      Result<std::unique_ptr<PacketSource>> source = OpenCaptureFile(path);
      ASSERT_TRUE(source.ok());
      Frame frame;
      int n = 0;
      while ((*source)->Read(&frame) == ReadStatus::kFrame) {
        ++n;
        Detection want = asking.Detect(frame.packet);
        Detection got = engine.Detect(frame.packet);
        ASSERT_EQ(got.label, want.label) << "packet " << n;
        ASSERT_EQ(got.host, want.host) << "packet " << n;
      }
      EXPECT_EQ(asking.reused_packets(), 0u);
      EXPECT_EQ(asking.unpacked_flows(), 0u);
      EXPECT_EQ(engine.ndpi_packets() + engine.reused_packets(), asking.ndpi_packets());
      reused += engine.reused_packets();
      unpacked += engine.unpacked_flows();
    }
    EXPECT_GT(reused, 0u);
    EXPECT_EQ(unpacked > 0, config.want_unpacked) << unpacked;
  }
}

// A flow that gets no packet between two idle passes is packed; its next
// packet finds its state as it was (here half a ClientHello, completed by
// the other half). Flows with packets, and flows whose answer is final, are
// left alone.
TEST_F(FlowEngineTest, IdleFlowIsPackedAndResumesOnItsNextPacket) {
  Result<ndpi::Module> module = ndpi::NewModule();
  ASSERT_TRUE(module.ok());
  FlowEngine engine(std::move(*module), FlowEngine::Options{.idle_pass_packets = 4},
                    [this] { return now_; });
  std::string hello = ClientHello("idle.example");
  std::string first = hello.substr(0, hello.size() / 2);
  std::vector<uint8_t> a1 =
      BuildFrame({.src_port = 41000, .dst_port = 443, .seq = 1, .payload = first});
  std::vector<uint8_t> a2 = BuildFrame({.src_port = 41000,
                                        .dst_port = 443,
                                        .seq = 1 + static_cast<uint32_t>(first.size()),
                                        .payload = hello.substr(hello.size() / 2)});
  std::vector<uint8_t> busy =
      BuildFrame({.src_port = 42000, .dst_port = 9999, .payload = std::string(30, 'b')});
  std::vector<uint8_t> ping = BuildFrame({.protocol = kIcmp});

  EXPECT_EQ(engine.Detect(Decode(a1)).host, "");  // no name without the other half
  EXPECT_EQ(engine.Detect(Decode(ping)).label, "ICMP");  // final: state freed
  // Packet 4 runs the first pass (every flow had a packet in its window),
  // packet 8 the second: only the half-read flow was idle in between.
  for (int i = 0; i < 6; ++i) engine.Detect(Decode(busy));
  EXPECT_EQ(engine.FlowCount(), 3u);
  EXPECT_EQ(engine.PackedNdpiFlows(), 1u);
  EXPECT_EQ(engine.OpenNdpiFlows(), 2u);  // the packed one and the busy one

  Detection d = engine.Detect(Decode(a2));
  EXPECT_TRUE(d.label == "TLS" || d.label.starts_with("TLS.")) << d.label;
  EXPECT_EQ(d.host, "idle.example");
  EXPECT_EQ(engine.unpacked_flows(), 1u);
  EXPECT_EQ(engine.PackedNdpiFlows(), 0u);
  EXPECT_EQ(engine.PackIdle(), 0u);  // both had a packet since the last pass
  EXPECT_EQ(engine.PackIdle(), 2u);  // neither had one since
  EXPECT_EQ(engine.PackIdle(), 0u);
  EXPECT_EQ(engine.OpenNdpiFlows(), 2u);
}

TEST(FlowHashTest, FollowsTheFlow) {
  std::vector<uint8_t> v4 = BuildFrame({.src = "10.1.2.3", .dst = "10.1.2.4"});
  std::vector<uint8_t> mapped = BuildFrame({.src = "::ffff:10.1.2.3", .dst = "::ffff:10.1.2.4"});
  std::vector<uint8_t> other_port = BuildFrame({.src = "10.1.2.3", .dst = "10.1.2.4",
                                                .dst_port = 81});
  EXPECT_EQ(FlowHash(Decode(v4)), FlowHash(Decode(mapped)));
  EXPECT_NE(FlowHash(Decode(v4)), FlowHash(Decode(other_port)));
}

// Host rules once nDPI has answered, and the heuristic fallback.
TEST(ResolveDetectionTest, LabelAndHostRules) {
  struct Case {
    const char* name;
    std::string ndpi_name, ndpi_host;
    PacketFields packet;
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
