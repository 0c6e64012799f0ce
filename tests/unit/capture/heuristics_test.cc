/*
 * Checks the payload-pattern rules that label a packet without nDPI, feeding HeuristicDetect
 * hand-built IPv4 packets that carry only a transport, a payload and a DNS flag. Small byte
 * builders make PostgreSQL startup messages and RDP connection requests whose length fields agree
 * with their contents, so single-byte edits can break exactly one check. Table-driven cases cover
 * each protocol with a matching payload and near misses, and a last group pins the order of rules
 * where one payload fits several. The predicate helpers IsRdp, IsSmtpText, IsFtpText, IsRtsp and
 * IsGitProtocol are also tested directly.
 */
#include "capture/heuristics.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/frame_builder.h"

namespace wf::capture {
namespace {

using testing::Bytes;
using testing::Cat;
using testing::ClientHelloRecord;
using testing::ServerNameExtension;
using testing::Text;

DecodedPacket PacketWith(Transport transport, const Bytes& payload, bool has_dns = false) {
  DecodedPacket p;
  p.ip_version = IpVersion::kV4;
  p.transport = transport;
  // Only these fields feed the heuristics under test; every other field keeps its default.
  p.payload = payload;
  p.has_dns = has_dns;
  return p;
}

// Big-endian 32-bit encoding, for example Be32Bytes(9) gives {0, 0, 0, 9}.
Bytes Be32Bytes(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

Bytes PostgresStartup(uint32_t code, const Bytes& params) {
  // The length counts itself and the code (8 bytes) plus the parameters, so empty params give 8,
  // and Bytes(8, 0) gives 16, which the SSL-request case shows is rejected.
  const uint32_t length = static_cast<uint32_t>(8 + params.size());
  return Cat({Be32Bytes(length), Be32Bytes(code), params});
}

Bytes RdpRequest(std::string_view cookie) {
  const Bytes x224_rest = Cat({{0, 0, 0, 0, 0}, Text(cookie), {'\r', '\n'}});
  // Total is 4 TPKT bytes plus the length indicator and code byte plus the rest; for "Cookie:
  // mstshash=user" (21 chars) the rest is 5 + 21 + 2 = 28, total 34, and the length indicator
  // total − 5 = 29.
  const size_t total = 4 + 2 + x224_rest.size();
  // Bytes 2–3 carry the total length high byte first, byte 4 the length indicator and byte 5 the
  // 0xE0 request code that the guard tests edit one at a time.
  return Cat({{3, 0, static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total),
               static_cast<uint8_t>(total - 5), 0xE0},
              x224_rest});
}

struct Case {
  const char* name;
  Transport transport;
  Bytes payload;
  std::string want;
  bool has_dns = false;
};

// Each case builds its packet through PacketWith, so has_dns stays false unless a case sets it.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HeuristicDetect(PacketWith(c.transport, c.payload, c.has_dns)), c.want);
  }
}

constexpr Transport kTcp = Transport::kTcp;
constexpr Transport kUdp = Transport::kUdp;

TEST(HeuristicDetectTest, LayersWithoutPayloadRules) {
  RunCases({
      {"ICMPv4 echo", Transport::kIcmpV4, {}, "ICMP"},
      {"ICMPv6", Transport::kIcmpV6, {}, "ICMP"},
      {"bare TCP acknowledgement", kTcp, {}, ""},
      {"empty UDP", kUdp, {}, ""},
      {"no transport", Transport::kNone, Text("GET / HTTP/1.1"), ""},
      {"UDP with a DNS layer on any port", kUdp, Text("anything"), "DNS", true},
  });
}

