// The servers each link had before our first change, kept in a small JSON
// file so that they survive a restart of the service:
//   {"links":{"eth0":["192.168.1.1","2001:db8::1"]}}
// A link with a record has a change of ours in force.
//
// The file is trusted only as far as it is checked: its folder must not be
// writable by another user, the file must be a regular file (not a symbolic
// link) of the service's user that no other user can write, at most
// kMaxBytes long, and hold only valid link names and servers in resolvectl's
// form (linux_text::CheckLinkServer). A record that fails any check is never
// used, dropped or rewritten: every operation returns the error instead
// ("DNS record <path>: <reason>"), and reads it again on the next call, so a
// record repaired by hand is taken up without a restart. A missing file or
// folder is an empty record.
//
// Writes go to a new file of a unique name in the same folder (O_CREAT |
// O_EXCL | O_NOFOLLOW, mode 0600), synced, then renamed over the record, so
// a crash leaves the old record or the new one, and nothing planted in the
// folder is followed.
//
// Thread-safe. The file is read and written outside mu_, which guards only
// the links in memory: a status read never waits for a write's fsync.
// Remember and Forget take write_mu_ across the whole read-change-write, so
// writes take turns; the order is write_mu_, then mu_.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/mutex.h"
#include "dns/internal/record.h"

namespace wf::dns::internal {

class LinkRecord : public Record {
 public:
  // The largest record read or written: room for hundreds of servers.
  static constexpr size_t kMaxBytes = 64 * 1024;

  explicit LinkRecord(std::string path);

  const std::string& path() const { return path_; }

  // Errors: "DNS record <path>: <reason>".
  [[nodiscard]] Result<std::optional<std::vector<std::string>>> Saved(
      const std::string& link) override WF_EXCLUDES(mu_);
  // Record `servers` for `link` (also an empty list) and write the file.
  [[nodiscard]] wf::Status Remember(const std::string& link,
                                    std::vector<std::string> servers) override
      WF_EXCLUDES(write_mu_, mu_);
  // Drops the record of `link` and writes the file.
  [[nodiscard]] wf::Status Forget(const std::string& link) override WF_EXCLUDES(write_mu_, mu_);

 private:
  using Links = std::map<std::string, std::vector<std::string>>;

  // The links, read from the file when memory does not hold them yet.
  Result<Links> Current() WF_EXCLUDES(mu_);
  // File work: touches only the immutable members.
  Result<Links> Load() const;
  wf::Status Write(const Links& links) const;
  // Writes `links` and, once the file holds them, keeps them in memory.
  wf::Status Replace(const Links& links) WF_REQUIRES(write_mu_) WF_EXCLUDES(mu_);
  Error Fail(const std::string& reason) const;

  // Immutable after construction.
  const std::string path_;
  const std::string folder_;
  const std::string name_;

  // Writes take turns (see the file's comment). Taken before mu_.
  wf::Mutex write_mu_ WF_ACQUIRED_BEFORE(mu_);
  wf::Mutex mu_;
  // The file's links once read and trusted; a record that failed a check
  // is read again on the next call.
  bool loaded_ WF_GUARDED_BY(mu_) = false;
  Links links_ WF_GUARDED_BY(mu_);
};

}  // namespace wf::dns::internal
