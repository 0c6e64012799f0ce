// The set of this host's own addresses, used to tell a packet's direction.
//
// Addresses are kept in their text form (dotted decimal for IPv4 and
// IPv4-mapped IPv6, RFC 5952 for other IPv6), so an IPv6 packet carrying the
// mapped form of a local IPv4 address counts as local too.
//
// Thread safety: a LocalAddressSet is immutable after construction. Host()
// builds the process-wide set exactly once (concurrent first callers wait).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "capture/decoder.h"

namespace wf::capture {

class LocalAddressSet {
 public:
  // `texts` are address texts; each is normalised through its parsed form,
  // so "::FFFF:10.0.0.1" and "10.0.0.1" are the same entry. Texts that do
  // not parse as an address are kept as given.
  explicit LocalAddressSet(const std::vector<std::string>& texts);

  // This host's addresses, listed once per process on first use (all
  // interfaces, all families) and never refreshed. When the interfaces
  // cannot be listed the set stays empty.
  static const LocalAddressSet& Host();

  // An absent address is never local.
  bool Contains(const IpAddress& address) const;
  size_t size() const { return texts_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_set<std::string, Hash, std::equal_to<>> texts_;
};

// Parses an IPv4 or IPv6 address text ("10.0.0.1", "2001:db8::1").
// Returns an absent address (size 0) when the text is neither.
IpAddress ParseAddress(const std::string& text);

}  // namespace wf::capture
