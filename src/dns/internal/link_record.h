// The servers each link had before our first change, kept in a small JSON
// file so that they survive a restart of the service:
//   {"links":{"eth0":["192.168.1.1","2001:db8::1"]}}
// A link with a record has a change of ours in force.
//
// Thread-safe: every member takes mu_; the file is read by the constructor
// (an unreadable one is logged and ignored) and rewritten (temporary file,
// then rename) on every change.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/mutex.h"

namespace wf::dns::internal {

class LinkRecord {
 public:
  explicit LinkRecord(std::string path);

  const std::string& path() const { return path_; }

  // The saved servers of `link`, or nullopt when it has no record.
  std::optional<std::vector<std::string>> Saved(const std::string& link);
  // Records `servers` for `link` (also an empty list) and writes the file.
  [[nodiscard]] wf::Status Remember(const std::string& link, std::vector<std::string> servers);
  // Drops the record of `link` and writes the file.
  [[nodiscard]] wf::Status Forget(const std::string& link);

 private:
  wf::Status WriteLocked() WF_REQUIRES(mu_);

  const std::string path_;
  wf::Mutex mu_;
  std::map<std::string, std::vector<std::string>> links_ WF_GUARDED_BY(mu_);
};

}  // namespace wf::dns::internal
