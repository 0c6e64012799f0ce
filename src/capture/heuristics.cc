/*
 * Labels a single packet by protocol from its layers and payload bytes alone. HeuristicDetect
 * dispatches by layer: ICMP first, then TCP payloads to DetectTcp and UDP packets to DetectUdp.
 * DetectTcp tries its rules in a fixed order and returns the first match, so order settles
 * overlaps: a payload starting "OPTIONS " is labelled HTTP before the SIP or RTSP rules see it.
 * The exported Is* predicates are the building blocks of those rules.
 */
#include "capture/heuristics.h"

#include <cstddef>
#include <initializer_list>

#include "capture/host_extract.h"
#include "capture/internal/bytes.h"

namespace wf::capture {

using internal::AsText;
using internal::Be16;
using internal::Be32;

namespace {

bool StartsWithAny(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view p : prefixes) {
    if (text.starts_with(p)) return true;
  }
  return false;
}

bool Contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// Shared shape of the SMTP and FTP tests: a client line that must be
// complete, or server reply lines that all carry the 220 greeting code.
bool IsGreetingText(std::string_view text, std::initializer_list<std::string_view> commands) {
  // Empty text never matches. A client command counts only when the payload ends in a newline,
  // that is, when the line is complete. Otherwise every newline-separated piece must start with
  // "220", though empty pieces are allowed: "220 ready\r\n" matches, while "220 ready\r\n250 ok"
  // does not.
  if (text.empty()) return false;
  if (StartsWithAny(text, commands)) return text.ends_with('\n');
  while (true) {
    const size_t cut = text.find('\n');
    const std::string_view piece = text.substr(0, cut);
    if (!piece.empty() && !piece.starts_with("220")) return false;
    if (cut == std::string_view::npos) return true;
    text.remove_prefix(cut + 1);
  }
}

bool IsHttpRequest(std::string_view text) {
  if (StartsWithAny(text, {"GET ", "POST ", "PUT ", "DELETE ", "HEAD ", "OPTIONS ", "PATCH ",
                           "TRACE ", "CONNECT "})) {
    return true;
  }
  // The fixed 24-byte client connection preface of HTTP/2.
  constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  return text.size() >= 24 && text.starts_with(kHttp2Preface);
}

// Only lowercase digits a–f count as hex here.
bool IsHex(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

std::string_view DetectTcp(std::span<const uint8_t> p) {
  const size_t n = p.size();
  const std::string_view text = AsText(p);
  if (IsHttpRequest(text)) return "HTTP";
  // The record-header test is cheap; the stream scan runs only when it fails.
  if ((n >= 5 && p[0] == 22 && p[1] == 3) || !FindSniInTlsData(p).empty()) return "TLS";
  if (IsRedisRespStrict(p)) return "REDIS";
  if (IsMySqlPacket(p)) return "MYSQL";
  if (IsPostgreSqlPacket(p)) return "POSTGRESQL";
  if (n >= 4 && text.starts_with("SSH-")) return "SSH";
  if (IsSmtpText(text)) return "SMTP";
  if (IsFtpText(text)) return "FTP";
  if (n >= 4 && (p[0] == 0xFF || p[0] == 0xFE) && p[1] == 'S' && p[2] == 'M' && p[3] == 'B') {
    return "SMB";
  }
  if (IsRdp(p)) return "RDP";
  if (Contains(text, "MQTT") || Contains(text, "MQIsdp")) return "MQTT";
  if (Contains(text, "jabber:client") || Contains(text, "<stream")) return "JABBER";
  // A length byte of 19 followed by the 19-character protocol string forms the handshake.
  if (n >= 20 && p[0] == 19 && text.substr(1, 19) == "BitTorrent protocol") return "BITTORRENT";
  if (n >= 14) {
    // DNS over TCP: a 2-byte length prefix that must be non-zero and fit in the remaining bytes,
    // and a non-zero question count at bytes 6–7 (after the ID and flags). With n = 40, a length
    // of 38 passes.
    const size_t len = Be16(&p[0]);
    if (len >= 1 && len <= n - 2 && Be16(&p[6]) != 0) return "DNS";
  }
  if (n >= 16) {
    // The opcode is the little-endian word at offset 12 of the message header.
    const int32_t opcode = static_cast<int32_t>(internal::Le32(&p[12]));
    if (opcode == 2001 || opcode == 2002 || opcode == 2004 || opcode == 2006 || opcode == 2013) {
      return "MONGODB";
    }
  }
  if (n >= 12) {
    const uint32_t size = Be32(&p[0]);
    // A big-endian size of at least 1 that fits after its own 4 bytes, followed by a 16-bit field
    // below 100.
    if (size >= 1 && size <= n - 4 && Be16(&p[4]) < 100) return "KAFKA";
  }
  if (n >= 8) {
    // Explicit lengths are needed because the version bytes contain NULs, which would end a plain
    // string literal.
    constexpr std::string_view kAmqp091("AMQP\x00\x00\x09\x01", 8);
    constexpr std::string_view kAmqp09("AMQP\x00\x00\x00\x09", 8);
    const std::string_view head = text.substr(0, 8);
    if (head == kAmqp091 || head == kAmqp09) return "AMQP";
  }
  if (!text.empty() && StartsWithAny(text, {"SIP/2.0 ", "INVITE ", "REGISTER ", "ACK ", "BYE ",
                                            "CANCEL ", "OPTIONS "})) {
    return "SIP";
  }
  if (IsRtsp(text)) return "RTSP";
  if (IsGitProtocol(p) || Contains(text, "git-upload-pack") || Contains(text, "git-receive-pack")) {
    return "GIT";
  }
  return {};
}

std::string_view DetectUdp(const DecodedPacket& packet) {
  if (packet.has_dns) return "DNS";
  const std::span<const uint8_t> p = packet.payload;
  // A QUIC long header (0x80) of packet type Initial (type bits 0x30 clear).
  if (!p.empty() && (p[0] & 0x80) != 0 && (p[0] & 0x30) == 0) return "QUIC";
  return {};
}

}  // namespace

std::string_view HeuristicDetect(const DecodedPacket& packet) {
  if (packet.has_icmp()) return "ICMP";
  if (packet.is_tcp()) return DetectTcp(packet.payload);
  if (packet.is_udp()) return DetectUdp(packet);
  return {};
}

bool IsRedisRespStrict(std::span<const uint8_t> p) {
  if (p.size() < 3) return false;
  const uint8_t t = p[0];
  // The first byte must be one of the five markers, and a CRLF must appear anywhere in the
  // payload.
  if (t != '$' && t != '*' && t != '+' && t != '-' && t != ':') return false;
  return Contains(AsText(p), "\r\n");
}

bool IsMySqlPacket(std::span<const uint8_t> p) {
  const size_t n = p.size();
  if (n < 5) return false;
  // A 3-byte little-endian length that must fit after the 4-byte header of three length bytes and
  // one sequence byte. A sequence of 0 followed by byte 10 is taken as the greeting.
  const size_t len = size_t{p[0]} + 256 * size_t{p[1]} + 65536 * size_t{p[2]};
  if (len < 1 || len > n - 4) return false;
  if (p[3] == 0 && p[4] == 10) return true;  // Server greeting, protocol 10.
  const std::string_view text = AsText(p);
  return Contains(text, "mysql_native_password") || Contains(text, "caching_sha2_password");
}

bool IsPostgreSqlPacket(std::span<const uint8_t> p) {
  const size_t n = p.size();
  if (n < 8) return false;
  const uint32_t len = Be32(&p[0]);
  // The length counts its own 4 bytes, so it must be at least 8 and fit in what was captured.
  if (len < 8 || len > n) return false;
  switch (Be32(&p[4])) {
    case 80877103:  // SSLRequest.
      return len == 8;
    case 80877102:  // CancelRequest.
      return len == 16;
    case 196608:  // StartupMessage 3.0.
    case 131072:  // StartupMessage 2.0.
    {
      // A startup message needs parameters after its 8 header bytes and must end with a NUL at its
      // declared end.
      if (len == 8 || p[len - 1] != 0) return false;
      const std::string_view params = AsText(p.subspan(8, len - 8));
      using namespace std::string_view_literals;
      return Contains(params, "user\0"sv) || Contains(params, "database\0"sv) ||
             Contains(params, "application_name\0"sv);
    }
    default:
      return false;
  }
}

bool IsSmtpText(std::string_view text) { return IsGreetingText(text, {"EHLO ", "HELO "}); }

bool IsFtpText(std::string_view text) { return IsGreetingText(text, {"USER "}); }

bool IsRtsp(std::string_view text) {
  return !text.empty() &&
         StartsWithAny(
             text, {"RTSP/1.0 ", "DESCRIBE ", "SETUP ", "PLAY ", "PAUSE ", "TEARDOWN ", "ANNOUNCE ",
                    "RECORD ", "REDIRECT ", "OPTIONS ", "GET_PARAMETER ", "SET_PARAMETER "});
}

bool IsGitProtocol(std::span<const uint8_t> p) {
  // Four lowercase hex digits, such as the "0032" that opens a length-prefixed line.
  return p.size() >= 4 && IsHex(p[0]) && IsHex(p[1]) && IsHex(p[2]) && IsHex(p[3]);
}

bool IsRdp(std::span<const uint8_t> p) {
  const size_t n = p.size();
  if (n < 20 || p[0] != 3 || p[1] != 0) return false;  // TPKT version 3.
  if (Be16(&p[2]) != n) return false;
  // The X.224 length indicator counts the bytes after itself; with 4 TPKT bytes before it, that is
  // n - 5.
  if (p[4] != n - 5) return false;  // X.224 length indicator.
  if (p[5] != 0xE0) return false;   // Connection request.
  // The cookie is searched from offset 11, after the 4 TPKT bytes and the 7 bytes of the
  // connection request header.
  const std::string_view cookie = AsText(p.subspan(11));
  return Contains(cookie, "mstshash=") || Contains(cookie, "msts=");
}

}  // namespace wf::capture
