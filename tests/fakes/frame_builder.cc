/*
 * Builds byte-exact test frames from the inside out: each layer function takes its already built
 * payload, writes its own header in network byte order through Put16 and Put32, fills in length
 * fields from the payload size and appends the payload. Callers nest the calls, link layer
 * outermost, and BuildFrame does this nesting for one packet described by PacketFields. The DNS
 * and TLS builders make application payloads in the same way, and AsString turns them into the
 * string form PacketFields expects. Lengths are cast to 16 bits, and checksums are written as
 * zero.
 */
#include "fakes/frame_builder.h"

#include <arpa/inet.h>

#include <cstdlib>

namespace wf::capture::testing {

namespace {

// Writes the high byte first: 0x1234 becomes 12 34.
void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

// Writes the high half first: 0x01020304 becomes 01 02 03 04.
void Put32(Bytes& b, uint32_t v) {
  Put16(b, static_cast<uint16_t>(v >> 16));
  Put16(b, static_cast<uint16_t>(v));
}

void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

}  // namespace

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) Append(out, p);
  return out;
}

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

V4 Ip4(const char* text) {
  V4 out{};
  if (inet_pton(AF_INET, text, out.data()) != 1) std::abort();
  return out;
}

V6 Ip6(const char* text) {
  V6 out{};
  if (inet_pton(AF_INET6, text, out.data()) != 1) std::abort();
  return out;
}

// The data offset byte counts 4-byte words: option_words 1 gives (5 + 1) << 4 = 0x60, a 24-byte
// header followed by 4 NOP bytes.
Bytes Tcp(const TcpHeader& h, const Bytes& payload) {
  Bytes b;
  Put16(b, h.sport);
  Put16(b, h.dport);
  Put32(b, h.seq);
  Put32(b, h.ack);
  b.push_back(static_cast<uint8_t>((5 + h.option_words) << 4));
  b.push_back(h.flags);
  Put16(b, 65535);                                              // window
  Put16(b, 0);                                                  // checksum
  Put16(b, 0);                                                  // urgent
  for (int i = 0; i < h.option_words * 4; ++i) b.push_back(1);  // NOPs
  Append(b, payload);
  return b;
}

// The designated initializer leaves seq and ack at their TcpHeader defaults.
Bytes Tcp(uint16_t sport, uint16_t dport, const Bytes& payload, uint8_t flags, int option_words) {
  return Tcp({.sport = sport, .dport = dport, .flags = flags, .option_words = option_words},
             payload);
}

// The length field includes the 8-byte header, so a 5-byte payload gives 13.
Bytes Udp(uint16_t sport, uint16_t dport, const Bytes& payload) {
  Bytes b;
  Put16(b, sport);
  Put16(b, dport);
  Put16(b, static_cast<uint16_t>(8 + payload.size()));
  Put16(b, 0);
  Append(b, payload);
  return b;
}

// The type is 128 for IPv6 and 8 for IPv4, followed by code 0, a zero checksum, identifier 0x1234
// and sequence 1.
Bytes IcmpEcho(bool v6, const Bytes& payload) {
  Bytes b = {static_cast<uint8_t>(v6 ? 128 : 8), 0, 0, 0, 0x12, 0x34, 0, 1};
  Append(b, payload);
  return b;
}

Bytes IcmpV4Echo() { return IcmpEcho(false, Text("ping")); }

Bytes IcmpV6Echo() { return IcmpEcho(true); }

// The first byte packs version 4 with the header length in words: no options gives 0x45, one
// option word gives 0x46. The total length adds the body, so an 8-byte UDP body gives 28.
Bytes Ipv4(uint8_t protocol, V4 src, V4 dst, const Bytes& body, uint16_t fragment,
           int option_words) {
  const size_t header = 20 + 4 * option_words;
  Bytes b = {static_cast<uint8_t>(0x40 | (header / 4)), 0};
  Put16(b, static_cast<uint16_t>(header + body.size()));
  Put16(b, 0x1234);  // id
  Put16(b, fragment);
  b.push_back(64);
  b.push_back(protocol);
  Put16(b, 0);
  b.insert(b.end(), src.begin(), src.end());
  b.insert(b.end(), dst.begin(), dst.end());
  for (int i = 0; i < option_words * 4; ++i) b.push_back(1);  // NOP options
  Append(b, body);
  return b;
}

// Unlike IPv4, the payload length field counts only the body and excludes the 40-byte fixed
// header.
Bytes Ipv6(uint8_t next, const V6& src, const V6& dst, const Bytes& body) {
  Bytes b = {0x60, 0, 0, 0};
  Put16(b, static_cast<uint16_t>(body.size()));
  b.push_back(next);
  b.push_back(64);
  b.insert(b.end(), src.begin(), src.end());
  b.insert(b.end(), dst.begin(), dst.end());
  Append(b, body);
  return b;
}

