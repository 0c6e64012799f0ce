// The capture routes of a build without live capture yet (Windows, stage 1):
// they answer as the full build does on a machine without Npcap's
// wpcap.dll, or, when wpcap.dll is present, that capture is not built in.
//
// Thread-safe: the routes keep no state.
#pragma once

#include "http/route.h"

namespace wf::capture {

// POST /pcap/start and /pcap/reload: 500 "Failed to start pcap: " (or
// "Failed to reload pcap: ") with "no devices found" when no device is
// named, "couldn't load wpcap.dll" when one is and wpcap.dll cannot be
// loaded; POST /pcap/stop: 200 "pcap stopped"; GET /pcap/status: the status
// of a capture never started.
void RegisterUnavailableCaptureRoutes(http::Router& router);

}  // namespace wf::capture
