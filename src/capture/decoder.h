// Zero-copy frame decoder for the link types a Linux capture delivers.
//
// DecodeFrame turns one captured frame into a DecodedPacket: the outer IP
// layer (IPv4 or IPv6), the transport layer (TCP, UDP, ICMPv4, ICMPv6) and,
// for UDP on port 53 or 5353, the DNS questions. Every byte span in the result
// points into the frame buffer; nothing is allocated and nothing is thrown, so
// the decoder can run on every frame on every core.
//
// Truncated or malformed frames never cause reads outside the frame: a layer
// is present only when its header was fully captured and is well formed, and
// decoding stops at the first layer that cannot be proven (a TCP header cut
// short leaves the IP layer present and no transport layer).
//
// Thread safety: all functions are pure; a DecodedPacket is a plain value that
// one thread fills and others may read once it is published.

#ifndef WF_CAPTURE_DECODER_H_
#define WF_CAPTURE_DECODER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace wf::capture {

// libpcap link-layer types (DLT_* values as pcap_datalink() reports them; the
// file-format LINKTYPE_RAW value 101 is accepted as well).
inline constexpr int kLinkTypeNull = 0;         // BSD loopback, family in host order.
inline constexpr int kLinkTypeEthernet = 1;     // DLT_EN10MB.
inline constexpr int kLinkTypePpp = 9;          // PPP, with or without HDLC-like framing.
inline constexpr int kLinkTypeRaw = 12;         // DLT_RAW: starts at the IP header.
inline constexpr int kLinkTypePppHdlc = 50;     // PPP in HDLC-like framing, or Cisco HDLC.
inline constexpr int kLinkTypeRawFile = 101;    // LINKTYPE_RAW.
inline constexpr int kLinkTypeLoop = 108;       // OpenBSD loopback, family in network order.
inline constexpr int kLinkTypeLinuxSll = 113;   // Linux cooked capture v1 ("any").
inline constexpr int kLinkTypeIpv4 = 228;       // Raw IPv4 only.
inline constexpr int kLinkTypeIpv6 = 229;       // Raw IPv6 only.
inline constexpr int kLinkTypeLinuxSll2 = 276;  // Linux cooked capture v2 ("any").

// Whether DecodeFrame understands frames of this link type.
bool IsSupportedLinkType(int link_type);

enum class IpVersion : uint8_t { kNone = 0, kV4 = 4, kV6 = 6 };

enum class Transport : uint8_t { kNone, kTcp, kUdp, kIcmpV4, kIcmpV6 };

// An IP address as it stood in the header: 4 bytes (IPv4) or 16 (IPv6).
struct IpAddress {
  std::array<uint8_t, 16> bytes{};
  uint8_t size = 0;  // 0 (absent), 4 or 16.

  std::span<const uint8_t> view() const { return {bytes.data(), size}; }
  bool empty() const { return size == 0; }
};

// TCP flag bits as they stand in the header's flags byte.
inline constexpr uint8_t kTcpFin = 0x01;
inline constexpr uint8_t kTcpSyn = 0x02;
inline constexpr uint8_t kTcpRst = 0x04;
inline constexpr uint8_t kTcpPsh = 0x08;
inline constexpr uint8_t kTcpAck = 0x10;

// Longest DNS name text: 255 wire bytes give at most 253 characters.
inline constexpr size_t kMaxDnsNameLength = 255;

// One decoded frame. Spans point into the frame given to DecodeFrame and are
// valid only while that buffer lives.
struct DecodedPacket {
  // Capture metadata. DecodeFrame clears it; the capture loop sets it from
  // the libpcap header after decoding.
  bool has_timestamp = false;
  int64_t timestamp_us = 0;  // Microseconds since the Unix epoch.

