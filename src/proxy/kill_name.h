// The check of a kill-by-name request's name. Kill matches "*<name>*" with
// shell wildcards ('*' any run, '?' one character), so a name made only of
// wildcards would match every process the service may signal (as root, the
// whole machine). Shared by the route and the manager. Pure and thread-safe.
#pragma once

#include <string_view>

#include "core/error.h"

namespace wf::proxy {

// ValidateProcessName, then: "process name cannot be only wildcards" for a
// name of '*' and '?' alone. A wildcard among other characters ("chrom*",
// "note?ad") passes.
[[nodiscard]] Status ValidateKillName(std::string_view name);

}  // namespace wf::proxy
