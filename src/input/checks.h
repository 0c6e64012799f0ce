// Input rules shared by the subsystems: the characters refused in values
// that end up in system settings and tool arguments, the process-name check
// (one rule for starting and killing), textual IP addresses and the signed
// decimal. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"

namespace wf::input {

// Characters refused in URLs and hosts because the values end up in system
// settings and tool arguments: & | ; ` $ ( ) { } [ ] < > backslash.
inline constexpr std::string_view kIllegalUrlCharacters = "&|;`$(){}[]<>\\";
// The same list plus both quotes, for names (process and interface names).
inline constexpr std::string_view kIllegalNameCharacters = "&|;`$(){}[]<>\\\"'";
// The URL list without < and >, for a proxy bypass list, where "<local>"
// stands for the plain host names.
inline constexpr std::string_view kIllegalBypassCharacters = "&|;`$(){}[]\\";

// True when `text` holds any of `chars`.
inline bool HasAny(std::string_view text, std::string_view chars) {
  return text.find_first_of(chars) != std::string_view::npos;
}

// Errors: "process name cannot be empty"; "process name contains illegal
// characters" (see kIllegalNameCharacters).
[[nodiscard]] Status ValidateProcessName(std::string_view name);

// True for a textual IP address: IPv4 in four decimal parts without leading
// zeros, or IPv6 without a zone ("::1", "::ffff:1.2.3.4").
bool IsIPAddress(std::string_view text);

// A signed 64-bit decimal with an optional sign ("+80", "-1"); nothing else,
// not even blanks. Sets *out (when not null) only on success.
bool ParseInt64(std::string_view text, int64_t* out);

}  // namespace wf::input
