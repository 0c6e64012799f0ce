#include "capture/local_address.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

#include "capture/internal/address_os.h"

namespace wf::capture {
namespace {

// Rebuilds the target whenever the system says the addresses may have
// changed and a fresh listing differs from the last one; a listing that
// fails keeps the set as it was.
class Watcher : public HostAddressWatcher {
 public:
  Watcher(internal::AddressOs& os, std::unique_ptr<internal::AddressChanges> changes,
          LiveAddresses& target, std::vector<std::string> last)
      : os_(os), changes_(std::move(changes)), target_(target), last_(std::move(last)) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~Watcher() override {
    changes_->Stop();
    thread_.join();
  }

 private:
  void Loop() {
    while (changes_->Wait() == internal::AddressChanges::Wake::kMaybeChanged) {
      std::optional<std::vector<std::string>> now = os_.List();
      if (!now.has_value() || *now == last_) continue;
      last_ = std::move(*now);
      target_.Replace(LocalAddressSet(last_));
    }
  }

  internal::AddressOs& os_;
  const std::unique_ptr<internal::AddressChanges> changes_;
  LiveAddresses& target_;
  std::vector<std::string> last_;  // the watcher thread's own once it runs
  std::thread thread_;
};

}  // namespace

IpAddress ParseAddress(const std::string& text) {
  IpAddress address;
  if (internal::ParseAddressText(text, 4, address.bytes.data())) {
    address.size = 4;
  } else if (internal::ParseAddressText(text, 16, address.bytes.data())) {
    address.size = 16;
  }
  return address;
}

LocalAddressSet LocalAddressSet::Host() {
  return LocalAddressSet(internal::SystemAddressOs().List().value_or(std::vector<std::string>{}));
}

Result<std::unique_ptr<HostAddressWatcher>> HostAddressWatcher::Start(LiveAddresses& target) {
  return internal::WatchAddresses(internal::SystemAddressOs(), target);
}

Result<std::unique_ptr<HostAddressWatcher>> internal::WatchAddresses(AddressOs& os,
                                                                     LiveAddresses& target) {
  Result<std::unique_ptr<AddressChanges>> changes = os.Subscribe();
  if (!changes.ok()) return Error::Wrap("address watch", changes.error());
  // Subscribed first, listed second: a change between the two is either in
  // the listing or reported afterwards.
  std::vector<std::string> now = os.List().value_or(std::vector<std::string>{});
  target.Replace(LocalAddressSet(now));
  return std::unique_ptr<HostAddressWatcher>(
      std::make_unique<Watcher>(os, std::move(*changes), target, std::move(now)));
}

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
