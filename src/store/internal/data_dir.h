// The store's data directory on this platform (data_dir_linux.cc,
// data_dir_windows.cc). Paths are UTF-8.
//
// Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace wf::store::internal {

// The directory used when the client names none: TMPDIR, else /tmp on
// Linux; the system's temporary-path query on Windows (TMP, TEMP,
// USERPROFILE, then the Windows directory).
std::string DefaultDataDir();

// The database file's path in `dir`, cleaned by the platform's rules.
std::string DatabasePath(std::string_view dir, std::string_view file_name);

}  // namespace wf::store::internal
