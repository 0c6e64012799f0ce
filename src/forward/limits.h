// How many connections the forwarders may relay, derived in one place from
// the process's open-file limit.
//
// A relay holds two sockets (the client's and the target's) and, while a
// direction carries bulk data on Linux, a pipe (two descriptors) per
// direction. Every relay and every pipe is charged to one descriptor budget
// shared by all forwarders; what the budget leaves is the reserve, which no
// relay may take, so the API (its listeners, connections, the log and the
// store) always finds descriptors: /health and /nvr/stop answer however hard
// the forwarded ports are flooded. A connection over a limit is accepted and
// closed at once, so it does not wait in the listen queue either.
//
// With the open-file limit L (after raising the soft limit to the hard one):
//   reserve          max(128, L / 8)        descriptors left to the rest of the service
//   relay budget     max(16, L - reserve)   descriptors all relays together may hold
//   service cap      relay budget / 2       relays at once, all forwarders
//   forwarder cap    service cap * 3 / 4    relays at once on one forwarder, so a
//                                           flooded forwarder leaves the others room
// For example L = 20,000: reserve 2,500, 8,750 relays in all, 6,562 per
// forwarder; L = 1,024: reserve 128, 448 relays, 336 per forwarder.
//
// Thread-safe: pure values.
#pragma once

#include <cstdint>

namespace wf::forward {

struct RelayLimits {
  int64_t reserve = 0;            // descriptors no relay may take
  int64_t relay_descriptors = 0;  // the relays' shared budget, sockets and pipes
  int64_t per_forwarder = 0;      // relays one forwarder may run at once

  // Relays all forwarders may run at once (two sockets each).
  int64_t total() const { return relay_descriptors / 2; }
};

// The limits for an open-file limit of `open_files` descriptors (see above).
RelayLimits RelayLimitsFor(int64_t open_files);

// The limits for this process's current open-file limit.
RelayLimits ProcessRelayLimits();

}  // namespace wf::forward
