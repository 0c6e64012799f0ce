// The capture driver's wpcap.dll, loaded at run time (Windows build only).
//
// The library is looked for in the driver's folder under the system
// directory (System32\Npcap) and then in the system directory itself, never
// in the working directory or PATH; its own dependencies (Packet.dll) are
// looked for beside it and in the system directory. Every function is taken
// with GetProcAddress. A library that is missing, or lacks one of the
// functions below, counts as not installed: Wpcap() gives null, and capture
// fails with "couldn't load wpcap.dll". Until a load succeeds, each call
// tries again, so a driver installed while the service runs is found.
//
// Thread-safe: loading is serialised; the table is immutable once loaded
// and the library stays loaded for the life of the process.
#pragma once

#include <pcap/pcap.h>

#include "core/error.h"

namespace wf::capture::internal {

struct WpcapApi {
  decltype(&::pcap_findalldevs) findalldevs;
  decltype(&::pcap_freealldevs) freealldevs;
  decltype(&::pcap_open_live) open_live;
  decltype(&::pcap_datalink) datalink;
  decltype(&::pcap_next_ex) next_ex;
  decltype(&::pcap_close) close;
  decltype(&::pcap_geterr) geterr;
  decltype(&::pcap_breakloop) breakloop;
  decltype(&::pcap_lookupnet) lookupnet;
  decltype(&::pcap_compile) compile;
  decltype(&::pcap_setfilter) setfilter;
  decltype(&::pcap_freecode) freecode;
  decltype(&::pcap_stats) stats;
  decltype(&::pcap_setnonblock) setnonblock;
};

// "couldn't load wpcap.dll"
extern const Error kErrNoWpcap;

// The loaded functions, or null (see above).
const WpcapApi* Wpcap();

}  // namespace wf::capture::internal
