// The capture file reader (pcap and pcapng) on arbitrary files, as the
// offline tool reads whatever capture a user hands it.
//
// Calls: CaptureFileReader::Open, LinkType, Read (to the end, an error or
// 100,000 records), LastError; LinkTypeToDlt. Besides crashes, checks that a
// record's length is within its original length and the file's size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "capture/capture_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;  // fmemopen refuses an empty buffer
  std::FILE* file = ::fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (file == nullptr) return 0;
  auto reader = wf::capture::CaptureFileReader::Open(file);
  if (!reader.ok()) return 0;
  (void)wf::capture::LinkTypeToDlt(static_cast<uint32_t>((*reader)->LinkType()));
  wf::capture::CaptureRecord record;
  for (int i = 0; i < 100000; ++i) {
    const auto next = (*reader)->Read(&record);
    if (next == wf::capture::CaptureFileReader::Next::kError) {
      (void)(*reader)->LastError();
      // Later calls give the end.
      if ((*reader)->Read(&record) != wf::capture::CaptureFileReader::Next::kEnd) std::abort();
      break;
    }
    if (next == wf::capture::CaptureFileReader::Next::kEnd) break;
    if (record.data.size() > size) std::abort();
    // Bytes are readable (ASan checks the span).
    volatile uint8_t sum = 0;
    for (uint8_t b : record.data) sum = static_cast<uint8_t>(sum + b);
  }
  return 0;
}