// The length byte counts 8-byte units after the first, so units 0 gives 8 bytes. A single PadN
// option fills the rest: its length is size minus 4, which is 4 for 8 bytes and 12 for 16.
Bytes Ipv6OptionsHeader(uint8_t next, uint8_t units) {
  Bytes b(static_cast<size_t>(units + 1) * 8, 0);
  b[0] = next;
  b[1] = units;
  b[2] = 1;  // PadN covering the rest.
  b[3] = static_cast<uint8_t>(b.size() - 4);
  return b;
}

// The offset sits above three low bits, with the more-fragments flag in bit 0: offset 1 with more
// set gives 0x0009. The last four bytes form the identification, 7.
Bytes Ipv6FragmentHeader(uint8_t next, uint16_t offset_units, bool more) {
  Bytes b = {next, 0};
  Put16(b, static_cast<uint16_t>((offset_units << 3) | (more ? 1 : 0)));
  b.insert(b.end(), {0, 0, 0, 7});
  return b;
}

// Bytes 4 to 23 keep the 0xAA filler.
Bytes Ipv6AuthHeader(uint8_t next) {
  Bytes b(24, 0xAA);
  b[0] = next;
  b[1] = 4;  // (4 + 2) * 4 = 24 bytes.
  b[2] = 0;
  b[3] = 0;
  return b;
}

// Each tag adds its TPID and then a tag control word whose id starts at 100 and counts up, so two
// tags get ids 100 and 101. The ethertype follows the last tag.
Bytes Ethernet(uint16_t ethertype, const Bytes& payload, std::initializer_list<uint16_t> tags) {
  Bytes b = {0x02, 0, 0, 0, 0, 1, 0x02, 0, 0, 0, 0, 2};
  uint16_t vid = 100;
  for (uint16_t tpid : tags) {
    Put16(b, tpid);
    Put16(b, vid++);
  }
  Put16(b, ethertype);
  Append(b, payload);
  return b;
}

// The 16-byte header holds packet type, hardware type, address length 6, an 8-byte address field
// (MAC plus two zero bytes) and then the protocol.
Bytes Sll(uint16_t protocol, const Bytes& payload) {
  Bytes b;
  Put16(b, 4);  // sent by us
  Put16(b, 1);  // ARPHRD_ETHER
  Put16(b, 6);
  b.insert(b.end(), {0x02, 0, 0, 0, 0, 1, 0, 0});
  Put16(b, protocol);
  Append(b, payload);
  return b;
}

// The protocol comes first here, followed by two reserved bytes, giving a 20-byte header.
Bytes Sll2(uint16_t protocol, const Bytes& payload) {
  Bytes b;
  Put16(b, protocol);
  Put16(b, 0);
  b.insert(b.end(), {0, 0, 0, 2});  // ifindex
  Put16(b, 1);                      // ARPHRD_ETHER
  b.push_back(0);                   // to us
  b.push_back(6);
  b.insert(b.end(), {0x02, 0, 0, 0, 0, 1, 0, 0});
  Append(b, payload);
  return b;
}

// Writes the 4-byte family in the chosen byte order: family 2 gives 00 00 00 02 big endian and 02
// 00 00 00 little endian.
Bytes NullLoopback(uint32_t family, bool big_endian, const Bytes& payload) {
  Bytes b(4);
  for (int i = 0; i < 4; ++i) {
    const int shift = big_endian ? 24 - 8 * i : 8 * i;
    b[i] = static_cast<uint8_t>(family >> shift);
  }
  Append(b, payload);
  return b;
}

// "a.bc" becomes 01 61 02 62 63 00. An empty name yields only the terminating 00, and "a..b"
// yields a zero-length label in the middle.
Bytes EncodeName(std::string_view dotted) {
  Bytes b;
  while (!dotted.empty()) {
    const size_t dot = dotted.find('.');
    const std::string_view label = dotted.substr(0, dot);
    b.push_back(static_cast<uint8_t>(label.size()));
    b.insert(b.end(), label.begin(), label.end());
    if (dot == std::string_view::npos) break;
    dotted.remove_prefix(dot + 1);
  }
  b.push_back(0);
  return b;
}

// A negative question_count writes the real number of names; any other value lets the header count
// disagree with the questions that follow.
Bytes DnsQuery(std::initializer_list<Bytes> question_names, const Bytes& trailer,
               int question_count, uint16_t id) {
  Bytes b;
  Put16(b, id);
  Put16(b, 0x0100);  // recursion desired
  Put16(b, static_cast<uint16_t>(question_count >= 0 ? question_count : question_names.size()));
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, 0);
  for (const Bytes& name : question_names) {
    Append(b, name);
    Put16(b, 1);  // A
    Put16(b, 1);  // IN
  }
  Append(b, trailer);
  return b;
}

