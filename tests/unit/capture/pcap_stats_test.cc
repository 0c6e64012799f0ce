// wrenfold-pcap-stats over the sample captures: the same decoding,
// classification and counting as live capture, checked against what nDPI's
// own reader reports for these files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "fakes/temp_dir.h"

namespace {

// The tool's exit status, or -1 if popen failed or the tool did not exit normally, plus everything
// it wrote to stdout.
struct ToolRun {
  int status = -1;
  std::string out;
};

// Runs WF_PCAP_STATS_BIN with args through the shell, discarding stderr. All of stdout is read
// before pclose reaps the child.
ToolRun RunTool(const std::string& args) {
  ToolRun r;
  std::string cmd = std::string(WF_PCAP_STATS_BIN) + " " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
  int raw = pclose(p);
  // pclose returns a wait status, and WEXITSTATUS means something only when WIFEXITED holds.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

// Path of a sample capture under WF_CAPTURE_PCAP_DIR.
std::string Sample(const char* name) { return std::string(WF_CAPTURE_PCAP_DIR) + "/" + name; }

// Each case gives the local address, the label expected under "stats", the domains expected under
// that label, and the total count of captured packets. Only containment is checked, so extra
// labels or domains do not fail.
TEST(PcapStatsTest, CountsDomainsOfTheSampleCaptures) {
  struct Case {
    const char* file;
    const char* local;
    const char* label;
    std::vector<std::string> domains;
    int captured;
  } cases[] = {
      {"real_http.pcap", "127.0.0.1", "HTTP", {"shop.example"}, 42},
      {"real_tls_sni.pcap", "127.0.0.1", "TLS", {"a.example"}, 65},
      {"real_dns.pcap",
       "127.0.0.1",
       "DNS",
       {"shop.example", "a.example", "api.shop.example", "nothere.invalid"},
       14},
      {"443-curl.pcap", "192.168.1.13", "TLS.ntop", {"www.ntop.org"}, 109},
      {"http_connect.pcap", "192.168.1.103", "HTTP_Connect", {"apache.org"}, 100},
      {"quic-29.pcap", "10.9.0.1", "QUIC", {"localhost"}, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ToolRun r = RunTool(std::string("--local ") + c.local + " " + Sample(c.file));
    ASSERT_EQ(r.status, 0);
    // parse throws on output that is not JSON, which fails the test.
    nlohmann::json v = nlohmann::json::parse(r.out);
    EXPECT_EQ(v["captured"], c.captured);
    ASSERT_TRUE(v["stats"].contains(c.label)) << r.out;
    for (const std::string& d : c.domains) EXPECT_TRUE(v["stats"][c.label].contains(d)) << d;
  }
}

TEST(PcapStatsTest, NothingCountsWithoutLocalAddresses) {
  // 192.0.2.1 is in none of these captures: every packet is captured, none
  // is this host's.
  ToolRun r = RunTool("--local 192.0.2.1 " + Sample("ssh.pcap"));
  ASSERT_EQ(r.status, 0);
  // With nothing local, the output holds only the captured count and no stats key at all.
  EXPECT_EQ(r.out, "{\"captured\":295}\n");
}

TEST(PcapStatsTest, PacketLinesFollowCaptureOrder) {
  // --packets prints one JSON object per line.
  ToolRun r = RunTool("--packets --local 192.168.170.8 " + Sample("dns.pcap"));
  ASSERT_EQ(r.status, 0);
  std::vector<nlohmann::json> lines;
  size_t start = 0;
  while (start < r.out.size()) {
    size_t end = r.out.find('\n', start);
    lines.push_back(nlohmann::json::parse(r.out.substr(start, end - start)));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 5u);
  // n numbers the lines from 1 in capture order.
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i]["n"], i + 1);
  // dump writes keys sorted, so this compares the content only; the tool's own key order is
  // checked separately below.
  EXPECT_EQ(lines[1].dump(),
            R"({"direction":"uplink","domain":"www.example.com","dst":"192.168.170.20:53",)"
            R"("n":2,"proto":"DNS","src":"192.168.170.8:32795"})");
  // The first packet is addressed to the local address, so it is downlink.
  EXPECT_EQ(lines[0]["direction"], "downlink");
  // The exact key order of a line.
  EXPECT_TRUE(r.out.starts_with(R"({"n":1,"proto":")")) << r.out;
}

// A one-packet capture of link type `link_type` whose frame is `header`
// followed by an IPv4/UDP DNS query for shop.example from 10.0.0.1.
std::string WritePppCapture(const wf::testing::TempDir& dir, uint32_t link_type,
                            const std::string& header) {
  // A 12-byte DNS header with id 0x1234. The question is split after "\x07" so that hex escape
  // does not swallow the 'e' of "example".
  std::string dns("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
  dns += std::string("\x04shop\x07" "example\x00\x00\x01\x00\x01", 19);
  // Ports 0x9c40 (40000) and 0x0035 (53).
  std::string udp = std::string("\x9c\x40\x00\x35", 4);  // 40000 -> 53
  uint16_t udp_len = static_cast<uint16_t>(8 + dns.size());
  // The UDP length counts the 8-byte header plus the query, followed by a zero checksum.
  udp += {static_cast<char>(udp_len >> 8), static_cast<char>(udp_len & 0xff), 0, 0};
  udp += dns;
  uint16_t ip_len = static_cast<uint16_t>(20 + udp.size());
  std::string ip = {0x45, 0, static_cast<char>(ip_len >> 8), static_cast<char>(ip_len & 0xff),
                    0, 1, 0, 0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 53};
  std::string frame = header + ip + udp;
  // Every header field is written little-endian; the magic 0xa1b2c3d4 tells readers that byte
  // order.
  auto le32 = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8),
                       static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
  };
  // Global header: magic, version 2.4, zero time zone and accuracy fields, snaplen 65535, then the
  // link type under test.
  std::string file = le32(0xa1b2c3d4) + std::string("\x02\x00\x04\x00", 4) + le32(0) +
                     le32(0) + le32(65535) + le32(link_type);
  // One record: seconds, zero microseconds, and captured and original lengths both equal to the
  // frame size.
  file += le32(1700000000) + le32(0) + le32(frame.size()) + le32(frame.size()) + frame;
  // The name depends only on the link type, so two cases with the same type would clash, except
  // that each case writes into its own TempDir.
  return dir.Write("ppp-" + std::to_string(link_type) + ".pcap", file);
}

TEST(PcapStatsTest, PppLinksAreDecoded) {
  struct Case {
    uint32_t link_type;
    std::string header;
  } cases[] = {
      {9, std::string("\xff\x03\x00\x21", 4)},  // PPP with HDLC framing
      {9, std::string("\x21", 1)},                 // PPP, all fields compressed
      {50, std::string("\xff\x03\x00\x21", 4)},  // PPP in HDLC-like framing
      {50, std::string("\x0f\x00\x08\x00", 4)},  // Cisco HDLC
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link_type);
    // The TempDir lives for one loop pass, so each case's file is written into a new directory.
    wf::testing::TempDir dir("wf-ppp-");
    std::string path = WritePppCapture(dir, c.link_type, c.header);
    ToolRun r = RunTool("--local 10.0.0.1 --packets " + path);
    ASSERT_EQ(r.status, 0);
    nlohmann::json line = nlohmann::json::parse(r.out);
    EXPECT_EQ(line["proto"], "DNS");
    EXPECT_EQ(line["domain"], "shop.example");
    EXPECT_EQ(line["direction"], "uplink");
    EXPECT_EQ(line["src"], "10.0.0.1:40000");
  }
}

TEST(PcapStatsTest, BadInputAndUsage) {
  // Exit status 1 means the input could not be read or is not a capture; 2 means a usage error,
  // such as a missing file or an unparseable --local.
  EXPECT_EQ(RunTool("/nonexistent/file.pcap").status, 1);
  EXPECT_EQ(RunTool(Sample("README.md")).status, 1);
  EXPECT_EQ(RunTool("").status, 2);
  EXPECT_EQ(RunTool("--local nonsense " + Sample("dns.pcap")).status, 2);
}

}  // namespace
