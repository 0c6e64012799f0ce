// Packet sources and the read loop that decodes their frames into the
// pipeline. PacketSource is the seam between the capture library and the
// pipeline: the capture reads only through it, so tests can feed frames and
// read errors without a device. Live sources are built on the capture
// library's function table (internal/pcap.h).
//
// Thread safety: a PacketSource is used by one thread at a time, except for
// Break(), which any thread may call to end a read in progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "capture/pipeline.h"
#include "core/error.h"

namespace wf::capture {

// kEnd: end of file or Break; kError: a read failure (LastError has the text).
enum class ReadStatus { kFrame, kTimeout, kEnd, kError };

class PacketSource {
 public:
  virtual ~PacketSource() = default;
  // The next frame, decoded, with its capture time. kTimeout when none came
  // within a short wait (at most about 10 ms), so a caller can hand
  // over partial batches and see a stop request.
  virtual ReadStatus Read(Frame* out) = 0;
  // Makes the read in progress (and later ones) return kEnd soon.
  virtual void Break() = 0;
  // Installs a BPF filter; `device` gives the netmask for it.
  [[nodiscard]] virtual wf::Status SetFilter(const std::string& device,
                                             const std::string& filter) = 0;
  // The text of the last read failure.
  virtual std::string LastError() const = 0;
  // The capture library's counters of a live capture: frames the filter
  // passed, frames the kernel dropped for want of buffer space, frames the
  // interface dropped. False when the source keeps none (capture files).
  virtual bool Counters(uint64_t* received, uint64_t* dropped, uint64_t* if_dropped) const = 0;
};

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
