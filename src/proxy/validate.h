// The input checks of the network settings routes: PAC URLs, global proxy
// settings and process names (also used by the process routes), plus the
// textual IP address rule shared with the DNS checks. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace wf::proxy {

// Characters refused in URLs and hosts because the values end up in system
// settings and tool arguments: & | ; ` $ ( ) { } [ ] < > backslash.
inline constexpr std::string_view kIllegalUrlCharacters = "&|;`$(){}[]<>\\";
// The same list plus both quotes, for names (process and interface names).
inline constexpr std::string_view kIllegalNameCharacters = "&|;`$(){}[]<>\\\"'";

// Returns the URL unchanged when it passes. Errors:
//  - "url contains illegal characters" (see kIllegalUrlCharacters);
//  - `parse "<url>": <reason>` when it is not an RFC 3986 URL reference;
//  - "url must use http or https protocol" (scheme compared without case;
//    an empty URL ends here too).
[[nodiscard]] Result<std::string> ValidatePacURL(std::string_view url);

// Errors: "host contains illegal characters" (an empty host passes);
// "port must be numeric" unless the port is a signed 64-bit decimal (no
// range check: 0, -1 and 70000 pass); "bypass domain contains illegal
// characters" when a piece of the bypass text split at single blanks holds
// one of kIllegalUrlCharacters other than < and > (so "<local>" passes).
[[nodiscard]] Status ValidateGlobalProxy(std::string_view host, std::string_view port,
                                         std::string_view bypass);

// Errors: "process name cannot be empty"; "process name contains illegal
// characters" (see kIllegalNameCharacters).
[[nodiscard]] Status ValidateProcessName(std::string_view name);

// True for a textual IP address: IPv4 in four decimal parts without leading
// zeros, or IPv6 without a zone ("::1", "::ffff:1.2.3.4").
bool IsIPAddress(std::string_view text);

// The signed 64-bit decimal the global proxy port must be ("+80", "-1").
bool ParseInt64(std::string_view text, int64_t* out);

}  // namespace wf::proxy
