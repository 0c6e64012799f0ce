// The set of this host's own addresses, used to tell a packet's direction.
//
// An IPv6 packet carrying the IPv4-mapped form of a local IPv4 address
// counts as local too.
//
// A VPN adapter may come up (or change address) at any time, so the host's
// set is never built once for good: LiveAddresses holds the current set and
// swaps in a new one whole, and HostAddressWatcher rebuilds it whenever the
// kernel reports an address change.
//
// Thread safety: a LocalAddressSet is immutable after construction.
// LiveAddresses and HostAddressWatcher may be used from any thread.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "capture/decoder.h"
#include "core/error.h"
#include "core/mutex.h"

namespace wf::capture {

class LocalAddressSet {
 public:
  // `texts` are address texts; each is normalised through its parsed form,
  // so "::FFFF:10.0.0.1" and "10.0.0.1" are the same entry. Texts that do
  // not parse as an address can match nothing and are left out.
  explicit LocalAddressSet(const std::vector<std::string>& texts);

  // This host's addresses as they are now (all interfaces, all families).
  // When the interfaces cannot be listed the set is empty.
  static LocalAddressSet Host();

  // An absent address is never local.
  bool Contains(const IpAddress& address) const;
  // Distinct addresses (texts that do not parse are not counted).
  size_t size() const { return addresses_.size(); }

 private:
  // An address's 16-byte form (IPv4 as IPv4-mapped IPv6) as two words.
  struct Key {
    uint64_t high = 0;
    uint64_t low = 0;
    auto operator<=>(const Key&) const = default;
  };
  static Key KeyOf(const IpAddress& a);

  // Sorted and unique.
  std::vector<Key> addresses_;
};

// The current set of local addresses, replaced whole. Readers on the packet
// path compare Generation() (one atomic load, no lock) with the generation
// of the set they hold and only call Current() when it changed.
class LiveAddresses {
 public:
  explicit LiveAddresses(LocalAddressSet initial);
  LiveAddresses(const LiveAddresses&) = delete;
  LiveAddresses& operator=(const LiveAddresses&) = delete;

  // The current set; the caller may keep it as long as it likes.
  std::shared_ptr<const LocalAddressSet> Current() const;
  // Raised by every Replace (after the new set is in place).
  uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }
  void Replace(LocalAddressSet set);

 private:
  mutable wf::Mutex mu_;
  std::shared_ptr<const LocalAddressSet> current_ WF_GUARDED_BY(mu_);
  std::atomic<uint64_t> generation_{0};
};

// Rebuilds `target` from the host's interfaces whenever the kernel reports
// that an IPv4 or IPv6 address was added or removed (rtnetlink address
// notifications), on a thread of its own; the destructor stops and joins it.
// The watcher lives in the network namespace of the thread that starts it.
class HostAddressWatcher {
 public:
  // Errors: "address watch: <system error>" when the notifications cannot
  // be subscribed to.
  [[nodiscard]] static Result<std::unique_ptr<HostAddressWatcher>> Start(LiveAddresses& target);
  virtual ~HostAddressWatcher() = default;
};

// Parses an IPv4 or IPv6 address text ("10.0.0.1", "2001:db8::1").
// Returns an absent address (size 0) when the text is neither.
IpAddress ParseAddress(const std::string& text);

}  // namespace wf::capture
