// wrenfold-pcap-stats over the sample captures: the same decoding,
// classification and counting as live capture, checked against what nDPI's
// own reader reports for these files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace {

struct ToolRun {
  int status = -1;
  std::string out;
};

ToolRun RunTool(const std::string& args) {
  ToolRun r;
  std::string cmd = std::string(WF_PCAP_STATS_BIN) + " " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
  int raw = pclose(p);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

std::string Sample(const char* name) { return std::string(WF_CAPTURE_PCAP_DIR) + "/" + name; }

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
  EXPECT_EQ(r.out, "{\"captured\":295}\n");
}

TEST(PcapStatsTest, PacketLinesFollowCaptureOrder) {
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
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i]["n"], i + 1);
  EXPECT_EQ(lines[1].dump(),
            R"({"direction":"uplink","domain":"www.example.com","dst":"192.168.170.20:53",)"
            R"("n":2,"proto":"DNS","src":"192.168.170.8:32795"})");
  EXPECT_EQ(lines[0]["direction"], "downlink");
  // The exact key order of a line.
  EXPECT_TRUE(r.out.starts_with(R"({"n":1,"proto":")")) << r.out;
}

TEST(PcapStatsTest, BadInputAndUsage) {
  EXPECT_EQ(RunTool("/nonexistent/file.pcap").status, 1);
  EXPECT_EQ(RunTool(Sample("README.md")).status, 1);
  EXPECT_EQ(RunTool("").status, 2);
  EXPECT_EQ(RunTool("--local nonsense " + Sample("dns.pcap")).status, 2);
}

}  // namespace
