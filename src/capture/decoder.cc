#include "capture/decoder.h"

#include <algorithm>
#include <cstring>

#include "capture/internal/bytes.h"
#include "input/address_text.h"

namespace wf::capture {

using internal::Be16;
using internal::Be32;

namespace {

using Bytes = std::span<const uint8_t>;

constexpr uint16_t kEtherTypeIpv4 = 0x0800;
constexpr uint16_t kEtherTypeIpv6 = 0x86DD;
constexpr uint16_t kEtherTypeVlan = 0x8100;
constexpr uint16_t kEtherTypeQinQ = 0x88A8;
constexpr uint16_t kEtherTypeQinQOld = 0x9100;
constexpr uint16_t kEtherTypePppoeSession = 0x8864;
constexpr uint16_t kMinEtherType = 0x0600;  // Below: an 802.3 length field.
constexpr uint16_t kArphrdNetlink = 824;    // Cooked netlink frames: no IP.
constexpr int kMaxVlanTags = 8;

constexpr uint8_t kProtoHopByHop = 0;
constexpr uint8_t kProtoIcmpV4 = 1;
constexpr uint8_t kProtoTcp = 6;
constexpr uint8_t kProtoUdp = 17;
constexpr uint8_t kProtoRouting = 43;
constexpr uint8_t kProtoFragment = 44;
constexpr uint8_t kProtoAh = 51;
constexpr uint8_t kProtoIcmpV6 = 58;
constexpr uint8_t kProtoDestOptions = 60;

// Compression-pointer hops allowed while reading one DNS name; real names
// need a handful, loops are cut off here.
constexpr int kMaxDnsPointerHops = 32;

// Reads the DNS name at *pos. On success advances *pos past the name as it
// stands at that position and, when `name` is given, writes the dotted text
// (no trailing dot) there. Fails on truncation, reserved label types, pointer
// loops and names longer than kMaxDnsNameLength.
bool ReadDnsName(Bytes msg, size_t* pos, char* name, uint16_t* name_length) {
  size_t p = *pos;
  size_t resume = 0;  // Where the question continues after the first pointer.
  bool jumped = false;
  int hops = 0;
  size_t text_length = 0;
  while (true) {
    if (p >= msg.size()) return false;
    const uint8_t b = msg[p];
    if (b == 0) {
      *pos = jumped ? resume : p + 1;
      break;
    }
    if ((b & 0xC0) == 0xC0) {
      if (p + 1 >= msg.size() || ++hops > kMaxDnsPointerHops) return false;
      if (!jumped) {
        resume = p + 2;
        jumped = true;
      }
      p = (size_t{b & 0x3Fu} << 8) | msg[p + 1];
      continue;
    }
    if ((b & 0xC0) != 0) return false;  // 0x40/0x80: extended or reserved.
    const size_t label = b;
    if (p + 1 + label > msg.size()) return false;
    const size_t dot = text_length == 0 ? 0 : 1;
    if (text_length + dot + label > kMaxDnsNameLength) return false;
    if (name != nullptr) {
      if (dot != 0) name[text_length] = '.';
      std::memcpy(name + text_length + dot, msg.data() + p + 1, label);
    }
    text_length += dot + label;
    p += 1 + label;
  }
  if (name != nullptr) {
    name[text_length] = '\0';
    *name_length = static_cast<uint16_t>(text_length);
  }
  return true;
}

void DecodeDns(Bytes msg, DecodedPacket* out) {
  if (msg.size() < 12) return;
  const uint16_t questions = Be16(&msg[4]);
  size_t pos = 12;
  uint16_t first_length = 0;
  // Each question takes at least five bytes, so a bogus count fails quickly.
  for (uint32_t i = 0; i < questions; ++i) {
    if (!ReadDnsName(msg, &pos, i == 0 ? out->dns_first_name : nullptr, &first_length)) {
      out->dns_first_name[0] = '\0';
      return;
    }
    if (pos + 4 > msg.size()) {
      out->dns_first_name[0] = '\0';
      return;
    }
    pos += 4;  // Type and class.
  }
  out->has_dns = true;
  out->dns_question_count = questions;
  out->dns_first_name_length = first_length;
}

bool IsDnsPort(uint16_t port) { return port == 53 || port == 5353; }

void DecodeTransport(uint8_t protocol, Bytes data, DecodedPacket* out) {
  switch (protocol) {
    case kProtoTcp: {
      if (data.size() < 20) return;
      const size_t header = (size_t{data[12]} >> 4) * 4;
      if (header < 20 || header > data.size()) return;
      out->transport = Transport::kTcp;
      out->src_port = Be16(&data[0]);
      out->dst_port = Be16(&data[2]);
      out->tcp_flags = data[13];
      out->payload = data.subspan(header);
      return;
    }
    case kProtoUdp: {
      if (data.size() < 8) return;
      const size_t length = Be16(&data[4]);
      Bytes payload;
      if (length >= 8) {
        payload = data.subspan(8, std::min(length, data.size()) - 8);
      } else if (length == 0) {
        payload = data.subspan(8);  // Jumbogram or offloaded: no length given.
      } else {
        return;
      }
      out->transport = Transport::kUdp;
      out->src_port = Be16(&data[0]);
      out->dst_port = Be16(&data[2]);
      out->payload = payload;
      if (IsDnsPort(out->src_port) || IsDnsPort(out->dst_port)) DecodeDns(payload, out);
      return;
    }
    case kProtoIcmpV4:
      if (data.size() < 8) return;
      out->transport = Transport::kIcmpV4;
      out->icmp_type = data[0];
      out->icmp_code = data[1];
      return;
    case kProtoIcmpV6:
      if (data.size() < 4) return;
      out->transport = Transport::kIcmpV6;
      out->icmp_type = data[0];
      out->icmp_code = data[1];
      return;
    default:
      return;
  }
}

bool DecodeIpv4(Bytes data, DecodedPacket* out) {
  if (data.size() < 20 || (data[0] >> 4) != 4) return false;
  const size_t header = size_t{data[0] & 0x0Fu} * 4;
  if (header < 20 || header > data.size()) return false;
  const size_t total = Be16(&data[2]);
  size_t end = data.size();
  if (total != 0) {  // Zero: segmentation offload left the length unset.
    if (total < header) return false;
    end = std::min(total, data.size());  // Drops link padding; snaplen may cut.
  }
  out->ip_version = IpVersion::kV4;
  out->ip_header_protocol = data[9];
  out->ip_protocol = data[9];
  std::memcpy(out->src_ip.bytes.data(), &data[12], 4);
  std::memcpy(out->dst_ip.bytes.data(), &data[16], 4);
  out->src_ip.size = 4;
  out->dst_ip.size = 4;
  out->ip_packet = data.first(end);
  if ((Be16(&data[6]) & 0x1FFF) != 0) {
    out->is_later_fragment = true;
    return true;
  }
  DecodeTransport(data[9], data.subspan(header, end - header), out);
  return true;
}

bool DecodeIpv6(Bytes data, DecodedPacket* out) {
  if (data.size() < 40 || (data[0] >> 4) != 6) return false;
  const size_t payload_length = Be16(&data[4]);
  const size_t end = payload_length == 0 ? data.size() : std::min(40 + payload_length, data.size());
  out->ip_version = IpVersion::kV6;
  out->ip_header_protocol = data[6];
  std::memcpy(out->src_ip.bytes.data(), &data[8], 16);
  std::memcpy(out->dst_ip.bytes.data(), &data[24], 16);
  out->src_ip.size = 16;
  out->dst_ip.size = 16;
  out->ip_packet = data.first(end);

  uint8_t next = data[6];
  size_t pos = 40;
  // Every extension header takes at least eight bytes, so the walk ends.
  while (true) {
    size_t length = 0;
    switch (next) {
      case kProtoHopByHop:
      case kProtoRouting:
      case kProtoDestOptions:
        if (pos + 2 > end) break;
        length = (size_t{data[pos + 1]} + 1) * 8;
        break;
      case kProtoAh:
        if (pos + 2 > end) break;
        length = (size_t{data[pos + 1]} + 2) * 4;
        break;
      case kProtoFragment:
        if (pos + 8 > end) break;
        if ((Be16(&data[pos + 2]) & 0xFFF8) != 0) {
          // A later fragment: its protocol is known, its transport header is not here.
          out->ip_protocol = data[pos];
          out->is_later_fragment = true;
          return true;
        }
        length = 8;
        break;
      default:
        // Transport or an opaque header (ESP, no-next-header): stop here.
        out->ip_protocol = next;
        DecodeTransport(next, data.subspan(pos, end - pos), out);
        return true;
    }
    if (length == 0 || pos + length > end) {
      out->ip_protocol = next;  // Truncated extension header: go no further.
      return true;
    }
    next = data[pos];
    pos += length;
  }
}

bool DecodeEtherType(uint16_t type, Bytes data, DecodedPacket* out) {
  for (int tags = 0;; ++tags) {
    switch (type) {
      case kEtherTypeIpv4:
        return DecodeIpv4(data, out);
      case kEtherTypeIpv6:
        return DecodeIpv6(data, out);
      case kEtherTypeVlan:
      case kEtherTypeQinQ:
      case kEtherTypeQinQOld:
        if (tags >= kMaxVlanTags || data.size() < 4) return false;
        type = Be16(&data[2]);
        data = data.subspan(4);
        break;
      case kEtherTypePppoeSession: {
        // Version/type 0x11, code 0 (session data), then the PPP protocol.
        if (data.size() < 8 || data[0] != 0x11 || data[1] != 0) return false;
        const uint16_t ppp = Be16(&data[6]);
        if (ppp == 0x0021) return DecodeIpv4(data.subspan(8), out);
        if (ppp == 0x0057) return DecodeIpv6(data.subspan(8), out);
        return false;
      }
      default:
        return false;
    }
  }
}

// A PPP frame from its protocol field on (RFC 1661): two bytes, or one when
// the peers agreed on protocol field compression (an odd first byte).
bool DecodePppProtocol(Bytes data, DecodedPacket* out) {
  if (data.empty()) return false;
  uint16_t protocol;
  if ((data[0] & 1) != 0) {
    protocol = data[0];
    data = data.subspan(1);
  } else {
    if (data.size() < 2) return false;
    protocol = Be16(data.data());
    data = data.subspan(2);
  }
  if (protocol == 0x0021) return DecodeIpv4(data, out);
  if (protocol == 0x0057) return DecodeIpv6(data, out);
  return false;
}

// Link type 9: the HDLC address and control bytes (0xFF 0x03) may precede
// the protocol field, or be left out (address and control field
// compression). Link type 50 always has them, or is Cisco HDLC: address
// 0x0F (unicast) or 0x8F (broadcast), control 0, then an EtherType.
bool DecodePpp(int link_type, Bytes data, DecodedPacket* out) {
  if (data.size() >= 2 && data[0] == 0xFF && data[1] == 0x03) {
    return DecodePppProtocol(data.subspan(2), out);
  }
  if (link_type == kLinkTypePpp) return DecodePppProtocol(data, out);
  if (data.size() >= 4 && (data[0] == 0x0F || data[0] == 0x8F) && data[1] == 0) {
    return DecodeEtherType(Be16(&data[2]), data.subspan(4), out);
  }
  return false;
}

// Loopback address families: AF_INET is 2 everywhere; AF_INET6 differs by
// the system that wrote the capture (Linux, NetBSD/OpenBSD, FreeBSD, macOS).
bool DecodeLoopbackFamily(uint32_t family, Bytes data, DecodedPacket* out) {
  switch (family) {
    case 2:
      return DecodeIpv4(data, out);
    case 10:
    case 24:
    case 28:
    case 30:
      return DecodeIpv6(data, out);
    default:
      return false;
  }
}

}  // namespace

bool IsSupportedLinkType(int link_type) {
  switch (link_type) {
    case kLinkTypeNull:
    case kLinkTypeEthernet:
    case kLinkTypeRaw:
    case kLinkTypeRawFile:
    case kLinkTypeLoop:
    case kLinkTypeLinuxSll:
    case kLinkTypeIpv4:
    case kLinkTypeIpv6:
    case kLinkTypeLinuxSll2:
    case kLinkTypePpp:
    case kLinkTypePppHdlc:
      return true;
    default:
      return false;
  }
}

bool DecodeIp(std::span<const uint8_t> ip, DecodedPacket* out) {
  *out = DecodedPacket{};
  if (ip.empty()) return false;
  switch (ip[0] >> 4) {
    case 4:
      return DecodeIpv4(ip, out);
    case 6:
      return DecodeIpv6(ip, out);
    default:
      return false;
  }
}

bool DecodeFrame(int link_type, std::span<const uint8_t> frame, DecodedPacket* out) {
  *out = DecodedPacket{};
  switch (link_type) {
    case kLinkTypeEthernet: {
      if (frame.size() < 14) return false;
      const uint16_t type = Be16(&frame[12]);
      if (type < kMinEtherType) return false;  // 802.3 with LLC: not IP here.
      return DecodeEtherType(type, frame.subspan(14), out);
    }
    case kLinkTypeLinuxSll:
      if (frame.size() < 16 || Be16(&frame[2]) == kArphrdNetlink) return false;
      return DecodeEtherType(Be16(&frame[14]), frame.subspan(16), out);
    case kLinkTypeLinuxSll2:
      if (frame.size() < 20 || Be16(&frame[8]) == kArphrdNetlink) return false;
      return DecodeEtherType(Be16(&frame[0]), frame.subspan(20), out);
    case kLinkTypeRaw:
    case kLinkTypeRawFile:
      return DecodeIp(frame, out);
    case kLinkTypeIpv4:
      return DecodeIpv4(frame, out);
    case kLinkTypeIpv6:
      return DecodeIpv6(frame, out);
    case kLinkTypeNull: {
      if (frame.size() < 4) return false;
      uint32_t family;
      std::memcpy(&family, frame.data(), 4);  // Byte order of the writing host.
      if ((family & 0xFFFF0000u) != 0) family = __builtin_bswap32(family);
      return DecodeLoopbackFamily(family, frame.subspan(4), out);
    }
    case kLinkTypeLoop:
      if (frame.size() < 4) return false;
      return DecodeLoopbackFamily(Be32(frame.data()), frame.subspan(4), out);
    case kLinkTypePpp:
    case kLinkTypePppHdlc:
      return DecodePpp(link_type, frame, out);
    default:
      return false;
  }
}

AddressTextBuffer FormatAddress(std::span<const uint8_t> bytes) {
  // An IPv4-mapped address reads as the IPv4 address it carries.
  static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (bytes.size() == 16 && std::memcmp(bytes.data(), kMappedPrefix, 12) == 0) {
    bytes = bytes.subspan(12);
  }
  const input::AddressText text = input::FormatIpAddress(bytes);
  AddressTextBuffer out;
  std::memcpy(out.data, text.data, text.size);
  out.size = text.size;
  return out;
}

std::string AddressText(std::span<const uint8_t> bytes) {
  return std::string(FormatAddress(bytes).view());
}

}  // namespace wf::capture
