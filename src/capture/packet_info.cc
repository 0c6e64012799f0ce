/*
 * Reduces one decoded frame to a PacketInfo. The first overload works out the flow key and passes
 * it to the second, which copies the addresses and TCP/UDP ports, picks a direction from the local
 * address set, and asks the flow engine for a label and host.
 */
#include "capture/packet_info.h"

namespace wf::capture {

PacketInfo ParsePacket(const DecodedPacket& packet, const LocalAddressSet& local,
                       FlowEngine& engine) {
  if (!packet.has_ip()) return {};
  return ParsePacket(packet, FlowKeyOf(packet), local, engine);
}

PacketInfo ParsePacket(const DecodedPacket& packet, const FlowKey& key,
                       const LocalAddressSet& local, FlowEngine& engine) {
  PacketInfo info;
  if (!packet.has_ip()) return info;
  info.src_ip = packet.src_ip;
  info.dst_ip = packet.dst_ip;
  // The source is checked first, so a packet between two local addresses counts as uplink.
  if (local.Contains(info.src_ip)) {
    info.direction = "uplink";
  } else if (local.Contains(info.dst_ip)) {
    info.direction = "downlink";
  } else {
    info.direction = "unknown";
  }
  if (packet.is_tcp() || packet.is_udp()) {
    info.src_port = packet.src_port;
    info.dst_port = packet.dst_port;
  }
  Detection d = engine.Detect(packet, key);
  if (d.ok()) {
    info.proto = std::move(d.label);
    info.domain = std::move(d.host);
  } else {
    // A failed detection still yields a PacketInfo, and its domain stays empty.
    info.proto = "unknown";
  }
  return info;
}

}  // namespace wf::capture
