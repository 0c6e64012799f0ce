// The servers each link had before the service's first change of it, for
// platforms where handing a link back to the system does not give its
// servers back (Linux: `resolvectl revert` leaves the link empty until its
// DHCP client pushes them again). A link with a record has a change of ours
// in force; a link without one is automatic.
//
// Implementations: LinkRecord (link_record.h, a file) and the in-memory
// fake of tests/fakes/fake_dns_backend.h.
//
// Thread-safe: every operation may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace wf::dns::internal {

class Record {
 public:
  virtual ~Record() = default;

  // The saved servers of `link`, or nullopt when it has no record.
  [[nodiscard]] virtual Result<std::optional<std::vector<std::string>>> Saved(
      const std::string& link) = 0;
  // Records `servers` for `link` (also an empty list).
  [[nodiscard]] virtual wf::Status Remember(const std::string& link,
                                            std::vector<std::string> servers) = 0;
  // Drops the record of `link`.
  [[nodiscard]] virtual wf::Status Forget(const std::string& link) = 0;
};

}  // namespace wf::dns::internal