TEST(HeuristicDetectTest, HttpAndTls) {
  // The preface is 24 bytes; the case that cuts it to 23 shows the whole preface must be present.
  const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  const Bytes hello = ClientHelloRecord(ServerNameExtension({{0, "a.example"}}));
  RunCases({
      {"GET", kTcp, Text("GET / HTTP/1.1\r\n"), "HTTP"},
      {"GETX", kTcp, Text("GETX / HTTP/1.1\r\n"), ""},
      {"method alone without space", kTcp, Text("POST"), ""},
      {"CONNECT", kTcp, Text("CONNECT a:443 HTTP/1.1\r\n"), "HTTP"},
      {"lower-case method", kTcp, Text("get / HTTP/1.1\r\n"), ""},
      {"HTTP/2 preface", kTcp, Text(preface), "HTTP"},
      {"HTTP/2 preface cut to 23 bytes", kTcp, Text(preface.substr(0, 23)), ""},
      {"TLS record header only", kTcp, {22, 3, 1, 0, 0}, "TLS"},
      {"TLS header of four bytes", kTcp, {22, 3, 1, 0}, ""},
      {"ClientHello after other bytes", kTcp, Cat({Text("zz"), hello}), "TLS"},
      {"TLS on UDP is not checked", kUdp, {22, 3, 1, 0, 0}, ""},
      // Rule order: HTTP comes first even for SIP and RTSP OPTIONS requests.
      {"SIP OPTIONS", kTcp, Text("OPTIONS sip:a@b SIP/2.0\r\n"), "HTTP"},
      {"RTSP OPTIONS", kTcp, Text("OPTIONS rtsp://a/ RTSP/1.0\r\n"), "HTTP"},
  });
}

TEST(HeuristicDetectTest, DatabaseProtocols) {
  // Length 0x4a covers the protocol byte, the version text and the rest.
  const Bytes mysql_greeting = Cat({{0x4a, 0, 0, 0, 10}, Text("8.0.36"), Bytes(0x4a - 1 - 6, 0)});
  RunCases({
      {"redis +OK", kTcp, Text("+OK\r\n"), "REDIS"},
      {"redis +OK without line end", kTcp, Text("+OK"), ""},
      {"redis array", kTcp, Text("*1\r\n$4\r\nPING\r\n"), "REDIS"},
      {"redis two bytes", kTcp, Text("+\r"), ""},
      {"mysql greeting", kTcp, mysql_greeting, "MYSQL"},
      {"mysql length beyond payload", kTcp, {0x10, 0, 0, 0, 10, 1, 2, 3}, ""},
      {"mysql zero length", kTcp, {0, 0, 0, 0, 10, 1}, ""},
      {"mysql auth plugin name", kTcp,
       Cat({{0x20, 0, 0, 1, 0x8d}, Text("xxcaching_sha2_password"), Bytes(8, 0)}), "MYSQL"},
      {"postgres SSL request", kTcp, PostgresStartup(80877103, {}), "POSTGRESQL"},
      {"postgres SSL request code with length 16", kTcp, PostgresStartup(80877103, Bytes(8, 0)),
       ""},
      {"postgres cancel", kTcp, PostgresStartup(80877102, Bytes(8, 7)), "POSTGRESQL"},
      {"postgres startup", kTcp,
       PostgresStartup(196608, Cat({Text("user"), {0}, Text("bob"), {0, 0}})), "POSTGRESQL"},
      {"postgres 2.0 startup with database", kTcp,
       PostgresStartup(131072, Cat({Text("database"), {0}, Text("db"), {0, 0}})), "POSTGRESQL"},
      {"postgres startup without a known key", kTcp,
       PostgresStartup(196608, Cat({Text("usr"), {0}, Text("bob"), {0, 0}})), ""},
      {"postgres startup not ending with zero", kTcp,
       PostgresStartup(196608, Cat({Text("user"), {0}, Text("bob"), {0, 1}})), ""},
      {"postgres length beyond payload", kTcp, Cat({Be32Bytes(9), Be32Bytes(80877103)}), ""},
  });
}

