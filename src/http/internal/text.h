// Text helpers of the HTTP server: access-log fields and the escaping of
// paths between their decoded form, headers, HTML and log lines.
//
// Pure functions; they append to `out` so a caller can reuse its buffer.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace wf::http::internal {

// "123.456µs"-style text with three decimals ("812ns" below a microsecond).
void AppendLatency(std::string& out, std::chrono::nanoseconds d);
// `text` padded with blanks to `width` (on the right when `left`).
void AppendPadded(std::string& out, std::string_view text, size_t width, bool left);
// `text` with '"', '\' and control characters escaped ("\r", "\x00"), so a
// decoded path stays on one log line.
void AppendLogQuoted(std::string& out, std::string_view text);
// Percent-decoding into `out` (replaced): "%XX" is a byte, a malformed
// escape stays as written; "+" is a blank in a query component
// (`plus_is_space`) and stays a plus in a path.
void AssignUnescaped(std::string& out, std::string_view raw, bool plus_is_space);
// A decoded path encoded again for a Location header: all but unreserved
// characters, sub-delims, ':', '@' and '/' become "%XX".
void AppendPathEscaped(std::string& out, std::string_view path);
// & < > " ' as HTML character references.
void AppendHtmlEscaped(std::string& out, std::string_view text);

}  // namespace wf::http::internal
