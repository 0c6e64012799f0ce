// A reader of capture files (pcap and pcapng) that gives the frames, link
// type and timestamps libpcap's reader gives for them, for builds where the
// capture library cannot read files: the Windows build reads through the
// capture driver's wpcap.dll, which offers no file reading under every
// driver (Wine's has none), and an offline tool should not need a driver.
//
// As libpcap (default, microsecond precision):
//  - pcap: both byte orders, microsecond and nanosecond files (nanoseconds
//    truncated to microseconds); a record longer than the file's snapshot
//    length is cut to it; the link type is the header's, mapped from the
//    file's LINKTYPE_ value to the DLT_ value libpcap reports (they differ
//    for a few, e.g. LINKTYPE_RAW 101 is DLT_RAW 12).
//  - pcapng: every section in both byte orders; Enhanced, Simple and
//    (obsolete) Packet blocks, timestamps scaled by the interface's
//    if_tsresol and shifted by its if_tsoffset; other blocks skipped. The
//    link type is the first interface's.
//
// Thread safety: one reader is used by one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"

namespace wf::capture {

struct CaptureRecord {
  int64_t ts_sec = 0;
  int64_t ts_usec = 0;
  std::span<const uint8_t> data;  // valid until the next Next()
  uint32_t original_length = 0;
};

class CaptureFileReader {
 public:
  enum class Next { kRecord, kEnd, kError };

  // Takes `file` (closed by the reader, also on error). Errors: "unknown
  // file format", or the header's fault.
  [[nodiscard]] static Result<std::unique_ptr<CaptureFileReader>> Open(std::FILE* file);
  virtual ~CaptureFileReader() = default;

  // The link type libpcap would report (a DLT_ value).
  virtual int LinkType() const = 0;
  // kError leaves the text in LastError(); later calls give kEnd.
  virtual Next Read(CaptureRecord* out) = 0;
  virtual std::string LastError() const = 0;
};

// libpcap's mapping of a file's LINKTYPE_ value to the DLT_ value it reports.
int LinkTypeToDlt(uint32_t linktype);

}  // namespace wf::capture
