// Builds Ethernet frames carrying IPv4/IPv6 with TCP, UDP or ICMP for tests.
// Checksums are left zero: neither the decoder nor nDPI verifies them.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "capture/decoder.h"

namespace wf::capture::testing {

// IP protocol numbers as written into the IPv4 protocol field; BuildFrame swaps kIcmp for 58 when
// it builds an IPv6 header.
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

// Appends v in network (big-endian) byte order, so 0x86dd becomes 0x86 then 0xdd; Put32 writes the
// high half first in the same way.
inline void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(v >> 8);
  b.push_back(v & 0xff);
}
inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v & 0xffff);
}

// The layer-4 header and payload are built first because both IP length fields need their total
// size. A protocol other than the three known ones gets no layer-4 header, only the raw payload.
inline std::vector<uint8_t> BuildFrame(const PacketFields& s) {
  std::vector<uint8_t> l4;
  if (s.protocol == kTcp) {
    Put16(l4, s.src_port);
    Put16(l4, s.dst_port);
    Put32(l4, s.seq);
    Put32(l4, s.ack);
    // The data offset is 5 32-bit words in the high nibble, so the header has no options.
    l4.push_back(0x50);  // 20-byte header
    l4.push_back(s.tcp_flags);
    // The window is 65535, followed by a zero checksum and a zero urgent pointer.
    Put16(l4, 65535);
    Put16(l4, 0);
    Put16(l4, 0);
  } else if (s.protocol == kUdp) {
    Put16(l4, s.src_port);
    Put16(l4, s.dst_port);
    // The UDP length counts its own 8-byte header: a 5-byte payload gives 13. The cast wraps for
    // payloads past 65527 bytes.
    Put16(l4, static_cast<uint16_t>(8 + s.payload.size()));
    Put16(l4, 0);
  } else if (s.protocol == kIcmp) {
    // Type 8, code 0, zero checksum, identifier 1, sequence 1; any payload is appended after it
    // like the other protocols.
    l4 = {8, 0, 0, 0, 0, 1, 0, 1};  // echo request
  }
  l4.insert(l4.end(), s.payload.begin(), s.payload.end());

  // Destination and source MAC addresses are both six 0x02 bytes; the ethertype comes next.
  std::vector<uint8_t> frame(12, 0x02);  // MAC addresses
  uint8_t src6[16], dst6[16];
  // Only the source text picks the family: any source that is not valid IPv6 text goes down the
  // IPv4 path, and the destination is parsed in the same family.
  bool v6 = inet_pton(AF_INET6, s.src.c_str(), src6) == 1;
  if (v6) {
    inet_pton(AF_INET6, s.dst.c_str(), dst6);
    Put16(frame, 0x86dd);
    // Version 6 with zero traffic class and flow label.
    Put32(frame, 0x60000000);
    // The IPv6 payload length excludes the 40-byte fixed header, unlike the IPv4 total length
    // below.
    Put16(frame, static_cast<uint16_t>(l4.size()));
    frame.push_back(s.protocol == kIcmp ? 58 : s.protocol);
    // Hop limit 64; the source and destination addresses follow, 16 bytes each.
    frame.push_back(64);
    frame.insert(frame.end(), src6, src6 + 16);
    frame.insert(frame.end(), dst6, dst6 + 16);
    // The ICMP body was laid out as an IPv4 echo request, so only its type byte is patched here.
    if (s.protocol == kIcmp) l4[0] = 128;  // ICMPv6 echo request
  } else {
    uint8_t src4[4], dst4[4];
    inet_pton(AF_INET, s.src.c_str(), src4);
    inet_pton(AF_INET, s.dst.c_str(), dst4);
    Put16(frame, 0x0800);
    // Version 4 with a header length of 5 words (20 bytes, no options), then a zero
    // type-of-service byte.
    frame.push_back(0x45);
    frame.push_back(0);
    // The total length includes the 20-byte header: UDP with a 5-byte payload gives 20 + 13 = 33.
    Put16(frame, static_cast<uint16_t>(20 + l4.size()));
    // Identification 1, then the don't-fragment flag with a zero fragment offset.
    Put16(frame, 1);
    Put16(frame, 0x4000);  // don't fragment
    frame.push_back(64);
    frame.push_back(s.protocol);
    // The header checksum stays zero, and the 4-byte addresses follow it.
    Put16(frame, 0);
    frame.insert(frame.end(), src4, src4 + 4);
    frame.insert(frame.end(), dst4, dst4 + 4);
  }
  frame.insert(frame.end(), l4.begin(), l4.end());
  return frame;
}

