/*
 * Tests the capture statistics: Tally counts PacketInfo records into a per-label table keyed by
 * domain or by destination address and port, Merge adds one tally into another, and TallyJson and
 * StatusJson render them. Records are built with Info and compared against exact JSON text, so key
 * order, field order and the omission of empty parts are all part of what is checked.
 */
#include "capture/stats.h"

#include <gtest/gtest.h>

#include "capture/manager.h"

namespace wf::capture {
namespace {

// Only addresses, destination port, label, domain and direction are set; the addresses are parsed
// from text and the source port keeps its default.
PacketInfo Info(const char* src, const char* dst, uint16_t dport, const char* proto,
                const char* domain, const char* direction) {
  PacketInfo info;
  info.src_ip = ParseAddress(src);
  info.dst_ip = ParseAddress(dst);
  info.dst_port = dport;
  info.proto = proto;
  info.domain = domain;
  info.direction = direction;
  return info;
}

TEST(TallyTest, CountsUplinkByLabelAndDestination) {
  Tally t;
  t.Count(Info("10.0.0.1", "203.0.113.7", 443, "TLS", "", "uplink"));
  t.Count(Info("10.0.0.1", "203.0.113.7", 443, "TLS", "", "uplink"));
  t.Count(Info("10.0.0.1", "203.0.113.8", 443, "TLS", "a.example", "uplink"));
  t.Count(Info("10.0.0.1", "10.0.0.9", 0, "ICMP", "", "uplink"));
  t.Count(Info("10.0.0.1", "2001:db8::1", 53, "", "", "uplink"));
  t.Count(Info("203.0.113.7", "10.0.0.1", 51000, "TLS", "", "downlink"));
  t.Count(Info("198.51.100.1", "203.0.113.7", 80, "HTTP", "", "unknown"));
  t.Count(PacketInfo{});  // no IP layer

  // captured counts every call, including downlink, unknown-direction and no-IP records, while the
  // table gets only the five uplink records with an IP layer.
  EXPECT_EQ(t.captured, 8u);
  // A non-empty domain replaces the address key, an empty label files under "unknown", an IPv6 key
  // is the bare address followed by ":53", and labels and keys come out sorted.
  EXPECT_EQ(TallyJson(t),
            R"({"captured":8,"stats":{"ICMP":{"10.0.0.9:0":1},)"
            R"("TLS":{"203.0.113.7:443":2,"a.example":1},"unknown":{"2001:db8::1:53":1}}})");
}

TEST(TallyTest, EmptyTableLeavesStatsOut) {
  Tally t;
  t.Count(Info("203.0.113.7", "10.0.0.1", 443, "TLS", "", "downlink"));
  // With no uplink record the table stays empty and the "stats" key is left out, while captured
  // still reads 1.
  EXPECT_EQ(TallyJson(t), R"({"captured":1})");
}

TEST(TallyTest, MergeAddsCounts) {
  Tally a, b;
  a.Count(Info("10.0.0.1", "203.0.113.7", 443, "TLS", "x.example", "uplink"));
  b.Count(Info("10.0.0.1", "203.0.113.7", 443, "TLS", "x.example", "uplink"));
  b.Count(Info("10.0.0.1", "203.0.113.7", 53, "DNS", "y.example", "uplink"));
  // Merge adds both the captured totals (1 + 2 = 3) and the counts per key (x.example 1 + 1 = 2).
  a.Merge(b);
  EXPECT_EQ(TallyJson(a),
            R"({"captured":3,"stats":{"DNS":{"y.example":1},"TLS":{"x.example":2}}})");
}

TEST(StatusJsonTest, InitialAndRunningForms) {
  // A default status renders empty strings, zero and a year-one time for since, and has no stats
  // key.
  EXPECT_EQ(StatusJson(CaptureStatus{}),
            R"({"running":false,"interface":"","interfaceName":"","description":"",)"
            R"("bpfFilter":"","since":"0001-01-01T00:00:00Z","captured":0})");

  CaptureStatus s;
  s.running = true;
  s.device = "lo";
  s.bpf_filter = "udp port 53";
  // Only the prefix and suffix are compared below, so the exact text of since is not pinned.
  s.since = std::chrono::system_clock::time_point();  // the Unix epoch
  s.captured = 5;
  // The keys are given as b then a and come out as a then b.
  s.stats = StatsTable{{"DNS", {{"b.example", 2}, {"a.example", 1}}}};
  std::string json = StatusJson(s);
  EXPECT_TRUE(json.starts_with(R"({"running":true,"interface":"lo","interfaceName":"",)"
                               R"("description":"","bpfFilter":"udp port 53","since":")"))
      << json;
  EXPECT_TRUE(json.ends_with(R"(","captured":5,"stats":{"DNS":{"a.example":1,"b.example":2}}})"))
      << json;

  // An empty table omits stats even while the capture is running.
  s.stats = StatsTable{};  // started, nothing counted yet
  EXPECT_EQ(StatusJson(s).find("stats"), std::string::npos);
}

}  // namespace
}  // namespace wf::capture
