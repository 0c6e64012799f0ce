/*
 * Scans /proc/net/route text line by line, skipping the header, and splits each line on
 * whitespace. It keeps the interface of the lowest-metric up route whose destination and mask are
 * both zero.
 */
#include "platform/route_table.h"

#include <cctype>
#include <cstdlib>
#include <vector>

namespace wf::platform {

std::optional<std::string> DefaultRouteInterface(std::string_view text) {
  constexpr unsigned long kRouteUp = 0x1;
  std::optional<std::string> best;
  long best_metric = 0;
  bool header = true;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a trailing newline is still parsed; a trailing newline just ends the
    // loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (header) {  // "Iface Destination Gateway Flags ..."
      header = false;
      continue;
    }
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      size_t start = i;
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      if (i > start) fields.emplace_back(line.substr(start, i - start));
    }
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    if (fields.size() < 8) continue;
    // The kernel prints flags in hex; strtoul yields 0 on junk, so an unparsable field reads as
    // down.
    unsigned long flags = std::strtoul(fields[3].c_str(), nullptr, 16);
    // Destination and mask are compared as text, so only the eight-zero hex form counts as a
    // default route.
    if (fields[1] != "00000000" || fields[7] != "00000000" || (flags & kRouteUp) == 0) continue;
    long metric = std::strtol(fields[6].c_str(), nullptr, 10);
    // Strict less-than keeps the earliest line on a tie: metrics 100 then 50 pick the second, 50
    // then 50 keep the first.
    if (!best.has_value() || metric < best_metric) {
      best = fields[0];
      best_metric = metric;
    }
  }
  return best;
}

}  // namespace wf::platform
