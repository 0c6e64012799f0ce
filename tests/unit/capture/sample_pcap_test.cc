// Decodes every frame of the sample captures (real traffic, read with
// libpcap) and checks the layers against a per-frame summary made by an
// independent dissector, plus a few facts the classifier relies on.

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "capture/decoder.h"
#include "capture/heuristics.h"
#include "capture/host_extract.h"

namespace wf::capture {
namespace {

// One record of a capture file: the file's link type from pcap_datalink, the captured bytes and
// the capture time in microseconds.
struct Frame {
  int link_type;
  std::vector<uint8_t> bytes;
  int64_t timestamp_us;
};

// All frames of one capture file; fails the test when it cannot be read.
std::vector<Frame> ReadCapture(const std::string& name) {
  const std::string path = std::string(WF_CAPTURE_PCAP_DIR) + "/" + name;
  char error[PCAP_ERRBUF_SIZE] = {};
  pcap_t* handle = pcap_open_offline(path.c_str(), error);
  // EXPECT rather than ASSERT because ASSERT cannot return a value; on failure the test is marked
  // failed and the empty list makes the caller's size check fail too.
  EXPECT_NE(handle, nullptr) << path << ": " << error;
  std::vector<Frame> frames;
  if (handle == nullptr) return frames;
  const int link_type = pcap_datalink(handle);
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  // pcap_next_ex returns 1 per record, so both end of file and a read error end the loop with the
  // frames read so far.
  while (pcap_next_ex(handle, &header, &data) == 1) {
    // Only caplen bytes are kept, so a frame cut by the snapshot length is decoded as cut; tv_sec
    // is widened before the multiply, e.g. 2 s and 500 us give 2000500.
    frames.push_back({link_type, std::vector<uint8_t>(data, data + header->caplen),
                      int64_t{header->ts.tv_sec} * 1000000 + header->ts.tv_usec});
  }
  pcap_close(handle);
  return frames;
}

// The timestamp is set after decoding and whatever the decode result, so every packet here carries
// its capture time.
DecodedPacket DecodeWithTime(const Frame& frame) {
  DecodedPacket p;
  DecodeFrame(frame.link_type, frame.bytes, &p);
  p.has_timestamp = true;
  p.timestamp_us = frame.timestamp_us;
  return p;
}

// Same shape as the lines of the reference summary:
// file frame ipver src dst transport sport dport payload-length dns.
std::string Summary(const std::string& file, size_t number, const DecodedPacket& p) {
  std::ostringstream out;
  // Frame numbers are 1-based, as the caller passes i + 1.
  out << file << ' ' << number << ' ';
  // A packet without IP fills the ipver, src and dst columns with dashes.
  if (!p.has_ip()) {
    out << "- - -";
  } else {
    out << (p.has_ipv4() ? "v4 " : "v6 ") << AddressText(p.src_ip) << ' ' << AddressText(p.dst_ip);
  }
  const char* transport = "-";
  switch (p.transport) {
    case Transport::kTcp:
      transport = "tcp";
      break;
    case Transport::kUdp:
      transport = "udp";
      break;
    case Transport::kIcmpV4:
      transport = "icmp";
      break;
    case Transport::kIcmpV6:
      transport = "icmp6";
      break;
    case Transport::kNone:
      break;
  }
  // Ports and payload size are printed for every packet, with no transport as well.
  out << ' ' << transport << ' ' << p.src_port << ' ' << p.dst_port << ' ' << p.payload.size()
      << ' ';
  if (p.has_dns) {
    // The DNS column reads question count, colon, first name, e.g. "1:shop.example".
    out << p.dns_question_count << ':' << p.dns_first_name_view();
  } else {
    out << '-';
  }
  return out.str();
}

TEST(SamplePcapTest, LayersMatchReferenceSummary) {
  std::ifstream reference(std::string(WF_FIXTURE_DIR) + "/sample_pcap_layers.txt");
  ASSERT_TRUE(reference) << "missing reference summary";
  std::map<std::string, std::vector<std::string>> want;  // file -> lines in frame order
  for (std::string line; std::getline(reference, line);) {
    if (line.empty() || line.starts_with('#')) continue;
    // The key is the text before the first space, the capture file name; lines are kept in file
    // order, so index i is frame i + 1.
    want[line.substr(0, line.find(' '))].push_back(line);
  }
  // Stops an empty or all-comment fixture from passing without checking anything.
  ASSERT_FALSE(want.empty());
  for (const auto& [file, lines] : want) {
    SCOPED_TRACE(file);
    const std::vector<Frame> frames = ReadCapture(file);
    // ASSERT ends this file's checks on a count mismatch, since matching by index would then be
    // meaningless.
    ASSERT_EQ(frames.size(), lines.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(Summary(file, i + 1, DecodeWithTime(frames[i])), lines[i]);
      const DecodedPacket p = DecodeWithTime(frames[i]);
      if (p.has_ipv4()) {
        // The IP packet runs to the header's total length (no link padding).
        EXPECT_EQ(p.ip_packet.size(), size_t{p.ip_packet[2]} << 8 | p.ip_packet[3]);
      }
    }
  }
}

// Labels and hosts found in one capture: per heuristic label the number of
// packets, plus every host each extractor finds.
struct CaptureFacts {
  // One count per packet that HeuristicDetect labels; unlabelled packets are not counted.
  std::map<std::string, int> labels;
  // Sets, so a host seen in many packets is listed once; values are compared case-sensitively.
  std::set<std::string> sni, http_hosts, connect_hosts, dns_names;
  int dns_packets = 0;
  int packets = 0;

