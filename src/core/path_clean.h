// Lexical path cleaning shared by the platforms' path rules (Linux's in
// core/posix_path.h, Windows' in core/win_path.h).
//
// Thread-safe (no state).
#pragma once

#include <string>
#include <string_view>

namespace wf::core {

// Splits `path` at the characters `is_sep` accepts, drops empty and "."
// elements, resolves ".." against the element before it (a ".." at the root
// is dropped; at the front of a relative path it stays) and joins the rest
// with `sep`, with a leading `sep` when `path` starts with a separator. An
// empty result is ".".
std::string CleanElements(std::string_view path, bool (*is_sep)(char), char sep);

}  // namespace wf::core
