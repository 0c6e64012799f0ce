// What the local address set asks the operating system (local_address.cc
// holds the rules): the host's addresses, how it reports their changes, and
// the address text parser. Linux: getifaddrs and rtnetlink notifications
// (local_address_linux.cc); Windows: GetAdaptersAddresses, polled
// (local_address_windows.cc); tests: tests/fakes/fake_capture_addresses.h.
//
// Thread safety: an AddressOs may be called from any thread; an
// AddressChanges is waited on by one thread and stopped from any.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/local_address.h"
#include "core/error.h"

namespace wf::capture::internal {

class AddressChanges {
 public:
  enum class Wake { kMaybeChanged, kStopped };
  virtual ~AddressChanges() = default;
  // Blocks until the addresses may have changed (the system reported a
  // change, reports were lost, or a poll interval passed) or Stop was
  // called (then, and on a failure to wait, kStopped).
  virtual Wake Wait() = 0;
  virtual void Stop() = 0;
};

class AddressOs {
 public:
  virtual ~AddressOs() = default;
  // Text forms of every unicast address of every interface, all families;
  // nothing when the interfaces cannot be listed.
  virtual std::optional<std::vector<std::string>> List() = 0;
  // Subscribes to address changes. Errors: "<what failed>: <system text>".
  [[nodiscard]] virtual Result<std::unique_ptr<AddressChanges>> Subscribe() = 0;
};

AddressOs& SystemAddressOs();

// The system's parser of an address text: fills `out` (4 or 16 bytes, as
// `size`) and returns true when `text` is an address of that size.
bool ParseAddressText(const std::string& text, int size, uint8_t* out);

// HostAddressWatcher::Start on `os`.
[[nodiscard]] Result<std::unique_ptr<HostAddressWatcher>> WatchAddresses(AddressOs& os,
                                                                         LiveAddresses& target);

}  // namespace wf::capture::internal
