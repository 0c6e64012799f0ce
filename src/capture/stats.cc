/*
 * Counts packets into a Tally: every packet adds one to captured, and uplink packets also add one
 * under their protocol label, then under their destination key. Merge sums two tallies, and the
 * writers emit the table as nested JSON objects in key order.
 */
#include "capture/stats.h"

#include <fmt/format.h>

namespace wf::capture {

std::string DestinationKey(const PacketInfo& info) {
  if (!info.domain.empty()) return info.domain;
  return fmt::format("{}:{}", FormatAddress(info.dst_ip.view()).view(), info.dst_port);
}

void Tally::Count(const PacketInfo& info) {
  ++captured;
  if (info.direction != "uplink") return;
  std::string_view label = info.proto.empty() ? std::string_view("unknown") : info.proto;
  auto outer = stats.find(label);
  if (outer == stats.end())
    outer = stats.emplace(std::string(label), StatsTable::mapped_type{}).first;
  // The key is looked up without building a string; one is made only for a
  // new entry.
  char buffer[64];
  std::string_view key = info.domain;
  if (key.empty()) {
    // The key text lives in the local buffer, so the view is only valid inside this call; the
    // emplace below copies it into the map.
    auto end = fmt::format_to_n(buffer, sizeof(buffer), "{}:{}",
                                FormatAddress(info.dst_ip.view()).view(), info.dst_port)
                   .out;
    key = std::string_view(buffer, static_cast<size_t>(end - buffer));
  }
  auto& inner = outer->second;
  auto it = inner.find(key);
  if (it == inner.end()) it = inner.emplace(std::string(key), 0).first;
  ++it->second;
}

void Tally::Merge(const Tally& other) {
  captured += other.captured;
  for (const auto& [label, inner] : other.stats) {
    // operator[] creates an empty inner map for a label this tally lacks; counts for a key both
    // tallies share are added, e.g. 3 and 2 give 5.
    auto& mine = stats[label];
    for (const auto& [key, n] : inner) mine[key] += n;
  }
}

void WriteStats(json::Writer& w, const StatsTable& stats) {
  w.BeginObject();
  for (const auto& [label, inner] : stats) {
    w.Key(label).BeginObject();
    for (const auto& [key, n] : inner) w.Key(key).Uint(n);
    w.EndObject();
  }
  w.EndObject();
}

std::string TallyJson(const Tally& tally) {
  json::Writer w;
  w.BeginObject().Key("captured").Uint(tally.captured);
  if (!tally.stats.empty()) {
    w.Key("stats");
    WriteStats(w, tally.stats);
  }
  w.EndObject();
  return w.Take();
}

}  // namespace wf::capture
