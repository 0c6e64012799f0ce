// Quoting of values inside log lines and error texts: a double-quoted text
// with backslash escapes for quotes, backslashes and non-printable bytes
// (\xHH for bytes that are not UTF-8); valid UTF-8 above ASCII is kept as it
// is. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace wf::core {

// Quote("a \"b\"\n") == "\"a \\\"b\\\"\\n\""
std::string Quote(std::string_view s);

}  // namespace wf::core
