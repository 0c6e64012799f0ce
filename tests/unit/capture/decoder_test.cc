/*
 * Tests for the capture decoder. DecodeFrame turns a captured frame of a given link type into a
 * DecodedPacket whose spans point into that frame, exposing the IP layer, TCP/UDP/ICMP details and
 * the first DNS question name; AddressText and FormatAddress render addresses as text. Frames are
 * assembled with the frame_builder fakes and decoded through the local Decode helpers, which also
 * run ExpectConsistent, so every test checks span bounds and layering. Table-driven cases cover
 * link framings, header guards, IPv6 extension walks, DNS parsing, truncation at every length,
 * single-field corruption, seeded random corruption, and address text checked against fixed
 * strings and inet_ntop.
 */
#include "capture/decoder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <ostream>
#include <random>
#include <string>

#include "fakes/frame_builder.h"

namespace wf::capture {
namespace {

using testing::Bytes;
using testing::Cat;
using testing::DnsQuery;
using testing::EncodeName;
using testing::Ip6;
using testing::Text;
using testing::V4;
using testing::V6;

// Addresses shared by every built frame. The tests compare decoded text against them, so changing
// one means updating the expected strings.
const V4 kSrc4 = {10, 0, 0, 1};
const V4 kDst4 = {192, 0, 2, 7};
const V6 kSrc6 = Ip6("2001:db8::1");
// Written uncompressed on purpose: it has two tied runs of two zero words, and the expected text
// "2001:db8::1:0:0:1" shows the first run is the one compressed.
const V6 kDst6 = Ip6("2001:db8:0:0:1:0:0:1");

// Copies the payload text into a std::string, so EXPECT_EQ against a literal prints readable text
// on failure.
std::string PayloadOf(const DecodedPacket& p) { return std::string(p.payload_text()); }

// Every span of the packet lies inside `frame`, and layers only appear on
// top of the layers they need.
void ExpectConsistent(const DecodedPacket& p, std::span<const uint8_t> frame) {
  // An empty span passes whatever its data pointer is, so an absent layer is never flagged as out
  // of bounds.
  auto inside = [&](std::span<const uint8_t> s) {
    return s.empty() ||
           (s.data() >= frame.data() && s.data() + s.size() <= frame.data() + frame.size());
  };
  EXPECT_TRUE(inside(p.ip_packet));
  EXPECT_TRUE(inside(p.payload));
  // Without an IP layer nothing above it may be set, and the IP span must be empty too.
  if (!p.has_ip()) {
    EXPECT_EQ(p.transport, Transport::kNone);
    EXPECT_TRUE(p.ip_packet.empty());
  }
  // A transport layer requires IP and a first (or unfragmented) piece, since later fragments carry
  // no transport header.
  if (p.transport != Transport::kNone) {
    EXPECT_TRUE(p.has_ip());
    EXPECT_FALSE(p.is_later_fragment);
  }
  // Only TCP and UDP expose a payload, and it must sit wholly inside the IP packet span, not
  // merely inside the frame.
  if (!p.payload.empty()) {
    EXPECT_TRUE(p.is_tcp() || p.is_udp());
    EXPECT_GE(p.payload.data(), p.ip_packet.data());
    EXPECT_LE(p.payload.data() + p.payload.size(), p.ip_packet.data() + p.ip_packet.size());
  }
  if (p.has_dns) {
    EXPECT_TRUE(p.is_udp());
  }
  // dns_first_name must be NUL-terminated at its length even when no name was decoded; length 0
  // then reads as an empty string.
  EXPECT_LE(p.dns_first_name_length, kMaxDnsNameLength);
  EXPECT_EQ(p.dns_first_name[p.dns_first_name_length], '\0');
}

// The frame must outlive the returned packet, because the packet's spans point into it.
DecodedPacket Decode(int link_type, const Bytes& frame) {
  DecodedPacket p;
  DecodeFrame(link_type, frame, &p);
  ExpectConsistent(p, frame);
  return p;
}

// A frame built inline: the packet's spans point into it, so it is kept for
// the rest of the test binary's life.
DecodedPacket Decode(int link_type, Bytes&& frame) {
  // std::deque keeps references to existing elements valid across emplace_back, so earlier
  // packets' spans never dangle; the frames are never freed.
  static std::deque<Bytes> kept;
  // Rvalue frames such as Decode(kLinkTypeRaw, testing::Ipv4(...)) bind to this overload instead
  // of the const-reference one.
  return Decode(link_type, kept.emplace_back(std::move(frame)));
}

TEST(DecodeFrameTest, LinkTypesCarryingTcpOverIpv4) {
  // One IPv4/TCP packet is wrapped in each framing below; every case must decode to the same
  // fields, so only the link-layer handling differs.
  const Bytes ip = testing::Ipv4(6, kSrc4, kDst4, testing::Tcp(51000, 443, Text("hello")));
  struct Case {
    const char* name;
    int link_type;
    Bytes frame;
  };
  // Tag lists passed to Ethernet stack VLAN tags before the ethertype. PPP protocol byte 0x21
  // carries IPv4 here and 0x57 carries IPv6 in the next test, and both a single-byte compressed
  // protocol and HDLC address/control bytes are accepted.
  const Case cases[] = {
      {"ethernet", kLinkTypeEthernet, testing::Ethernet(0x0800, ip)},
      {"802.1Q", kLinkTypeEthernet, testing::Ethernet(0x0800, ip, {0x8100})},
      {"802.1ad + 802.1Q", kLinkTypeEthernet, testing::Ethernet(0x0800, ip, {0x88A8, 0x8100})},
      {"old QinQ tag", kLinkTypeEthernet, testing::Ethernet(0x0800, ip, {0x9100, 0x8100})},
      {"PPPoE session", kLinkTypeEthernet,
       testing::Ethernet(0x8864, Cat({{0x11, 0, 0, 1, 0, 0}, {0, 0x21}, ip}))},
      {"linux cooked v1", kLinkTypeLinuxSll, testing::Sll(0x0800, ip)},
      {"linux cooked v2", kLinkTypeLinuxSll2, testing::Sll2(0x0800, ip)},
      {"raw", kLinkTypeRaw, ip},
      {"raw (file link type)", kLinkTypeRawFile, ip},
      {"raw IPv4", kLinkTypeIpv4, ip},
      {"null, little-endian family", kLinkTypeNull, testing::NullLoopback(2, false, ip)},
      {"null, big-endian family", kLinkTypeNull, testing::NullLoopback(2, true, ip)},
      {"loop", kLinkTypeLoop, testing::NullLoopback(2, true, ip)},
      {"PPP with HDLC framing", kLinkTypePpp, Cat({{0xFF, 0x03, 0x00, 0x21}, ip})},
      {"PPP without address and control", kLinkTypePpp, Cat({{0x00, 0x21}, ip})},
      {"PPP, compressed protocol field", kLinkTypePpp, Cat({{0x21}, ip})},
      {"PPP in HDLC framing", kLinkTypePppHdlc, Cat({{0xFF, 0x03, 0x00, 0x21}, ip})},
      {"Cisco HDLC", kLinkTypePppHdlc, Cat({{0x0F, 0x00, 0x08, 0x00}, ip})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // IsSupportedLinkType must agree with DecodeFrame for every framing it can decode.
    EXPECT_TRUE(IsSupportedLinkType(c.link_type));
    const DecodedPacket p = Decode(c.link_type, c.frame);
    ASSERT_TRUE(p.has_ipv4());
    EXPECT_EQ(p.ip_protocol, 6);
    EXPECT_EQ(p.ip_header_protocol, 6);
    EXPECT_EQ(AddressText(p.src_ip), "10.0.0.1");
    EXPECT_EQ(AddressText(p.dst_ip), "192.0.2.7");
    EXPECT_EQ(p.ip_packet.size(), ip.size());
    // The first byte 0x45 (version 4, five-word header) shows ip_packet starts at the IPv4 header,
    // past any link header.
    EXPECT_EQ(p.ip_packet.data()[0], 0x45);
    ASSERT_TRUE(p.is_tcp());
    EXPECT_EQ(p.src_port, 51000);
    EXPECT_EQ(p.dst_port, 443);
    // The builder's default TCP flags must decode as PSH|ACK, which checks that the flags byte is
    // read at the right offset.
    EXPECT_EQ(p.tcp_flags, kTcpPsh | kTcpAck);
    EXPECT_EQ(PayloadOf(p), "hello");
    // DecodeFrame never fills in a timestamp, so the flag stays false.
    EXPECT_FALSE(p.has_timestamp);
  }
}

TEST(DecodeFrameTest, LinkTypesCarryingIpv6) {
  // Same check over IPv6/UDP. The null-loopback cases accept the family values 10, 24, 28 and 30
  // in either byte order, as the case names list.
  const Bytes ip = testing::Ipv6(17, kSrc6, kDst6, testing::Udp(5000, 6000, Text("v6")));
  struct Case {
    const char* name;
    int link_type;
    Bytes frame;
  };
  const Case cases[] = {
      {"ethernet", kLinkTypeEthernet, testing::Ethernet(0x86DD, ip)},
      {"PPPoE", kLinkTypeEthernet,
       testing::Ethernet(0x8864, Cat({{0x11, 0, 0, 1, 0, 0}, {0, 0x57}, ip}))},
      {"linux cooked v2", kLinkTypeLinuxSll2, testing::Sll2(0x86DD, ip)},
      {"raw", kLinkTypeRaw, ip},
      {"raw IPv6", kLinkTypeIpv6, ip},
      {"null, Linux AF_INET6", kLinkTypeNull, testing::NullLoopback(10, false, ip)},
      {"null, BSD AF_INET6 swapped", kLinkTypeNull, testing::NullLoopback(24, true, ip)},
      {"null, FreeBSD AF_INET6", kLinkTypeNull, testing::NullLoopback(28, false, ip)},
      {"null, macOS AF_INET6", kLinkTypeNull, testing::NullLoopback(30, false, ip)},
      {"loop", kLinkTypeLoop, testing::NullLoopback(24, true, ip)},
      {"PPP", kLinkTypePpp, Cat({{0xFF, 0x03, 0x00, 0x57}, ip})},
      {"PPP, compressed protocol field", kLinkTypePpp, Cat({{0x57}, ip})},
      {"Cisco HDLC broadcast", kLinkTypePppHdlc, Cat({{0x8F, 0x00, 0x86, 0xDD}, ip})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedPacket p = Decode(c.link_type, c.frame);
    ASSERT_TRUE(p.has_ipv6());
    EXPECT_EQ(AddressText(p.src_ip), "2001:db8::1");
    // kDst6 is rendered compressed, matching the address-text rules tested at the end of the file.
    EXPECT_EQ(AddressText(p.dst_ip), "2001:db8::1:0:0:1");
    EXPECT_EQ(p.ip_packet.size(), ip.size());
    ASSERT_TRUE(p.is_udp());
    EXPECT_EQ(p.src_port, 5000);
    EXPECT_EQ(PayloadOf(p), "v6");
  }
}

TEST(DecodeFrameTest, FramesWithoutIp) {
  // Each frame below lacks a usable IP layer: a wrong ethertype or family, a version mismatch,
  // control traffic, too many tags, truncation, or an unknown link type.
  const Bytes ip4 = testing::Ipv4(6, kSrc4, kDst4, testing::Tcp(1, 2, {}));
  const Bytes ip6 = testing::Ipv6(6, kSrc6, kDst6, testing::Tcp(1, 2, {}));
  Bytes netlink = testing::Sll(0x0800, ip4);
  netlink[2] = 0x03;  // ARPHRD_NETLINK (824)
  netlink[3] = 0x38;
  struct Case {
    const char* name;
    int link_type;
    Bytes frame;
  };
  // Ethertype 0x0040 is below 0x0600, so it is an 802.3 length, not a type. Nine stacked tags are
  // refused while two decode above, so the tag walk is bounded between those counts.
  const Case cases[] = {
      {"ARP", kLinkTypeEthernet, testing::Ethernet(0x0806, Bytes(28, 0))},
      {"802.3 length field", kLinkTypeEthernet, testing::Ethernet(0x0040, ip4)},
      {"ethertype IPv4 holding IPv6", kLinkTypeEthernet, testing::Ethernet(0x0800, ip6)},
      {"ethertype IPv6 holding IPv4", kLinkTypeEthernet, testing::Ethernet(0x86DD, ip4)},
      {"PPPoE discovery", kLinkTypeEthernet,
       testing::Ethernet(0x8863, Cat({{0x11, 9, 0, 0, 0, 0}}))},
      {"PPPoE LCP", kLinkTypeEthernet,
       testing::Ethernet(0x8864, Cat({{0x11, 0, 0, 1, 0, 0}, {0xC0, 0x21}, ip4}))},
      {"nine VLAN tags", kLinkTypeEthernet,
       testing::Ethernet(0x0800, ip4,
                         {0x8100, 0x8100, 0x8100, 0x8100, 0x8100, 0x8100, 0x8100, 0x8100, 0x8100})},
      {"cooked netlink", kLinkTypeLinuxSll, netlink},
      {"raw IPv4 link holding IPv6", kLinkTypeIpv4, ip6},
      {"raw IPv6 link holding IPv4", kLinkTypeIpv6, ip4},
      {"raw version 5", kLinkTypeRaw, Cat({{0x55}, Bytes(40, 0)})},
      {"null, unknown family", kLinkTypeNull, testing::NullLoopback(7, false, ip4)},
      {"PPP LCP", kLinkTypePpp, Cat({{0xFF, 0x03, 0xC0, 0x21}, Bytes(8, 0)})},
      {"PPP truncated protocol", kLinkTypePpp, {0xFF, 0x03, 0x00}},
      {"PPP HDLC without framing", kLinkTypePppHdlc, Cat({{0x00, 0x21}, ip4})},
      {"Cisco HDLC keepalive", kLinkTypePppHdlc, Cat({{0x8F, 0x00, 0x80, 0x35}, Bytes(8, 0)})},
      {"unsupported link type", 147, ip4},
      {"empty ethernet", kLinkTypeEthernet, {}},
      {"empty raw", kLinkTypeRaw, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stale values are planted so the test proves DecodeFrame clears fields even when it fails
    // early.
    DecodedPacket p;
    p.has_timestamp = true;  // DecodeFrame resets everything.
    p.src_port = 9;
    // The return value reports whether an IP layer was found.
    EXPECT_FALSE(DecodeFrame(c.link_type, c.frame, &p));
    EXPECT_FALSE(p.has_ip());
    EXPECT_FALSE(p.has_timestamp);
    EXPECT_EQ(p.src_port, 0);
    EXPECT_TRUE(p.ip_packet.empty());
  }
  // The unsupported link type fails in both DecodeFrame and IsSupportedLinkType.
  EXPECT_FALSE(IsSupportedLinkType(147));
}

TEST(DecodeFrameTest, EthernetPaddingIsTrimmed) {
  // A 29-byte IPv4/UDP packet padded to the 60-byte Ethernet minimum.
  const Bytes ip = testing::Ipv4(17, kSrc4, kDst4, testing::Udp(1000, 2000, Text("x")));
  Bytes frame = testing::Ethernet(0x0800, ip);
  // 14 + 29 = 43 bytes padded with 17 filler bytes to 60. The IPv4 total length of 29 lets the
  // decoder drop the 0xEE padding instead of treating it as UDP payload.
  frame.resize(60, 0xEE);
  const DecodedPacket p = Decode(kLinkTypeEthernet, frame);
  EXPECT_EQ(p.ip_packet.size(), ip.size());
  EXPECT_EQ(PayloadOf(p), "x");

  const Bytes ip6 = testing::Ipv6(6, kSrc6, kDst6, testing::Tcp(1, 2, Text("y")));
  Bytes frame6 = testing::Ethernet(0x86DD, ip6);
  // For IPv6 the trim comes from the payload length field: 40 header bytes plus that length, with
  // the six filler bytes excluded.
  frame6.resize(frame6.size() + 6, 0xEE);
  const DecodedPacket p6 = Decode(kLinkTypeEthernet, frame6);
  EXPECT_EQ(p6.ip_packet.size(), ip6.size());
  EXPECT_EQ(PayloadOf(p6), "y");
}

TEST(DecodeFrameTest, Ipv4HeaderVariants) {
  // One TCP segment is shared by the variants below; each block copies an IPv4 packet around it
  // and edits header bytes.
  const Bytes tcp = testing::Tcp(1234, 80, Text("GET / HTTP/1.1\r\n"), 0x18, 3);
  {
    SCOPED_TRACE("options in IP and TCP headers");
    const DecodedPacket p = Decode(kLinkTypeRaw, testing::Ipv4(6, kSrc4, kDst4, tcp, 0, 2));
    ASSERT_TRUE(p.is_tcp());
    EXPECT_EQ(p.dst_port, 80);
    EXPECT_EQ(PayloadOf(p), "GET / HTTP/1.1\r\n");
  }
  {
    SCOPED_TRACE("first fragment (more fragments, offset 0) keeps its transport");
    // Flags/offset 0x2000 sets More Fragments with offset zero, so the first piece still holds the
    // TCP header.
    const DecodedPacket p = Decode(kLinkTypeRaw, testing::Ipv4(6, kSrc4, kDst4, tcp, 0x2000));
    EXPECT_TRUE(p.is_tcp());
    EXPECT_FALSE(p.is_later_fragment);
  }
  {
    SCOPED_TRACE("later fragment has the IP layer only");
    // An offset of 5 (×8 = byte 40 of the datagram) means no transport header is present, yet
    // ip_protocol still reports 17.
    const DecodedPacket p =
        Decode(kLinkTypeRaw, testing::Ipv4(17, kSrc4, kDst4, Bytes(40, 0x35), 0x0005));
    ASSERT_TRUE(p.has_ipv4());
    EXPECT_TRUE(p.is_later_fragment);
    EXPECT_EQ(p.transport, Transport::kNone);
    EXPECT_EQ(p.ip_protocol, 17);
    EXPECT_EQ(p.src_port, 0);
    EXPECT_TRUE(p.payload.empty());
  }
  {
    SCOPED_TRACE("total length 0 (segmentation offload) uses the captured bytes");
    Bytes ip = testing::Ipv4(6, kSrc4, kDst4, tcp);
    // Bytes 2–3 of the IPv4 header hold the total length. A zero there makes the decoder fall back
    // to the captured length instead of rejecting the packet.
    ip[2] = ip[3] = 0;
    const DecodedPacket p = Decode(kLinkTypeRaw, ip);
    EXPECT_EQ(p.ip_packet.size(), ip.size());
    EXPECT_TRUE(p.is_tcp());
  }
  {
    SCOPED_TRACE("total length beyond the capture (snap length) uses what is there");
    Bytes ip = testing::Ipv4(6, kSrc4, kDst4, tcp);
    // Cutting 4 bytes clips the 16-character request to its first 12, "GET / HTTP/1", because the
    // captured size wins over the stated total length.
    ip.resize(ip.size() - 4);
    const DecodedPacket p = Decode(kLinkTypeRaw, ip);
    EXPECT_EQ(p.ip_packet.size(), ip.size());
    EXPECT_EQ(PayloadOf(p), "GET / HTTP/1");
  }
  {
    SCOPED_TRACE("total length below the header length");
    Bytes ip = testing::Ipv4(6, kSrc4, kDst4, tcp);
    // A total length of 19 is less than the 20-byte minimum header, so the packet is rejected
    // rather than clipped.
    ip[3] = 19;
    ip[2] = 0;
    EXPECT_FALSE(Decode(kLinkTypeRaw, ip).has_ip());
  }
  {
    SCOPED_TRACE("header length 4 words");
    Bytes ip = testing::Ipv4(6, kSrc4, kDst4, tcp);
    // A header length of 4 words (16 bytes) is below the IPv4 minimum of 5 words.
    ip[0] = 0x44;
    EXPECT_FALSE(Decode(kLinkTypeRaw, ip).has_ip());
  }
  {
    SCOPED_TRACE("IP-in-IP is not decoded further: the outer layer is the packet's");
    const Bytes inner = testing::Ipv6(6, kSrc6, kDst6, testing::Tcp(1, 2, Text("in")));
    // Protocol 41 carries an IPv6 packet inside IPv4. The decoder stops at the outer header and
    // reports the outer addresses.
    const DecodedPacket p = Decode(kLinkTypeRaw, testing::Ipv4(41, kSrc4, kDst4, inner));
    EXPECT_TRUE(p.has_ipv4());
    EXPECT_EQ(p.ip_protocol, 41);
    EXPECT_EQ(p.transport, Transport::kNone);
    EXPECT_EQ(AddressText(p.src_ip), "10.0.0.1");
  }
}

TEST(DecodeFrameTest, TransportHeaderGuards) {
  Bytes tcp_offset_4 = testing::Tcp(1, 2, Text("abcd"));
  // The top nibble of TCP byte 12 is the data offset in words: 0x40 gives 16 bytes, below the
  // 20-byte minimum.
  tcp_offset_4[12] = 0x40;
  Bytes tcp_offset_past_end = testing::Tcp(1, 2, {});
  // 0x60 claims 24 bytes of header, but the segment has only the 20 fixed bytes, so the options
  // would run past the end.
  tcp_offset_past_end[12] = 0x60;
  Bytes udp_length_7 = testing::Udp(1, 2, Text("abc"));
  // Byte 5 is the low byte of the UDP length. A length of 7 is less than the 8-byte header, so UDP
  // is not decoded.
  udp_length_7[5] = 7;
  Bytes udp_length_long = testing::Udp(1, 2, Text("abc"));
  // A length of 200 exceeds the capture, so the captured bytes are used and the payload stays
  // "abc".
  udp_length_long[5] = 200;
  Bytes udp_length_short = testing::Udp(1, 2, Text("abcdef"));
  // A length of 10 is 8 header bytes plus 2, so the payload is cut to "ab" although six bytes
  // follow.
  udp_length_short[5] = 10;
  Bytes udp_length_0 = testing::Udp(1, 2, Text("abc"));
  // A length of 0 is treated like a missing length, and the whole captured datagram is used.
  udp_length_0[5] = 0;
  struct Case {
    const char* name;
    uint8_t protocol;
    Bytes body;
    Transport want;
    std::string payload;
  };
  // ICMP needs 8 bytes to decode. Protocol 58 is taken as ICMPv6 even over IPv4, and SCTP is
  // recognized by number only, with no transport.
  const Case cases[] = {
      {"TCP header of 19 bytes", 6, Bytes(19, 0x50), Transport::kNone, ""},
      {"TCP data offset 4", 6, tcp_offset_4, Transport::kNone, ""},
      {"TCP options past the end", 6, tcp_offset_past_end, Transport::kNone, ""},
      {"bare TCP header", 6, testing::Tcp(1, 2, {}), Transport::kTcp, ""},
      {"UDP header of 7 bytes", 17, Bytes(7, 0), Transport::kNone, ""},
      {"UDP length 7", 17, udp_length_7, Transport::kNone, ""},
      {"UDP length past the capture", 17, udp_length_long, Transport::kUdp, "abc"},
      {"UDP length shorter than the datagram", 17, udp_length_short, Transport::kUdp, "ab"},
      {"UDP length 0", 17, udp_length_0, Transport::kUdp, "abc"},
      {"ICMP echo", 1, testing::IcmpV4Echo(), Transport::kIcmpV4, ""},
      {"ICMP of 7 bytes", 1, Bytes(7, 8), Transport::kNone, ""},
      {"ICMPv6 over IPv4 number", 58, testing::IcmpV6Echo(), Transport::kIcmpV6, ""},
      {"SCTP", 132, Bytes(32, 0), Transport::kNone, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedPacket p = Decode(kLinkTypeRaw, testing::Ipv4(c.protocol, kSrc4, kDst4, c.body));
    EXPECT_TRUE(p.has_ipv4());
    EXPECT_EQ(p.ip_protocol, c.protocol);
    EXPECT_EQ(p.transport, c.want);
    EXPECT_EQ(PayloadOf(p), c.payload);
  }
  const DecodedPacket icmp =
      Decode(kLinkTypeRaw, testing::Ipv4(1, kSrc4, kDst4, testing::IcmpV4Echo()));
  // Echo request type 8 is exposed, and ICMP leaves the port fields at zero.
  EXPECT_EQ(icmp.icmp_type, 8);
  EXPECT_EQ(icmp.src_port, 0);
}

TEST(DecodeFrameTest, Ipv6ExtensionHeaders) {
  const Bytes tcp = testing::Tcp(40000, 443, Text("tls"));
  const Bytes udp = testing::Udp(40000, 53, DnsQuery({EncodeName("shop.example")}));
  // The header length field of 2 means (2 + 1) × 8 = 24 bytes, of which only 10 are kept.
  Bytes truncated_hop = testing::Ipv6OptionsHeader(6, 2);  // 24 bytes, only 10 present.
  truncated_hop.resize(10);
  struct Case {
    const char* name;
    uint8_t first;
    Bytes body;
    uint8_t want_protocol;
    Transport want;
    bool later_fragment = false;
  };
  // ip_header_protocol is the fixed header's next-header value, while ip_protocol is where the
  // walk ends. The walk stops at ESP (50), at "no next header" (59), at a truncated header, or at
  // a later fragment (offset 185).
  const Case cases[] = {
      {"hop-by-hop, destination options, TCP", 0,
       Cat({testing::Ipv6OptionsHeader(60, 0), testing::Ipv6OptionsHeader(6, 1), tcp}), 6,
       Transport::kTcp},
      {"routing header, UDP", 43, Cat({testing::Ipv6OptionsHeader(17, 0), udp}), 17,
       Transport::kUdp},
      {"authentication header, TCP", 51, Cat({testing::Ipv6AuthHeader(6), tcp}), 6,
       Transport::kTcp},
      {"first fragment carries transport", 44, Cat({testing::Ipv6FragmentHeader(17, 0, true), udp}),
       17, Transport::kUdp},
      {"later fragment", 44, Cat({testing::Ipv6FragmentHeader(17, 185, false), udp}), 17,
       Transport::kNone, true},
      {"ESP stops the walk", 0, Cat({testing::Ipv6OptionsHeader(50, 0), Bytes(40, 0xAB)}), 50,
       Transport::kNone},
      {"no next header", 59, {}, 59, Transport::kNone},
      {"truncated hop-by-hop", 0, truncated_hop, 0, Transport::kNone},
      {"extension header cut after one byte", 60, {6}, 60, Transport::kNone},
      {"ICMPv6", 58, testing::IcmpV6Echo(), 58, Transport::kIcmpV6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedPacket p = Decode(kLinkTypeRaw, testing::Ipv6(c.first, kSrc6, kDst6, c.body));
    ASSERT_TRUE(p.has_ipv6());
    EXPECT_EQ(p.ip_header_protocol, c.first);
    EXPECT_EQ(p.ip_protocol, c.want_protocol);
    EXPECT_EQ(p.transport, c.want);
    EXPECT_EQ(p.is_later_fragment, c.later_fragment);
    if (c.want == Transport::kTcp) {
      EXPECT_EQ(PayloadOf(p), "tls");
    }
    if (c.want == Transport::kUdp) {
      // The UDP cases target port 53, so reaching UDP through the extension headers must also
      // yield the DNS name.
      EXPECT_EQ(p.dns_first_name_view(), "shop.example");
    }
  }
}

TEST(DecodeFrameTest, DnsQuestions) {
  // "www" followed by a pointer to "example" stored after the question.
  const Bytes www_pointer = {3, 'w', 'w', 'w', 0xC0, 12 + 6 + 4};
  // Offset 12 is the first byte after the DNS header, which is this pointer itself.
  Bytes loop = {0xC0, 12};  // Points at itself.
  // 0x41 has top bits 01, a label type that is neither a plain length nor a pointer.
  Bytes reserved_label = {0x41, 'a', 0};
  const std::string long_label(63, 'a');
  // Five 63-byte labels: 319 characters, more than a DNS name can hold.
  const Bytes long_name = EncodeName(long_label + "." + long_label + "." + long_label + "." +
                                     long_label + "." + long_label);
  // 3 × 63 + 3 dots + 61 = 253 characters, the longest name the decoder must accept.
  const std::string max_name = long_label + "." + long_label + "." + long_label + "." +
                               std::string(61, 'b');  // 253 characters.
  struct Case {
    const char* name;
    uint16_t sport, dport;
    Bytes dns;
    bool has_dns;
    int count;
    std::string first;
  };
  const Case cases[] = {
      {"query to port 53", 40000, 53, DnsQuery({EncodeName("shop.example")}), true, 1,
       "shop.example"},
      {"reply from port 53", 53, 40000, DnsQuery({EncodeName("a.example")}), true, 1, "a.example"},
      {"mDNS on 5353", 5353, 5353, DnsQuery({EncodeName("printer.local")}), true, 1,
       "printer.local"},
      {"two questions, second compressed", 40000, 53,
       DnsQuery({EncodeName("a.example"), {3, 'w', 'w', 'w', 0xC0, 14}}), true, 2, "a.example"},
      {"first name through a pointer", 40000, 53, DnsQuery({www_pointer}, EncodeName("example")),
       true, 1, "www.example"},
      {"root name", 40000, 53, DnsQuery({{0}}), true, 1, ""},
      {"no questions", 40000, 53, DnsQuery({}), true, 0, ""},
      {"name of 253 characters", 40000, 53, DnsQuery({EncodeName(max_name)}), true, 1, max_name},
      {"name of 319 characters", 40000, 53, DnsQuery({long_name}), false, 0, ""},
      {"pointer loop", 40000, 53, DnsQuery({loop}), false, 0, ""},
      {"reserved label type", 40000, 53, DnsQuery({reserved_label}), false, 0, ""},
      {"pointer past the end", 40000, 53, DnsQuery({{0xC0, 0xFF}}), false, 0, ""},
      {"count larger than the questions", 40000, 53, DnsQuery({EncodeName("a.example")}, {}, 2),
       false, 0, ""},
      {"question without type and class", 40000, 53,
       [] {
         Bytes b = DnsQuery({EncodeName("a.example")});
         b.resize(b.size() - 1);
         return b;
       }(),
       false, 0, ""},
      {"header of 11 bytes", 40000, 53, Bytes(11, 0), false, 0, ""},
      {"DNS bytes on another port", 40000, 5300, DnsQuery({EncodeName("shop.example")}), false, 0,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedPacket p = Decode(
        kLinkTypeRaw, testing::Ipv4(17, kSrc4, kDst4, testing::Udp(c.sport, c.dport, c.dns)));
    ASSERT_TRUE(p.is_udp());
    // When has_dns is false, the question count and the first name stay at their reset values (0
    // and empty).
    EXPECT_EQ(p.has_dns, c.has_dns);
    EXPECT_EQ(p.dns_question_count, c.count);
    EXPECT_EQ(p.dns_first_name_view(), c.first);
  }
}

// Every prefix of a valid frame decodes without reading outside it (run
// under AddressSanitizer to prove it) and never shows a layer it cannot hold.
TEST(DecodeFrameTest, EveryTruncationStaysInBounds) {
  // The second question's pointer exercises name compression at every truncation point.
  const Bytes dns = DnsQuery({EncodeName("a.example"), {3, 'w', 'w', 'w', 0xC0, 14}});
  struct Case {
    const char* name;
    int link_type;
    Bytes frame;
  };
  const Case cases[] = {
      {"ethernet VLAN IPv4 TCP", kLinkTypeEthernet,
       testing::Ethernet(
           0x0800, testing::Ipv4(6, kSrc4, kDst4, testing::Tcp(1, 2, Text("data"), 0x18, 2), 0, 1),
           {0x88A8, 0x8100})},
      {"ethernet IPv4 UDP DNS", kLinkTypeEthernet,
       testing::Ethernet(0x0800, testing::Ipv4(17, kSrc4, kDst4, testing::Udp(1, 53, dns)))},
      {"cooked v2 IPv6 extension headers DNS", kLinkTypeLinuxSll2,
       testing::Sll2(0x86DD, testing::Ipv6(0, kSrc6, kDst6,
                                           Cat({testing::Ipv6OptionsHeader(44, 1),
                                                testing::Ipv6FragmentHeader(51, 0, true),
                                                testing::Ipv6AuthHeader(17),
                                                testing::Udp(5353, 5353, dns)})))},
      {"cooked v1 IPv6 ICMPv6", kLinkTypeLinuxSll,
       testing::Sll(0x86DD, testing::Ipv6(58, kSrc6, kDst6, testing::IcmpV6Echo()))},
      {"PPPoE IPv4 ICMP", kLinkTypeEthernet,
       testing::Ethernet(0x8864, Cat({{0x11, 0, 0, 1, 0, 0},
                                      {0, 0x21},
                                      testing::Ipv4(1, kSrc4, kDst4, testing::IcmpV4Echo())}))},
      {"null IPv4 TCP", kLinkTypeNull,
       testing::NullLoopback(2, false,
                             testing::Ipv4(6, kSrc4, kDst4, testing::Tcp(1, 2, Text("x"))))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The uncut frame must decode through to transport, otherwise the prefix checks below would
    // test nothing.
    const DecodedPacket whole = Decode(c.link_type, c.frame);
    ASSERT_TRUE(whole.has_ip());
    ASSERT_NE(whole.transport, Transport::kNone);
    for (size_t n = 0; n <= c.frame.size(); ++n) {
      SCOPED_TRACE(n);
      // An exact-size heap copy so any over-read lands outside the allocation.
      const Bytes cut(c.frame.begin(), c.frame.begin() + static_cast<ptrdiff_t>(n));
      const DecodedPacket p = Decode(c.link_type, cut);
      // A prefix that still claims DNS must show the complete name, never a partial one, and any
      // decoded TCP or UDP header must show the true ports.
      if (p.has_dns) {
        EXPECT_EQ(p.dns_first_name_view(), whole.dns_first_name_view());
      }
      if (p.is_tcp() || p.is_udp()) {
        EXPECT_EQ(p.src_port, whole.src_port);
      }
    }
  }
}

// Random byte flips in valid frames: the decoder must stay in bounds and
// consistent whatever the header fields say. Deterministic seed, bounded.
// What a decoded frame says, layer by layer, for tables of expected answers.
struct Answer {
  bool ip = false;
  Transport transport = Transport::kNone;
  size_t ip_bytes = 0;
  size_t payload_bytes = 0;
  bool dns = false;
  std::string dns_name;
  bool later_fragment = false;

  // Defaulted equality compares every field, so EXPECT_EQ on Answer checks all layers at once.
  bool operator==(const Answer&) const = default;
};

// Lets gtest print mismatching Answers. The transport is cast to int because the enum has no
// stream operator.
std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << "{ip " << a.ip << ", transport " << static_cast<int>(a.transport) << ", ip bytes "
            << a.ip_bytes << ", payload bytes " << a.payload_bytes << ", dns " << a.dns << " \""
            << a.dns_name << "\", later fragment " << a.later_fragment << "}";
}

// Reduces a packet to flags and sizes rather than spans, so answers from different frame copies
// compare equal.
Answer AnswerOf(const DecodedPacket& p) {
  return {p.has_ip(),  p.transport, p.ip_packet.size(), p.payload.size(),
          p.has_dns, std::string(p.dns_first_name_view()), p.is_later_fragment};
}

// A frame cut short at every length decodes exactly the layers whose headers
// were fully captured: no IP before the whole IPv4 header, IP without
// transport before the whole UDP header, UDP with what was captured of its
// payload after it, and DNS only once every question is there.
TEST(DecodeFrameTest, TruncatedFramesDecodeTheLayersFullyCaptured) {
  const Bytes dns = DnsQuery({EncodeName("a.example"), {3, 'w', 'w', 'w', 0xC0, 12}});
  const Bytes frame =
      testing::Ethernet(0x0800, testing::Ipv4(17, kSrc4, kDst4, testing::Udp(1, 53, dns)));
  // Offsets: 14-byte Ethernet header, 20-byte IPv4 header, 8-byte UDP header.
  constexpr size_t kIp = 14, kUdp = kIp + 20, kPayload = kUdp + 8;
  ASSERT_EQ(frame.size(), kPayload + dns.size());
  for (size_t length = 0; length <= frame.size(); ++length) {
    SCOPED_TRACE(length);
    const Bytes cut(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(length));
    Answer want;
    // IP appears only with the full 20-byte header. Its size is whatever follows the Ethernet
    // header, e.g. length 34 gives 20 IP bytes and no UDP yet.
    if (length >= kUdp) {
      want.ip = true;
      want.ip_bytes = length - kIp;
    }
    if (length >= kPayload) {
      want.transport = Transport::kUdp;
      want.payload_bytes = length - kPayload;
    }
    // Any shorter cut loses the last question's class bytes, and then the whole DNS layer is
    // dropped.
    if (length == frame.size()) {
      want.dns = true;
      want.dns_name = "a.example";
    }
    EXPECT_EQ(AnswerOf(Decode(kLinkTypeEthernet, cut)), want);
  }
}

// One field made wrong at a time: each answer is the layers before the field
// and nothing that rests on it.
TEST(DecodeFrameTest, CorruptedFieldsStopDecodingAtTheirLayer) {
  const Bytes dns = DnsQuery({EncodeName("a.example")});
  const Bytes good =
      testing::Ethernet(0x0800, testing::Ipv4(17, kSrc4, kDst4, testing::Udp(1, 53, dns)));
  // The DNS payload is 12 + 11 + 4 = 27 bytes, so the IP packet is 20 + 8 + 27 = 55 bytes.
  const size_t ip_bytes = good.size() - 14;
  const size_t dns_bytes = dns.size();
  const Answer whole{true, Transport::kUdp, ip_bytes, dns_bytes, true, "a.example"};
  const Answer udp_only{true, Transport::kUdp, ip_bytes, dns_bytes, false, ""};
  const Answer ip_only{true, Transport::kNone, ip_bytes, 0, false, ""};
  Answer later_fragment = ip_only;
  later_fragment.later_fragment = true;
  const Answer nothing{};
  // kDns = 42 is where the DNS header starts in the frame.
  constexpr size_t kIp = 14, kDns = kIp + 20 + 8;
  struct Case {
    const char* what;
    size_t at;    // offset in the frame
    Bytes patch;  // written there
    Answer want;
  };
  // 0x4F claims a 60-byte IPv4 header, past the 55 IP bytes present. kIp+9 is the protocol byte,
  // and {0x00, 0x01} at kIp+6 sets a fragment offset of 1 (8 bytes). kDns+4 is the question count,
  // and kDns+12 is the first label length byte.
  const Case cases[] = {
      {"intact (the version byte written unchanged)", kIp, {0x45}, whole},
      {"ethertype not IP (ARP)", 12, {0x08, 0x06}, nothing},
      {"IP version 6 in an IPv4 ethertype", kIp, {0x65}, nothing},
      {"IPv4 header length under 20 bytes", kIp, {0x44}, nothing},
      {"IPv4 header length past the frame", kIp, {0x4F}, nothing},
      {"protocol 99: no transport decoded", kIp + 9, {99}, ip_only},
      {"fragment offset 8: no UDP header in it", kIp + 6, {0x00, 0x01}, later_fragment},
      {"DNS question count 2, one question present", kDns + 4, {0, 2}, udp_only},
      {"DNS label running past the payload", kDns + 12, {60}, udp_only},
      {"DNS name pointing at itself", kDns + 12, {0xC0, 12}, udp_only},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes frame = good;
    // Guards the patch table itself, so a wrong offset fails loudly instead of writing past the
    // frame.
    ASSERT_LE(c.at + c.patch.size(), frame.size());
    std::copy(c.patch.begin(), c.patch.end(), frame.begin() + static_cast<std::ptrdiff_t>(c.at));
    EXPECT_EQ(AnswerOf(Decode(kLinkTypeEthernet, frame)), c.want);
  }
}

// Random corruption of frames with every layer (VLAN tag, IPv6 extension
// headers, a DNS name pointer): whatever is decoded, every span stays inside
// the frame and each layer rests on the one below (ExpectConsistent, run by
// Decode on each of the 6000 frames).
TEST(DecodeFrameTest, RandomlyCorruptedFramesKeepEverySpanInsideTheFrame) {
  const Bytes dns = DnsQuery({EncodeName("a.example"), {3, 'w', 'w', 'w', 0xC0, 14}});
  // The second frame stacks a VLAN tag, a hop-by-hop header and a fragment header, so flips can
  // hit the tag walk and the extension-header walk.
  const Bytes frames[] = {
      testing::Ethernet(0x0800, testing::Ipv4(17, kSrc4, kDst4, testing::Udp(1, 53, dns))),
      testing::Ethernet(
          0x86DD,
          testing::Ipv6(0, kSrc6, kDst6,
                        Cat({testing::Ipv6OptionsHeader(44, 0),
                             testing::Ipv6FragmentHeader(17, 0, false), testing::Udp(53, 1, dns)})),
          {0x8100}),
  };
  // A fixed seed makes every failing round reproducible by its round number.
  std::mt19937 rng(12345);
  for (const Bytes& frame : frames) {
    for (int round = 0; round < 3000; ++round) {
      Bytes mutated = frame;
      // One to four random bytes are overwritten; a write may repeat the old value.
      const int flips = 1 + static_cast<int>(rng() % 4);
      for (int i = 0; i < flips; ++i) mutated[rng() % mutated.size()] = static_cast<uint8_t>(rng());
      // The random resize to any length from 0 to the full size adds truncation on top of the
      // flips.
      mutated.resize(rng() % (mutated.size() + 1));
      SCOPED_TRACE(round);
      Decode(kLinkTypeEthernet, mutated);
      // Stops at the first failure, so one bad frame does not produce thousands of messages.
      if (::testing::Test::HasFailure()) return;  // one report, not thousands
    }
  }
}

TEST(AddressTextTest, Forms) {
  struct Case {
    const char* input;
    const char* want;
  };
  // Cases cover zero-run compression (the longest run wins, and the first on a tie), lowercase
  // output, and IPv4-mapped addresses written in dotted form.
  const Case v6_cases[] = {
      {"2001:db8::1", "2001:db8::1"},
      {"::1", "::1"},
      {"::", "::"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"fe80::", "fe80::"},
      {"2001:DB8::ABCD:0", "2001:db8::abcd:0"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"::ffff:192.0.2.1", "192.0.2.1"},
      {"::ffff:0.0.0.0", "0.0.0.0"},
      {"::1.2.3.4", "::102:304"},  // Only the mapped form is written dotted.
      {"::ffff:0:1.2.3.4", "::ffff:0:102:304"},
      {"0:0:1::", "0:0:1::"},
  };
  for (const Case& c : v6_cases) {
    SCOPED_TRACE(c.input);
    const V6 bytes = Ip6(c.input);
    EXPECT_EQ(AddressText(bytes), c.want);
    // FormatAddress must give the same text as AddressText for every case.
    EXPECT_EQ(FormatAddress(bytes).view(), c.want);
  }
  EXPECT_EQ(AddressText(V4{1, 2, 3, 4}), "1.2.3.4");
  EXPECT_EQ(AddressText(V4{255, 255, 255, 255}), "255.255.255.255");
  EXPECT_EQ(AddressText(V4{0, 10, 100, 9}), "0.10.100.9");
  // An empty span, a default IpAddress and a 5-byte span all give empty text rather than a partial
  // address.
  EXPECT_EQ(AddressText(std::span<const uint8_t>()), "");
  EXPECT_EQ(AddressText(IpAddress{}), "");
  const uint8_t five[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(AddressText(five), "");
}

// Cross-check against the C library for addresses without an embedded IPv4
// part, where glibc's inet_ntop follows RFC 5952 too.
TEST(AddressTextTest, MatchesInetNtopForZeroRunPatterns) {
  // Each bit w of mask makes 16-bit word w nonzero, so the 256 masks cover every pattern of zero
  // runs.
  for (uint32_t mask = 0; mask < 256; ++mask) {
    V6 bytes{};
    for (int w = 0; w < 8; ++w) {
      if (mask & (1u << w)) {
        // The other words get values such as 0x20a1 for word 0, so each nonzero word is printed
        // with four hex digits.
        bytes[2 * w] = static_cast<uint8_t>(w == 3 ? 0 : 0x20 + w);  // Word 3: "a".
        bytes[2 * w + 1] = static_cast<uint8_t>(w == 3 ? 0x0A : 0xA1);
      }
    }
    // Masks whose low five bits are clear leave words 0–4 zero. That skips 8 masks and leaves 248
    // to compare.
    if ((mask & 0x1F) == 0) continue;  // ::/80 forms: glibc writes an IPv4 tail.
    char want[INET6_ADDRSTRLEN];
    // INET6_ADDRSTRLEN is large enough for any text inet_ntop writes, so a null result would mean
    // the call itself failed.
    ASSERT_NE(inet_ntop(AF_INET6, bytes.data(), want, sizeof(want)), nullptr);
    SCOPED_TRACE(want);
    EXPECT_EQ(AddressText(bytes), want);
  }
}

}  // namespace
}  // namespace wf::capture