  // Uses find so that asking for an unseen label returns 0 without adding it.
  int Count(const std::string& label) const {
    const auto it = labels.find(label);
    return it == labels.end() ? 0 : it->second;
  }
};

CaptureFacts Examine(const std::string& file) {
  CaptureFacts facts;
  for (const Frame& frame : ReadCapture(file)) {
    const DecodedPacket p = DecodeWithTime(frame);
    ++facts.packets;
    // Milliseconds are the microseconds cut down by integer division, e.g. 2000500 gives 2000.
    EXPECT_EQ(p.timestamp_ms(), frame.timestamp_us / 1000);
    const std::string_view label = HeuristicDetect(p);
    if (!label.empty()) ++facts.labels[std::string(label)];
    if (p.has_dns) {
      ++facts.dns_packets;
      // Only the first question name of each DNS packet is kept.
      facts.dns_names.insert(std::string(p.dns_first_name_view()));
    }
    // SNI, Host and CONNECT parsing happen only for TCP packets with payload.
    if (!p.is_tcp() || p.payload.empty()) continue;
    const std::string_view sni = FindSniInTlsData(p.payload);
    if (!sni.empty()) facts.sni.insert(std::string(sni));
    // Host and CONNECT targets are read only from packets labelled HTTP.
    if (label == "HTTP") {
      const std::string_view host = ParseHttpHostHeader(p.payload_text());
      if (!host.empty()) facts.http_hosts.insert(std::string(host));
      if (p.payload_text().starts_with("CONNECT ")) {
        facts.connect_hosts.insert(std::string(ParseConnectHost(p.payload_text())));
      }
    }
  }
  return facts;
}

TEST(SamplePcapTest, KnownFacts) {
  {
    SCOPED_TRACE("real_dns.pcap");
    const CaptureFacts f = Examine("real_dns.pcap");
    // Every packet of this capture must decode as DNS and be labelled DNS.
    EXPECT_EQ(f.dns_packets, f.packets);
    EXPECT_EQ(f.Count("DNS"), f.packets);
    EXPECT_EQ(f.dns_names, (std::set<std::string>{"shop.example", "a.example", "api.shop.example",
                                                  "nothere.invalid"}));
  }
  {
    SCOPED_TRACE("dns.pcap: plain and VLAN + PPPoE frames");
    const CaptureFacts f = Examine("dns.pcap");
    // The count includes the frames carried inside VLAN tags and PPPoE.
    EXPECT_EQ(f.dns_packets, 5);
  }
  {
    SCOPED_TRACE("real_tls_sni.pcap");
    const CaptureFacts f = Examine("real_tls_sni.pcap");
    EXPECT_EQ(f.sni, std::set<std::string>{"a.example"});
    EXPECT_GT(f.Count("TLS"), 0);
  }
  {
    SCOPED_TRACE("443-curl.pcap");
    EXPECT_EQ(Examine("443-curl.pcap").sni, std::set<std::string>{"www.ntop.org"});
  }
  {
    SCOPED_TRACE("real_http.pcap");
    const CaptureFacts f = Examine("real_http.pcap");
    // The Host values keep their case and port as sent.
    EXPECT_EQ(f.http_hosts,
              (std::set<std::string>{"shop.example", "Shop.Example", "shop.example:80"}));
    EXPECT_GT(f.Count("HTTP"), 0);
  }
  {
    SCOPED_TRACE("http.pcapng");
    const CaptureFacts f = Examine("http.pcapng");
    // Exactly one packet is labelled HTTP and exactly one Host value is found.
    EXPECT_EQ(f.Count("HTTP"), 1);
    EXPECT_EQ(f.http_hosts.size(), 1u);
  }
  {
    SCOPED_TRACE("http_connect.pcap");
    const CaptureFacts f = Examine("http_connect.pcap");
    // The CONNECT target keeps its port; the tunnelled traffic that follows must be labelled TLS.
    EXPECT_EQ(f.connect_hosts, std::set<std::string>{"apache.org:443"});
    EXPECT_GT(f.Count("TLS"), 0);
  }
  {
    SCOPED_TRACE("ssh.pcap");
    // This and the next two checks ask only that the label occurs at least once.
    EXPECT_GT(Examine("ssh.pcap").Count("SSH"), 0);
  }
  {
    SCOPED_TRACE("quic-29.pcap");
    EXPECT_GT(Examine("quic-29.pcap").Count("QUIC"), 0);
  }
  {
    SCOPED_TRACE("mysql.pcapng");
    EXPECT_GT(Examine("mysql.pcapng").Count("MYSQL"), 0);
  }
}

}  // namespace
}  // namespace wf::capture
