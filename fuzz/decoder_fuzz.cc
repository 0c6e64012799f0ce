// The frame decoder on arbitrary frames of every link type it handles.
//
// The first input byte picks the link type; the rest is the frame. Besides
// crashes, checks that every span of the result lies inside the frame and
// that the DNS name fits its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "capture/decoder.h"

namespace {

using namespace wf::capture;

constexpr int kLinkTypes[] = {kLinkTypeNull,    kLinkTypeEthernet, kLinkTypePpp,
                              kLinkTypeRaw,     kLinkTypePppHdlc,  kLinkTypeRawFile,
                              kLinkTypeLoop,    kLinkTypeLinuxSll, kLinkTypeIpv4,
                              kLinkTypeIpv6,    kLinkTypeLinuxSll2};

void CheckInside(std::span<const uint8_t> part, std::span<const uint8_t> frame, const char* what) {
  if (part.empty()) return;
  if (part.data() < frame.data() || part.data() + part.size() > frame.data() + frame.size()) {
    std::fprintf(stderr, "%s lies outside the frame\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int link_type = kLinkTypes[data[0] % std::size(kLinkTypes)];
  std::span<const uint8_t> frame(data + 1, size - 1);

  DecodedPacket packet;
  const bool has_ip = DecodeFrame(link_type, frame, &packet);
  if (has_ip != packet.has_ip()) std::abort();
  CheckInside(packet.ip_packet, frame, "ip_packet");
  CheckInside(packet.payload, frame, "payload");
  if (packet.dns_first_name_length > kMaxDnsNameLength) std::abort();
  if (packet.src_ip.size != 0 && packet.src_ip.size != 4 && packet.src_ip.size != 16) std::abort();
  if (packet.dst_ip.size != 0 && packet.dst_ip.size != 4 && packet.dst_ip.size != 16) std::abort();
  (void)FormatAddress(packet.src_ip.view());
  (void)AddressText(packet.dst_ip);

  // The same bytes as a bare IP header.
  DecodedPacket bare;
  DecodeIp(frame, &bare);
  CheckInside(bare.ip_packet, frame, "ip_packet (DecodeIp)");
  CheckInside(bare.payload, frame, "payload (DecodeIp)");
  return 0;
}
