// The capture counters, shared by the live capture and the
// offline classifier so both count alike.
//
// Every processed frame counts in `captured`. Only packets this host sent
// ("uplink") count in the table: under their label ("unknown" when empty),
// then under their domain, or "address:port" of the destination when there
// is no domain (e.g. "203.0.113.7:443", "10.0.0.1:0" for ICMP).
//
// Thread safety: none; the owner serialises access.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "capture/packet_info.h"
#include "json/json.h"

namespace wf::capture {

// label -> destination key -> count; keys in ascending byte order.
using StatsTable = std::map<std::string, std::map<std::string, uint64_t, std::less<>>, std::less<>>;

struct Tally {
  uint64_t captured = 0;
  StatsTable stats;

  void Count(const PacketInfo& info);
  // Adds another tally's counts into this one.
  void Merge(const Tally& other);
};

// The inner key for an uplink packet: its domain, else "address:port".
std::string DestinationKey(const PacketInfo& info);

// Writes the table as a JSON object of objects of integers.
void WriteStats(json::Writer& w, const StatsTable& stats);

// {"captured":N,"stats":{...}}, "stats" left out when the table is empty.
std::string TallyJson(const Tally& tally);

}  // namespace wf::capture