Bytes TlsExtension(uint16_t type, const Bytes& data) {
  Bytes b;
  Put16(b, type);
  Put16(b, static_cast<uint16_t>(data.size()));
  Append(b, data);
  return b;
}

// Each entry is a type byte, a 2-byte length and the name, and the whole list is prefixed by its
// 2-byte length. For {0, "ab"} the data is 00 05 00 00 02 61 62, inside extension type 0.
Bytes ServerNameExtension(std::initializer_list<std::pair<uint8_t, std::string>> entries) {
  Bytes list;
  for (const auto& [type, name] : entries) {
    list.push_back(type);
    Put16(list, static_cast<uint16_t>(name.size()));
    list.insert(list.end(), name.begin(), name.end());
  }
  Bytes data;
  Put16(data, static_cast<uint16_t>(list.size()));
  Append(data, list);
  return TlsExtension(0, data);
}

Bytes TlsRecord(uint8_t content_type, const Bytes& body) {
  Bytes b = {content_type, 3, 1};
  Put16(b, static_cast<uint16_t>(body.size()));
  Append(b, body);
  return b;
}

// The random field is the fixed run 0x50 to 0x6F, and the session id is filled with 0x11 bytes, so
// every hello is reproducible.
Bytes ClientHelloRecord(const Bytes& extensions, uint8_t session_id_length) {
  Bytes hello = {3, 3};                                                          // legacy version
  for (int i = 0; i < 32; ++i) hello.push_back(static_cast<uint8_t>(0x50 + i));  // random
  hello.push_back(session_id_length);
  for (int i = 0; i < session_id_length; ++i) hello.push_back(0x11);
  Put16(hello, 4);  // two cipher suites
  hello.insert(hello.end(), {0x13, 0x01, 0xC0, 0x2F});
  hello.insert(hello.end(), {1, 0});  // compression: null
  Put16(hello, static_cast<uint16_t>(extensions.size()));
  Append(hello, extensions);
  // Handshake type 1, then a zero high byte which, with the 16 bits written next, forms the 24-bit
  // length; a hello over 65535 bytes does not fit.
  Bytes handshake = {1, 0};
  Put16(handshake, static_cast<uint16_t>(hello.size()));  // 24-bit length
  Append(handshake, hello);
  return TlsRecord(22, handshake);
}

std::string DnsQuery(std::string_view name, uint16_t id) {
  return AsString(DnsQuery({EncodeName(name)}, {}, -1, id));
}

std::string ClientHello(std::string_view host) {
  return AsString(ClientHelloRecord(ServerNameExtension({{0, std::string(host)}}), 0));
}

// The family comes only from a ':' in src, and dst is parsed as that same family. A protocol other
// than TCP, UDP or ICMP carries the payload bytes directly as the IP body.
Bytes BuildFrame(const PacketFields& s) {
  const bool v6 = s.src.find(':') != std::string::npos;
  const Bytes payload = Text(s.payload);
  Bytes l4;
  if (s.protocol == kTcp) {
    l4 = Tcp({.sport = s.src_port, .dport = s.dst_port, .seq = s.seq, .ack = s.ack,
              .flags = s.tcp_flags},
             payload);
  } else if (s.protocol == kUdp) {
    l4 = Udp(s.src_port, s.dst_port, payload);
  } else if (s.protocol == kIcmp) {
    l4 = IcmpEcho(v6, payload);
  } else {
    l4 = payload;
  }
  // An address of the other family (a test mixing them on purpose) stays
  // all zeros.
  auto parse = [](int family, const std::string& text, auto out) {
    inet_pton(family, text.c_str(), out.data());
    return out;
  };
  if (v6) {
    // kIcmp is the IPv4 protocol number, so ICMPv6 needs next header 58 instead.
    const uint8_t next = s.protocol == kIcmp ? 58 : s.protocol;
    return Ethernet(0x86dd, Ipv6(next, parse(AF_INET6, s.src, V6{}),
                                 parse(AF_INET6, s.dst, V6{}), l4));
  }
  return Ethernet(0x0800, Ipv4(s.protocol, parse(AF_INET, s.src, V4{}), parse(AF_INET, s.dst, V4{}),
                               l4, 0x4000 /* don't fragment */));
}

// Twelve 0xff bytes fill both MAC addresses, and ethertype 0x0806 selects ARP, so the frame has no
// IP layer.
Bytes BuildArpFrame() {
  Bytes frame(12, 0xff);
  Put16(frame, 0x0806);
  Append(frame, {0, 1, 8, 0, 6, 4, 0, 1, 2, 2, 2, 2, 2, 2, 10, 0, 0, 1, 0, 0, 0, 0, 0, 0, 10, 0, 0, 2});
  return frame;
}

}  // namespace wf::capture::testing