// An ARP request frame (no IP layer).
inline std::vector<uint8_t> BuildArpFrame() {
  // All twelve MAC bytes are 0xff, and ethertype 0x0806 follows them.
  std::vector<uint8_t> frame(12, 0xff);
  Put16(frame, 0x0806);
  // A fixed 28-byte ARP body that ends the frame; no IP header is present for the decoder to find.
  std::vector<uint8_t> arp = {0,  1, 8, 0, 6, 4, 0, 1, 2, 2, 2,  2, 2, 2,
                              10, 0, 0, 1, 0, 0, 0, 0, 0, 0, 10, 0, 0, 2};
  frame.insert(frame.end(), arp.begin(), arp.end());
  return frame;
}

// A DNS query for `name` (one A question).
inline std::string DnsQuery(std::string_view name, uint16_t id = 0x1234) {
  // The 16-bit id is written big-endian, followed by ten fixed header bytes for a 12-byte header.
  // Lengths are given explicitly because the literal contains NUL bytes.
  std::string q;
  q += static_cast<char>(id >> 8);
  q += static_cast<char>(id & 0xff);
  q += std::string("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
  size_t start = 0;
  // Each dot-separated label is written as a length byte and its text: "shop.example" gives 4
  // "shop" 7 "example". A trailing dot ends the loop with no empty label, while ".." writes a
  // zero-length label.
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    q += static_cast<char>(dot - start);
    q += name.substr(start, dot - start);
    start = dot + 1;
  }
  // The root label's zero byte ends the name, followed by the fixed question type and class.
  q += std::string("\x00\x00\x01\x00\x01", 5);
  return q;
}

// A TLS 1.2 ClientHello record naming `host` in its server-name extension.
inline std::string ClientHello(std::string_view host) {
  std::string sni;
  // Writes the low 16 bits big-endian, so a length over 65535 wraps.
  auto put16 = [](std::string& b, size_t v) {
    b += static_cast<char>((v >> 8) & 0xff);
    b += static_cast<char>(v & 0xff);
  };
  // server_name extension
  std::string list;
  // One list entry: name type 0, a 2-byte length, then the host bytes.
  list += '\0';
  put16(list, host.size());
  list += host;
  std::string ext_data;
  // Each layer gets the length of the one inside it: for the 9-byte "a.example", list is 12 bytes,
  // ext_data 14 and exts 18.
  put16(ext_data, list.size());
  ext_data += list;
  std::string exts;
  put16(exts, 0);  // type server_name
  put16(exts, ext_data.size());
  exts += ext_data;

  std::string body;
  // The client version, a 32-byte random, an empty session id, and a 2-byte cipher-suite list
  // length.
  body += "\x03\x03";
  body += std::string(32, '\x11');  // random
  body += '\0';                     // session id length
  put16(body, 2);
  body += "\x13\x01";                  // one cipher suite
  // An explicit length is needed here because building from the bare literal would stop at its NUL
  // byte.
  body += std::string("\x01\x00", 2);  // one compression method (null)
  put16(body, exts.size());
  body += exts;

  std::string hs;
  // Handshake type 1 with a 24-bit length: a zero high byte plus put16, so the body must stay
  // under 64 KiB.
  hs += '\x01';
  hs += '\0';
  put16(hs, body.size());
  hs += body;

  // Record header: content type and legacy version, then the handshake's length and bytes.
  std::string record = "\x16\x03\x01";
  put16(record, hs.size());
  record += hs;
  return record;
}

// Decodes `frame` (which must outlive the result) with a timestamp.
inline DecodedPacket Decode(const std::vector<uint8_t>& frame,
                            int64_t ts_us = 1'700'000'000'000'000) {
  // DecodeFrame's return value is ignored. The timestamp fields are set after decoding, so every
  // packet carries ts_us, which defaults to 1'700'000'000'000'000 microseconds.
  DecodedPacket p;
  DecodeFrame(kLinkTypeEthernet, frame, &p);
  p.has_timestamp = true;
  p.timestamp_us = ts_us;
  return p;
}

}  // namespace wf::capture::testing