  // Network layer: the outermost IP header of the frame. IP-in-IP payloads
  // (protocols 4 and 41) are not decoded further.
  IpVersion ip_version = IpVersion::kNone;
  // The header's own protocol field: IPv4 Protocol, IPv6 NextHeader (which
  // may name an extension header such as 0 or 44).
  uint8_t ip_header_protocol = 0;
  // The protocol after IPv6 extension headers (for IPv4 the same as
  // ip_header_protocol). Flow keys use this one: it names TCP/UDP/ICMP even
  // when extension headers precede them. When extension-header walking stops
  // (ESP, no-next-header, a truncated header) it is the last type reached.
  uint8_t ip_protocol = 0;
  IpAddress src_ip;
  IpAddress dst_ip;
  // IP header start to the end of the datagram as captured, trimmed to the
  // datagram length from the header when the frame carries link padding.
  std::span<const uint8_t> ip_packet;
  // A fragment other than the first: it carries no transport header.
  bool is_later_fragment = false;

  // Transport layer.
  Transport transport = Transport::kNone;
  uint16_t src_port = 0;  // TCP/UDP only.
  uint16_t dst_port = 0;  // TCP/UDP only.
  uint8_t tcp_flags = 0;  // TCP only.
  uint8_t icmp_type = 0;  // ICMPv4/ICMPv6 only.
  uint8_t icmp_code = 0;  // ICMPv4/ICMPv6 only.
  // TCP or UDP payload (empty for other transports); for UDP trimmed to the
  // UDP length.
  std::span<const uint8_t> payload;

  // DNS over UDP (port 53 or 5353 on either side): present when the header
  // and every question parsed. The first question's name is kept without its
  // trailing dot ("shop.example"); the root name is empty.
  bool has_dns = false;
  uint16_t dns_question_count = 0;
  uint16_t dns_first_name_length = 0;
  char dns_first_name[kMaxDnsNameLength + 1] = {};

  bool has_ip() const { return ip_version != IpVersion::kNone; }
  bool has_ipv4() const { return ip_version == IpVersion::kV4; }
  bool has_ipv6() const { return ip_version == IpVersion::kV6; }
  bool is_tcp() const { return transport == Transport::kTcp; }
  bool is_udp() const { return transport == Transport::kUdp; }
  bool has_icmp() const {
    return transport == Transport::kIcmpV4 || transport == Transport::kIcmpV6;
  }
  std::string_view payload_text() const {
    return {reinterpret_cast<const char*>(payload.data()), payload.size()};
  }
  // The first DNS question's name, empty when there is none.
  std::string_view dns_first_name_view() const { return {dns_first_name, dns_first_name_length}; }
  // Capture time in milliseconds since the epoch; 0 without a timestamp.
  int64_t timestamp_ms() const { return has_timestamp ? timestamp_us / 1000 : 0; }
};

// Decodes `frame` of libpcap link type `link_type` into `*out`, resetting
// every field first (the timestamp too). Returns true when an IP layer was
// found. Unknown link types and non-IP frames (ARP, LLC) give false with an
// empty packet.
bool DecodeFrame(int link_type, std::span<const uint8_t> frame, DecodedPacket* out);

// Same, starting at an IPv4 or IPv6 header (chosen by the version nibble).
bool DecodeIp(std::span<const uint8_t> ip, DecodedPacket* out);

// Text form of an address, without allocation: dotted decimal for IPv4 and
// for IPv4-mapped IPv6 (::ffff:a.b.c.d gives a.b.c.d), RFC 5952 compressed
// text for other IPv6 ("2001:db8::1"). Other sizes give empty text.
struct AddressTextBuffer {
  char data[48] = {};
  uint8_t size = 0;
  std::string_view view() const { return {data, size}; }
};
AddressTextBuffer FormatAddress(std::span<const uint8_t> bytes);

// The same text as a string. `bytes` holds 4 (IPv4) or 16 (IPv6) bytes.
std::string AddressText(std::span<const uint8_t> bytes);
inline std::string AddressText(const IpAddress& address) { return AddressText(address.view()); }

}  // namespace wf::capture

#endif  // WF_CAPTURE_DECODER_H_