TEST(HeuristicDetectTest, TextProtocols) {
  RunCases({
      {"SSH", kTcp, Text("SSH-2.0-OpenSSH_9.2\r\n"), "SSH"},
      {"SMTP greeting", kTcp, Text("220 ready\r\n"), "SMTP"},
      {"SMTP multi-line greeting", kTcp, Text("220-a\r\n220 b\r\n"), "SMTP"},
      {"SMTP greeting then other reply", kTcp, Text("220 a\r\n250 b\r\n"), ""},
      {"EHLO line", kTcp, Text("EHLO client.example\r\n"), "SMTP"},
      {"EHLO line without final newline", kTcp, Text("EHLO client.example\r"), ""},
      {"USER line", kTcp, Text("USER anonymous\r\n"), "FTP"},
      {"USER line without final newline", kTcp, Text("USER anonymous"), ""},
      {"SIP status", kTcp, Text("SIP/2.0 200 OK\r\n"), "SIP"},
      {"SIP INVITE", kTcp, Text("INVITE sip:a@b SIP/2.0\r\n"), "SIP"},
      {"RTSP DESCRIBE", kTcp, Text("DESCRIBE rtsp://cam/stream RTSP/1.0\r\n"), "RTSP"},
      {"RTSP status", kTcp, Text("RTSP/1.0 200 OK\r\n"), "RTSP"},
      {"git pkt-line", kTcp, Text("003cwant 0123 multi_ack"), "GIT"},
      {"git pkt-line upper-case hex", kTcp, Text("003Cwant 0123 multi_ack"), ""},
      {"git service name", kTcp, Text("XXXX /x.git git-upload-pack"), "GIT"},
      {"MQTT connect", kTcp, Cat({{0x10, 0x10, 0, 4}, Text("MQTT"), {4, 2, 0, 60}}), "MQTT"},
      {"MQTT 3.1", kTcp, Cat({{0x10, 0x10, 0, 6}, Text("MQIsdp")}), "MQTT"},
      {"XMPP stream", kTcp, Text("<?xml version='1.0'?><stream:stream to='a'>"), "JABBER"},
  });
}

TEST(HeuristicDetectTest, BinaryProtocols) {
  // The leading 19 is the length of "BitTorrent protocol"; the short variant drops its last
  // character.
  Bytes bittorrent = Cat({{19}, Text("BitTorrent protocol"), Bytes(8, 0)});
  Bytes bittorrent_short = Cat({{19}, Text("BitTorrent protoco")});
  // A 2-byte length of 12 followed by a 12-byte DNS header; bytes 6–7 are the question count, 1
  // here.
  Bytes dns_tcp = {0, 12, 0xAB, 0xCD, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  Bytes dns_tcp_no_question = dns_tcp;
  // Setting the low byte of the question count to zero leaves a header with no questions.
  dns_tcp_no_question[7] = 0;
  // A 16-byte header of filler whose opcode sits in bytes 12–15.
  Bytes mongo(16, 0xEE);
  mongo[12] = 0xD4;  // 2004 = OP_QUERY, little-endian.
  mongo[13] = 0x07;
  mongo[14] = 0;
  mongo[15] = 0;
  Bytes mongo_msg = mongo;
  mongo_msg[12] = 0xDD;  // 2013 = OP_MSG
  // Length 8, then a 2-byte API key of 3 and a 2-byte version of 9, then four filler bytes.
  Bytes kafka = {0, 0, 0, 8, 0, 3, 0, 9, 0xEE, 0xEE, 0xEE, 0xEE};
  Bytes kafka_api_key_100 = kafka;
  // Only the API key's low byte changes, making it 100, which the case expects to be rejected.
  kafka_api_key_100[5] = 100;
  RunCases({
      {"SMB1", kTcp, {0xFF, 'S', 'M', 'B', 0x72}, "SMB"},
      {"SMB2", kTcp, {0xFE, 'S', 'M', 'B', 0x40}, "SMB"},
      {"RDP request", kTcp, RdpRequest("Cookie: mstshash=user"), "RDP"},
      {"RDP request without cookie", kTcp, RdpRequest("Cookie: other=user"), ""},
      {"BitTorrent", kTcp, bittorrent, "BITTORRENT"},
      {"BitTorrent cut short", kTcp, bittorrent_short, ""},
      {"DNS over TCP", kTcp, dns_tcp, "DNS"},
      {"DNS over TCP without questions", kTcp, dns_tcp_no_question, ""},
      {"MongoDB OP_QUERY", kTcp, mongo, "MONGODB"},
      {"MongoDB OP_MSG", kTcp, mongo_msg, "MONGODB"},
      {"Kafka", kTcp, kafka, "KAFKA"},
      {"Kafka API key 100", kTcp, kafka_api_key_100, ""},
      {"AMQP 0-9-1", kTcp, Cat({Text("AMQP"), {0, 0, 9, 1}}), "AMQP"},
      {"AMQP 0-9", kTcp, Cat({Text("AMQP"), {0, 0, 0, 9}}), "AMQP"},
      {"AMQP 1.0", kTcp, Cat({Text("AMQP"), {0, 1, 0, 0}}), ""},
  });
}

TEST(HeuristicDetectTest, QuicHeaderBits) {
  RunCases({
      {"long header Initial", kUdp, {0xC3, 0, 0, 0, 1}, "QUIC"},
      {"long header 0x80", kUdp, {0x80}, "QUIC"},
      {"long header type bits 10", kUdp, {0xE3, 0, 0, 0, 1}, ""},
      {"long header type bits 01", kUdp, {0xD3, 0, 0, 0, 1}, ""},
      {"short header", kUdp, {0x43, 1, 2, 3}, ""},
      {"QUIC bits on TCP", kTcp, {0xC3}, ""},
  });
}

TEST(HeuristicPredicatesTest, RdpGuards) {
  const Bytes good = RdpRequest("Cookie: msts=1");
  ASSERT_TRUE(IsRdp(good));
  Bytes wrong_tpkt_length = good;
  // Byte 3 is the low byte of the TPKT length, so it no longer matches the payload size.
  wrong_tpkt_length[3] += 1;
  Bytes wrong_li = good;
  // Byte 4 is the length indicator, which must equal total − 5.
  wrong_li[4] += 1;
  Bytes not_cr = good;
  not_cr[5] = 0xD0;
  // Even when truncated to 19 bytes, the frame still fails the check.
  Bytes short_frame = RdpRequest("msts=");
  short_frame.resize(19);
  // A cookie that starts before offset 11 does not count.
  Bytes early_cookie = {3, 0, 0, 20, 15, 0xE0, 'm', 's', 't', 's', '=', 0, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* name;
    Bytes payload;
  };
  for (const Case& c : {Case{"TPKT length", wrong_tpkt_length}, Case{"length indicator", wrong_li},
                        Case{"not a connection request", not_cr}, Case{"19 bytes", short_frame},
                        Case{"cookie before offset 11", early_cookie}}) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(IsRdp(c.payload));
  }
}

