/*
 * Derives the relay limits from one open-file count. The floors keep a tiny limit from giving an
 * empty reserve or budget.
 */
#include "forward/limits.h"

#include <algorithm>

#include "platform/open_files.h"

namespace wf::forward {
namespace {

constexpr int64_t kMinReserve = 128;
constexpr int64_t kReserveShare = 8;  // one descriptor in eight
constexpr int64_t kMinRelayDescriptors = 16;

}  // namespace

RelayLimits RelayLimitsFor(int64_t open_files) {
  RelayLimits limits;
  limits.reserve = std::max(kMinReserve, open_files / kReserveShare);
  // With open_files = 0 the reserve is 128 and the budget still 16 descriptors, so total() is 8
  // and per_forwarder 8 * 3 / 4 = 6.
  limits.relay_descriptors = std::max(kMinRelayDescriptors, open_files - limits.reserve);
  limits.per_forwarder = limits.total() * 3 / 4;
  return limits;
}

RelayLimits ProcessRelayLimits() { return RelayLimitsFor(platform::OpenFileLimit()); }

}  // namespace wf::forward
