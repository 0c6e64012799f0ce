// The input checks of the network settings routes: PAC URLs and global proxy
// settings (the rules shared with other subsystems, process names among
// them, are input/checks.h). Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace wf::proxy {

// Returns the URL unchanged when it passes. Errors:
//  - "url contains illegal characters" (see input::kIllegalUrlCharacters);
//  - `parse "<url>": <reason>` when it is not an RFC 3986 URL reference;
//  - "url must use http or https protocol" (scheme compared without case;
//    an empty URL ends here too).
[[nodiscard]] Result<std::string> ValidatePacURL(std::string_view url);

// Errors: "host contains illegal characters" (an empty host passes);
// "port must be numeric" unless the port is input::ParseInt64's decimal (no
// range check: 0, -1 and 70000 pass); "bypass domain contains illegal
// characters" when a piece of the bypass text split at single blanks holds
// one of input::kIllegalBypassCharacters (so "<local>" passes).
[[nodiscard]] Status ValidateGlobalProxy(std::string_view host, std::string_view port,
                                         std::string_view bypass);

}  // namespace wf::proxy
