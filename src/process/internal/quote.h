// Quoting of arguments for log lines: a double-quoted text with backslash
// escapes for quotes, backslashes and non-printable bytes; valid UTF-8 above
// ASCII is kept as it is. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace wf::process::internal {

// Quote("a \"b\"\n") == "\"a \\\"b\\\"\\n\""
std::string Quote(std::string_view s);

}  // namespace wf::process::internal
