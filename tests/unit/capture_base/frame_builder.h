// Builders for hand-made frames, IP packets, DNS messages and TLS records
// used by the capture base tests. Lengths and counts are filled in from the
// contents so tests only state what matters to them.

#ifndef WF_TESTS_UNIT_CAPTURE_BASE_FRAME_BUILDER_H_
#define WF_TESTS_UNIT_CAPTURE_BASE_FRAME_BUILDER_H_

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wf::capture::testing {

using Bytes = std::vector<uint8_t>;
using V4 = std::array<uint8_t, 4>;
using V6 = std::array<uint8_t, 16>;

Bytes Cat(std::initializer_list<Bytes> parts);
Bytes Text(std::string_view text);
V6 Ip6(const char* text);  // inet_pton; aborts the test binary on bad text.

// Transport headers (checksums left zero).
Bytes Tcp(uint16_t sport, uint16_t dport, const Bytes& payload, uint8_t flags = 0x18,
          int option_words = 0);
Bytes Udp(uint16_t sport, uint16_t dport, const Bytes& payload);
Bytes IcmpV4Echo();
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

// DNS: a message with the given questions (type A, class IN) and any raw
// bytes appended after them.
Bytes EncodeName(std::string_view dotted);
Bytes DnsQuery(std::initializer_list<Bytes> question_names, const Bytes& trailer = {},
               int question_count = -1);

// TLS: a handshake record holding a ClientHello with the given extensions.
Bytes TlsExtension(uint16_t type, const Bytes& data);
Bytes ServerNameExtension(std::initializer_list<std::pair<uint8_t, std::string>> entries);
Bytes ClientHelloRecord(const Bytes& extensions, uint8_t session_id_length = 32);
Bytes TlsRecord(uint8_t content_type, const Bytes& body);

}  // namespace wf::capture::testing

#endif  // WF_TESTS_UNIT_CAPTURE_BASE_FRAME_BUILDER_H_
