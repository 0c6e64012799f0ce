// Packet sources and the read loop that decodes their frames into the
// pipeline. PacketSource is the seam between libpcap and the pipeline: the
// capture reads only through it, so tests can feed frames and read errors
// without a device. pcap_source_linux.cc links libpcap; pcap_source_windows.cc
// calls the capture driver's wpcap.dll, loaded at run time (internal/wpcap.h).
//
// Thread safety: a PcapHandle or PacketSource is used by one thread at a
// time, except for Break(), which any thread may call to end a read in
// progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "capture/pipeline.h"
#include "core/error.h"

struct pcap_pkthdr;

struct pcap;

namespace wf::capture {

// Snapshot length, promiscuous mode and read timeout of live captures.
inline constexpr int kSnapLen = 65536;
inline constexpr int kReadTimeoutMs = 10;

class PcapHandle {
 public:
  PcapHandle() = default;
  explicit PcapHandle(pcap* p) : p_(p) {}
  PcapHandle(PcapHandle&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  PcapHandle& operator=(PcapHandle&& other) noexcept;
  ~PcapHandle() { Close(); }

  pcap* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void Close();
  // Makes a read in progress (and the next one) return at once.
  void Break() const;
  // The link type libpcap reports for the handle.
  int LinkType() const;
  // libpcap's text for the last failure on the handle.
  std::string LastError() const;
  // libpcap's counters for a live capture: frames the filter passed, frames
  // the kernel dropped for want of buffer space, frames the interface
  // dropped. False when libpcap has none (offline captures).
  bool Counters(uint64_t* received, uint64_t* dropped, uint64_t* if_dropped) const;

 private:
  pcap* p_ = nullptr;
};

// A live capture on `device`: snapshot length 65536, promiscuous, 10 ms read
// timeout. Errors carry libpcap's text for the open.
[[nodiscard]] Result<PcapHandle> OpenLive(const std::string& device);

// A pcap or pcapng file through libpcap (Linux). Errors carry libpcap's
// text.
[[nodiscard]] Result<PcapHandle> OpenOffline(const std::string& path);

// Compiles (optimised, with the device's netmask when libpcap knows it) and
// installs `filter`. Errors carry libpcap's text.
[[nodiscard]] Status SetFilter(const PcapHandle& handle, const std::string& device,
                               const std::string& filter);

// kEnd: end of file or Break; kError: a read failure (LastError has the text).
enum class ReadStatus { kFrame, kTimeout, kEnd, kError };

// Reads the next frame of `handle`, copies it and decodes it from the
// handle's link type, with the capture time as metadata.
ReadStatus ReadFrame(const PcapHandle& handle, int link_type, Frame* out);
// What ReadFrame makes of one pcap_next_ex answer (its result, header and
// data), the same for libpcap and the capture driver's wpcap.dll.
ReadStatus FrameFromNextEx(int rc, const pcap_pkthdr* header, const unsigned char* data,
                           int link_type, Frame* out);

class PacketSource {
 public:
  virtual ~PacketSource() = default;
  // The next frame, decoded, with its capture time. kTimeout when none came
  // within a short wait (at most about kReadTimeoutMs), so a caller can hand
  // over partial batches and see a stop request.
  virtual ReadStatus Read(Frame* out) = 0;
  // Makes the read in progress (and later ones) return kEnd soon.
  virtual void Break() = 0;
  // Installs a BPF filter; `device` gives the netmask for it.
  [[nodiscard]] virtual wf::Status SetFilter(const std::string& device,
                                             const std::string& filter) = 0;
  // The text of the last read failure.
  virtual std::string LastError() const = 0;
  // As PcapHandle::Counters; false when the source keeps none.
  virtual bool Counters(uint64_t* received, uint64_t* dropped, uint64_t* if_dropped) const = 0;
};

// A source over a libpcap handle (live or offline). Live reads wait while
// the capture buffer is empty: on Linux in poll(), on Windows in the
// driver's read timeout.
std::unique_ptr<PacketSource> NewPcapSource(PcapHandle handle);

// A pcap or pcapng file as a source (it never times out). Linux reads it
// through libpcap; Windows with CaptureFileReader (capture_file.h), since
// the driver's wpcap.dll need not read files. Errors: "<path>: <reason>"
// when the file cannot be opened, else the reader's text.
[[nodiscard]] Result<std::unique_ptr<PacketSource>> OpenCaptureFile(const std::string& path);

// Reads frames into `pipeline` until the source ends (or fails) or `stop` is
// raised (then also Break the source and Cancel the pipeline). Partly filled
// batches are handed over when the source is idle and at least every 20 ms.
// Does not finish the pipeline. Returns kError when a read failed, else kEnd.
ReadStatus RunReadLoop(PacketSource& source, Pipeline& pipeline, const std::atomic<bool>& stop);

}  // namespace wf::capture
