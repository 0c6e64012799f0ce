// POSIX path rules as pure functions over UTF-8 text: the Linux build's
// lexical handling of client-given paths ("/" the only separator), beside
// the Windows rules of core/win_path.h.
//
// Thread-safe (no state).
#pragma once

#include <string>
#include <string_view>

namespace wf::core::posixpath {

// The shortest lexically equivalent path: repeated separators, "." elements
// and resolvable ".." elements removed; "" becomes ".".
std::string Clean(std::string_view path);

// The directory part of a path, cleaned ("a/b/c" gives "a/b", "c" gives ".").
std::string Dir(std::string_view path);

// A relative path that stays below the directory it is resolved against:
// not empty, not absolute, and cleaned neither ".." nor starting with "../".
bool IsLocal(std::string_view path);

}  // namespace wf::core::posixpath
