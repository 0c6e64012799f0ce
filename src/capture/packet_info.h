// Reduction of one decoded frame to what the capture counts: addresses,
// ports, direction as seen from this host, protocol label and domain.
//
// Thread safety: ParsePacket may run on every capture worker at once, each
// with its own engine.
#pragma once

#include <cstdint>
#include <string>

#include "capture/decoder.h"
#include "capture/flow_engine.h"
#include "capture/local_address.h"

namespace wf::capture {

struct PacketInfo {
  IpAddress src_ip;  // absent for frames without IP
  IpAddress dst_ip;
  uint16_t src_port = 0;  // TCP/UDP only, else 0
  uint16_t dst_port = 0;
  std::string domain;     // host the packet belongs to; may be empty
  std::string proto;      // label, "unknown" when none; empty without IP
  std::string direction;  // "uplink", "downlink", "unknown"; empty without IP
};

// A frame without an IP layer gives an empty PacketInfo. Otherwise the
// direction is "uplink" when the source is in `local`, else "downlink" when
// the destination is, else "unknown"; the label and domain come from
// `engine`.
PacketInfo ParsePacket(const DecodedPacket& packet, const LocalAddressSet& local,
                       FlowEngine& engine);
// The same, with the packet's flow key already worked out.
PacketInfo ParsePacket(const DecodedPacket& packet, const FlowKey& key,
                       const LocalAddressSet& local, FlowEngine& engine);

}  // namespace wf::capture
