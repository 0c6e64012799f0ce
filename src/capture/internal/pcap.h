// The capture library as one function table, and what capture builds on it:
// the owned handle, the live open, the filter, the frame read, the device
// listing and the packet source. The table is the only way capture reaches
// libpcap: Linux fills it from the linked libpcap (pcap_source_linux.cc),
// Windows from the capture driver's wpcap.dll, loaded at run time
// (pcap_source_windows.cc), and tests from tests/fakes/fake_capture_pcap.h.
// Everything else here (the order of the calls, the error texts, the read
// and wait rules) is pcap_source.cc, the same on both.
//
// Thread safety: a table is immutable. A PcapHandle is used by one thread at
// a time, except for Break(), which any thread may call to end a read in
// progress.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/device.h"
#include "capture/pcap_source.h"
#include "core/error.h"

namespace wf::capture::internal {

// Snapshot length, promiscuous mode and read timeout of live captures.
inline constexpr int kSnapLen = 65536;
inline constexpr int kReadTimeoutMs = 10;
// Kernel buffer for live captures where the library lets us choose it:
// large enough to ride out short stalls of the classifier at high packet
// rates; what overflows is counted by the kernel as dropped.
inline constexpr int kLiveBufferBytes = 16 << 20;

// "couldn't load wpcap.dll": the capture library is not installed.
extern const Error kErrNoPcapLibrary;

struct PcapApi {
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
  // Opening in steps, so the kernel buffer can be chosen (kLiveBufferBytes).
  // Null where the table does not offer it (the driver's wpcap.dll need not):
  // live captures are then opened with open_live.
  decltype(&::pcap_create) create = nullptr;
  decltype(&::pcap_set_snaplen) set_snaplen = nullptr;
  decltype(&::pcap_set_promisc) set_promisc = nullptr;
  decltype(&::pcap_set_timeout) set_timeout = nullptr;
  decltype(&::pcap_set_buffer_size) set_buffer_size = nullptr;
  decltype(&::pcap_activate) activate = nullptr;
  decltype(&::pcap_statustostr) statustostr = nullptr;
  // Not the library's: waits up to `timeout_ms` for frames on a non-blocking
  // handle. Linux polls the handle's descriptor; Windows sleeps (not every
  // wpcap.dll offers the driver's event).
  void (*wait_for_frames)(pcap_t* p, int timeout_ms);
};

// The system's table: Linux's is always there; Windows' is null while
// wpcap.dll cannot be loaded (a later call tries again).
const PcapApi* SystemPcap();

class PcapHandle {
 public:
  PcapHandle() = default;
  PcapHandle(const PcapApi& api, pcap_t* p) : api_(&api), p_(p) {}
  PcapHandle(PcapHandle&& other) noexcept : api_(other.api_), p_(other.p_) { other.p_ = nullptr; }
  PcapHandle& operator=(PcapHandle&& other) noexcept;
  ~PcapHandle() { Close(); }

  pcap_t* get() const { return p_; }
  const PcapApi& api() const { return *api_; }
  explicit operator bool() const { return p_ != nullptr; }
  void Close();
  // Makes a read in progress (and the next one) return at once.
  void Break() const;
  // The link type the library reports for the handle; -1 without one.
  int LinkType() const;
  // The library's text for the last failure on the handle.
  std::string LastError() const;
  // The library's counters for a live capture: frames the filter passed,
  // frames the kernel dropped for want of buffer space, frames the interface
  // dropped. False when it has none (offline captures).
  bool Counters(uint64_t* received, uint64_t* dropped, uint64_t* if_dropped) const;

 private:
  const PcapApi* api_ = nullptr;
  pcap_t* p_ = nullptr;
};

// A live capture on `device`: snapshot length 65536, promiscuous, 10 ms read
// timeout. Errors carry the library's text for the open ("<device>: <status
// text>" when activation fails).
[[nodiscard]] Result<PcapHandle> OpenLive(const PcapApi& api, const std::string& device);

// Compiles (optimised, with the device's netmask when the library knows it,
// else PCAP_NETMASK_UNKNOWN) and installs `filter`. Errors carry the
// library's text.
[[nodiscard]] Status SetFilter(const PcapHandle& handle, const std::string& device,
                               const std::string& filter);

// Reads the next frame of `handle`, copies it and decodes it from
// `link_type`, with the capture time as metadata.
ReadStatus ReadFrame(const PcapHandle& handle, int link_type, Frame* out);

// An IPv4 or IPv6 socket address as an IpAddress; absent for any other
// family or none.
IpAddress FromSockaddr(const sockaddr* sa);

// The capture devices as the library lists them. Errors: the library's text.
[[nodiscard]] Result<std::vector<Device>> ListDevices(const PcapApi& api);

// A source over a handle, live or offline. Reads are non-blocking with a
// short wait (wait_for_frames) while the buffer is empty: a blocking read
// may hold frames that already arrived until more come (Linux may sleep
// until the next packet, read timeout or not; Wine's wpcap.dll passes reads
// to the host's libpcap), leaving the last ones unclassified.
std::unique_ptr<PacketSource> NewPcapSource(PcapHandle handle);

}  // namespace wf::capture::internal
