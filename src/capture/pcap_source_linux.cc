// The capture library on Linux: libpcap, linked. Capture files are read
// through it too.
#include <pcap/pcap.h>
#include <poll.h>

#include <cstdio>

#include "capture/internal/pcap.h"

namespace wf::capture {
namespace {

// stdio buffer for reading capture files.
constexpr size_t kOfflineReadBufferBytes = 1 << 20;

// Waits on the handle's descriptor; a handle without one (poll skips a
// negative descriptor) just sleeps for the timeout.
void PollForFrames(pcap_t* p, int timeout_ms) {
  pollfd fd{pcap_get_selectable_fd(p), POLLIN, 0};
  poll(&fd, 1, timeout_ms);
}

const internal::PcapApi kLibpcap = {
    .findalldevs = &pcap_findalldevs,
    .freealldevs = &pcap_freealldevs,
    .open_live = &pcap_open_live,
    .datalink = &pcap_datalink,
    .next_ex = &pcap_next_ex,
    .close = &pcap_close,
    .geterr = &pcap_geterr,
    .breakloop = &pcap_breakloop,
    .lookupnet = &pcap_lookupnet,
    .compile = &pcap_compile,
    .setfilter = &pcap_setfilter,
    .freecode = &pcap_freecode,
    .stats = &pcap_stats,
    .setnonblock = &pcap_setnonblock,
    .create = &pcap_create,
    .set_snaplen = &pcap_set_snaplen,
    .set_promisc = &pcap_set_promisc,
    .set_timeout = &pcap_set_timeout,
    .set_buffer_size = &pcap_set_buffer_size,
    .activate = &pcap_activate,
    .statustostr = &pcap_statustostr,
    .wait_for_frames = &PollForFrames,
};

// libpcap reads a file record by record through stdio, 4 KiB per read(2)
// by default; a larger buffer makes the system calls a rounding error.
// libpcap opens "-" (standard input) and reports open failures itself.
Result<pcap_t*> OpenOffline(const std::string& path) {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  std::FILE* file = path == "-" ? nullptr : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    pcap_t* p = pcap_open_offline(path.c_str(), errbuf);
    if (p == nullptr) return Error(errbuf);
    return p;
  }
  std::setvbuf(file, nullptr, _IOFBF, kOfflineReadBufferBytes);
  pcap_t* p = pcap_fopen_offline(file, errbuf);
  if (p == nullptr) {
    std::fclose(file);  // libpcap owns the file only once it has opened it
    return Error(errbuf);
  }
  return p;
}

}  // namespace

const internal::PcapApi* internal::SystemPcap() { return &kLibpcap; }

Result<std::unique_ptr<PacketSource>> OpenCaptureFile(const std::string& path) {
  Result<pcap_t*> p = OpenOffline(path);
  if (!p.ok()) return p.error();
  return internal::NewPcapSource(internal::PcapHandle(kLibpcap, *p));
}

}  // namespace wf::capture
