// Lexical path rules for client-given file paths.
#pragma once

#include <string>
#include <string_view>

namespace wf::app {

// The shortest lexically equivalent path: repeated separators, "." elements
// and resolvable ".." elements removed; "" becomes ".".
std::string CleanPath(std::string_view path);

// The directory part of a path, cleaned ("a/b/c" gives "a/b", "c" gives ".").
std::string DirPath(std::string_view path);

// A relative path that stays below the directory it is resolved against:
// not empty, not absolute, and cleaned neither ".." nor starting with "../".
bool IsLocalPath(std::string_view path);

// "permission denied" style text for an errno value.
std::string ErrnoText(int err);

}  // namespace wf::app
