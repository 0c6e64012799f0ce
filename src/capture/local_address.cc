#include "capture/local_address.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace wf::capture {

LocalAddressSet::Key LocalAddressSet::KeyOf(const IpAddress& a) {
  std::array<uint8_t, 16> mapped{};
  if (a.size == 4) {
    mapped[10] = mapped[11] = 0xff;
    std::copy(a.bytes.begin(), a.bytes.begin() + 4, mapped.begin() + 12);
  } else {
    mapped = a.bytes;
  }
  LocalAddressSet::Key key;
  std::memcpy(&key.high, mapped.data(), 8);
  std::memcpy(&key.low, mapped.data() + 8, 8);
  return key;
}

LocalAddressSet::LocalAddressSet(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    IpAddress parsed = ParseAddress(text);
    if (!parsed.empty()) addresses_.push_back(KeyOf(parsed));
  }
  std::sort(addresses_.begin(), addresses_.end());
  addresses_.erase(std::unique(addresses_.begin(), addresses_.end()), addresses_.end());
}

LiveAddresses::LiveAddresses(LocalAddressSet initial)
    : current_(std::make_shared<const LocalAddressSet>(std::move(initial))) {}

std::shared_ptr<const LocalAddressSet> LiveAddresses::Current() const {
  wf::MutexLock lock(mu_);
  return current_;
}

void LiveAddresses::Replace(LocalAddressSet set) {
  auto fresh = std::make_shared<const LocalAddressSet>(std::move(set));
  std::shared_ptr<const LocalAddressSet> old;
  {
    wf::MutexLock lock(mu_);
    old = std::exchange(current_, std::move(fresh));
  }
  generation_.fetch_add(1, std::memory_order_acq_rel);
  // `old` is released here, outside the lock (a reader may still hold it).
}

bool LocalAddressSet::Contains(const IpAddress& address) const {
  if (address.empty()) return false;
  const Key key = KeyOf(address);
  // A host mostly has a handful of addresses, where a scan of two-word
  // compares beats any search structure.
  if (addresses_.size() > 16) return std::binary_search(addresses_.begin(), addresses_.end(), key);
  return std::find(addresses_.begin(), addresses_.end(), key) != addresses_.end();
}

}  // namespace wf::capture