TEST(HeuristicPredicatesTest, SmtpAndFtpTextShapes) {
  EXPECT_FALSE(IsSmtpText(""));
  EXPECT_TRUE(IsSmtpText("HELO x\n"));
  EXPECT_TRUE(IsSmtpText("220 a\n\n220 b"));  // Empty pieces are ignored.
  // A 221 reply is not accepted as SMTP text, and neither is an FTP USER line.
  EXPECT_FALSE(IsSmtpText("221 bye\r\n"));
  EXPECT_FALSE(IsSmtpText("USER bob\r\n"));
  EXPECT_TRUE(IsFtpText("USER bob\n"));
  EXPECT_TRUE(IsFtpText("220 FTP ready\r\n"));
  EXPECT_FALSE(IsFtpText("EHLO x\n"));
  EXPECT_FALSE(IsRtsp(""));
  EXPECT_TRUE(IsRtsp("SET_PARAMETER rtsp://a RTSP/1.0\r\n"));
  EXPECT_FALSE(IsRtsp("PLAY"));
  // Three characters are too short, a full "0000" line is accepted, and a non-hex 'g' is rejected.
  EXPECT_FALSE(IsGitProtocol(Text("00a")));
  EXPECT_TRUE(IsGitProtocol(Text("0000")));
  EXPECT_FALSE(IsGitProtocol(Text("00g0")));
}

TEST(HeuristicDetectTest, RuleOrderDecidesOverlaps) {
  // Each payload here would fit two rules; the expected label is the one from the rule checked
  // first.
  RunCases({
      // "+OK" is also plain text; REDIS (rule 4) wins before SMTP and the rest.
      {"redis before smtp", kTcp, Text("-ERR\r\n"), "REDIS"},
      // A server 220 greeting is taken by the SMTP rule before FTP's.
      {"FTP greeting is labelled SMTP", kTcp, Text("220 FTP server ready\r\n"), "SMTP"},
      // SSH identification wins over the git pkt-line test.
      {"SSH before GIT", kTcp, Text("SSH-2.0-x"), "SSH"},
      // A TLS record header wins over anything later.
      {"TLS before MySQL", kTcp, {22, 3, 0, 0, 10, 0, 0}, "TLS"},
      // MQTT text inside an HTTP request is still HTTP.
      {"HTTP before MQTT", kTcp, Text("POST /MQTT HTTP/1.1\r\n"), "HTTP"},
  });
}

}  // namespace
}  // namespace wf::capture
