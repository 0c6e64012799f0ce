#include "capture/pcap_source.h"

#include <chrono>
#include <cstdint>

namespace wf::capture {
namespace {

// Longest a frame waits in a partly filled batch while packets trickle in.
constexpr auto kMaxBatchDelay = std::chrono::milliseconds(20);

}  // namespace

ReadStatus RunReadLoop(PacketSource& source, Pipeline& pipeline, const std::atomic<bool>& stop) {
  auto last_flush = std::chrono::steady_clock::now();
  Frame frame;  // Push hands back a recycled frame to read into
  while (!stop.load(std::memory_order_relaxed)) {
    ReadStatus status = source.Read(&frame);
    if (status == ReadStatus::kEnd || status == ReadStatus::kError) {
      return stop.load(std::memory_order_relaxed) ? ReadStatus::kEnd : status;
    }
    auto now = std::chrono::steady_clock::now();
    if (status == ReadStatus::kTimeout) {
      pipeline.Flush();
      last_flush = now;
      continue;
    }
    if (!pipeline.Push(frame)) break;  // stopped
    if (now - last_flush >= kMaxBatchDelay) {
      pipeline.Flush();
      last_flush = now;
    }
  }
  return ReadStatus::kEnd;
}

}  // namespace wf::capture
