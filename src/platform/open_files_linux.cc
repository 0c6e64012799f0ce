/*
 * Raises and reads the RLIMIT_NOFILE soft limit. Raising is skipped when the soft limit already
 * equals or exceeds the hard one, and a failed read reports 1024.
 */
#include "platform/open_files.h"

#include <sys/resource.h>

#include <limits>

namespace wf::platform {

void RaiseOpenFileLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

int64_t OpenFileLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;  // the usual default
  // An unlimited soft limit is reported as INT32_MAX so callers get a finite count.
  if (limit.rlim_cur == RLIM_INFINITY) return std::numeric_limits<int32_t>::max();
  return static_cast<int64_t>(limit.rlim_cur);
}

}  // namespace wf::platform
