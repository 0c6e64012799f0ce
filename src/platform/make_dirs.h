// Creating a directory and its missing ancestors, the way the service makes
// every folder it owns (the store's data folder, the file routes' targets).
// Twins: make_dirs_linux.cc (mode 0755 before the umask), make_dirs_windows.cc.
//
// Thread-safe (no state); two callers racing to make the same folder both
// succeed.
#pragma once

#include <string>

#include "core/error.h"

namespace wf::platform {

// Creates `dir` (UTF-8; on Windows either separator) and its missing
// ancestors; success when it already is a directory. Errors read "mkdir
// <path>: <reason>", naming the directory that could not be made, e.g.
// "mkdir /a/file: not a directory", "mkdir /root/x: permission denied".
[[nodiscard]] Status MakeDirs(const std::string& dir);

}  // namespace wf::platform
