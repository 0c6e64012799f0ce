// The text of a system error number, in the form error texts use after
// "context: " ("no such file or directory", "permission denied").
//
// Thread-safe (no state).
#pragma once

#include <string>

namespace wf::platform {

// The system's text for an errno value with its first letter lower-cased;
// a text that starts with an acronym keeps its case.
std::string ErrnoText(int err);

}  // namespace wf::platform
