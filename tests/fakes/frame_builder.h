// Builders for hand-made frames, IP packets, DNS messages and TLS records
// used by the capture, capture base and nDPI tests. Lengths and counts are
// filled in from the contents so tests only state what matters to them.
// Checksums are left zero: neither the decoder nor nDPI verifies them.
//
// Two levels: the layer builders (Ethernet(Ipv4(..., Tcp(...)))) for tests
// about the layers themselves, and BuildFrame(PacketFields) for tests that
// only need "a packet of this flow carrying this payload".
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/decoder.h"

namespace wf::capture::testing {

using Bytes = std::vector<uint8_t>;
using V4 = std::array<uint8_t, 4>;
using V6 = std::array<uint8_t, 16>;

Bytes Cat(std::initializer_list<Bytes> parts);
Bytes Text(std::string_view text);
std::string AsString(const Bytes& bytes);
// inet_pton; abort the test binary on bad text.
V4 Ip4(const char* text);
V6 Ip6(const char* text);

// Transport headers (checksums left zero).
struct TcpHeader {
  uint16_t sport = 40000;
  uint16_t dport = 80;
  uint32_t seq = 0x01020304;
  uint32_t ack = 0x05060708;
  uint8_t flags = 0x18;  // PSH|ACK
  int option_words = 0;  // NOP options, 4 bytes a word
};
Bytes Tcp(const TcpHeader& header, const Bytes& payload);
Bytes Tcp(uint16_t sport, uint16_t dport, const Bytes& payload, uint8_t flags = 0x18,
          int option_words = 0);
Bytes Udp(uint16_t sport, uint16_t dport, const Bytes& payload);
// An echo request (ICMPv6 when `v6`) carrying `payload`.
Bytes IcmpEcho(bool v6, const Bytes& payload = {});
Bytes IcmpV4Echo();  // with a 4-byte payload
Bytes IcmpV6Echo();

// IP headers with lengths filled in. `fragment` is the IPv4 flags+offset word.
Bytes Ipv4(uint8_t protocol, V4 src, V4 dst, const Bytes& body, uint16_t fragment = 0,
           int option_words = 0);
Bytes Ipv6(uint8_t next, const V6& src, const V6& dst, const Bytes& body);
// An options-style extension header (hop-by-hop, routing, destination
// options) of (units + 1) * 8 bytes.
Bytes Ipv6OptionsHeader(uint8_t next, uint8_t units);
Bytes Ipv6FragmentHeader(uint8_t next, uint16_t offset_units, bool more);
Bytes Ipv6AuthHeader(uint8_t next);  // 24 bytes (payload length field 4).

// Link layers.
Bytes Ethernet(uint16_t ethertype, const Bytes& payload, std::initializer_list<uint16_t> tags = {});
Bytes Sll(uint16_t protocol, const Bytes& payload);
Bytes Sll2(uint16_t protocol, const Bytes& payload);
Bytes NullLoopback(uint32_t family, bool big_endian, const Bytes& payload);

// DNS: a query with the given questions (type A, class IN) and any raw
// bytes appended after them; `question_count` overrides the header's count.
Bytes EncodeName(std::string_view dotted);
Bytes DnsQuery(std::initializer_list<Bytes> question_names, const Bytes& trailer = {},
               int question_count = -1, uint16_t id = 0xABCD);
// A query for `name` alone, as a payload for PacketFields.
std::string DnsQuery(std::string_view name, uint16_t id = 0x1234);

// TLS: a handshake record holding a ClientHello with the given extensions.
Bytes TlsExtension(uint16_t type, const Bytes& data);
Bytes ServerNameExtension(std::initializer_list<std::pair<uint8_t, std::string>> entries);
Bytes ClientHelloRecord(const Bytes& extensions, uint8_t session_id_length = 32);
Bytes TlsRecord(uint8_t content_type, const Bytes& body);
// A ClientHello record naming `host`, as a payload for PacketFields.
std::string ClientHello(std::string_view host);

// One packet of a flow, as an Ethernet frame carrying IPv4 or IPv6 (by the
// form of the addresses) and TCP, UDP or ICMP.
inline constexpr uint8_t kTcp = 6;
inline constexpr uint8_t kUdp = 17;
inline constexpr uint8_t kIcmp = 1;

struct PacketFields {
  std::string src = "10.0.0.1";
  std::string dst = "10.0.0.2";
  uint8_t protocol = kTcp;
  uint16_t src_port = 40000;
  uint16_t dst_port = 80;
  uint8_t tcp_flags = 0x18;  // PSH|ACK
  uint32_t seq = 1;
  uint32_t ack = 1;
  std::string payload;
};
Bytes BuildFrame(const PacketFields& fields);
Bytes BuildArpFrame();  // an ARP request (no IP layer)

// Decodes `frame` (which must outlive the result) with a timestamp.
inline DecodedPacket Decode(const Bytes& frame, int64_t ts_us = 1'700'000'000'000'000) {
  DecodedPacket p;
  DecodeFrame(kLinkTypeEthernet, frame, &p);
  p.has_timestamp = true;
  p.timestamp_us = ts_us;
  return p;
}

}  // namespace wf::capture::testing
