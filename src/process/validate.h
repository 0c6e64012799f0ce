// The check applied to client-given process names (the start route here and
// the kill-by-name route of the proxy subsystem). Pure and thread-safe.
#pragma once

#include <string_view>

#include "core/error.h"

namespace wf::process {

// Errors: "process name cannot be empty"; "process name contains illegal
// characters" when the name holds any of & | ; ` $ ( ) { } [ ] < > \ " '.
[[nodiscard]] Status ValidateProcessName(std::string_view name);

}  // namespace wf::process
