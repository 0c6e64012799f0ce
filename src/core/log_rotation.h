// Rotation of the log file by size (core/log.h is the logger).
//
// When the next record would take the file past max_bytes, the logger's
// writer thread closes it, shifts the old files up (<file>.1 becomes
// <file>.2, ..., the oldest beyond `keep` is replaced), renames it to
// <file>.1 and opens <file> anew with the old file's permissions (Windows:
// the folder's ACL, as before). Records are whole and in order across the
// files; a record larger than the limit gets a file of its own. A failure
// report (WriteErrorLog), which writes on its caller's thread, never rotates:
// it may take the file a little past the limit until the writer's next
// batch. A failed rotation (another program holds an old file open on
// Windows) is logged once, in the file, and tried again when the file has
// grown by another max_bytes; nothing is lost meanwhile.
//
// Thread-safe.
#pragma once

#include <cstdint>

#include "core/config.h"
#include "core/error.h"

namespace wf::core {

struct LogRotation {
  static constexpr uint64_t kDefaultMaxBytes = 10u << 20;
  static constexpr int kDefaultKeep = 3;
  uint64_t max_bytes = kDefaultMaxBytes;  // 0: never rotate
  int keep = kDefaultKeep;                // old files kept; below 1 counts as 1
};

// InitLogging (core/log.h) with rotation settings other than the defaults.
[[nodiscard]] Status InitLogging(const Config& config, const LogRotation& rotation);

}  // namespace wf::core
