// What the file routes need from the platform's file system (Linux rules in
// file_system_linux.cc, Windows rules in file_system_windows.cc, the shared
// wording in file_system.cc). Paths are
// UTF-8 as the client sent them.
//
// Thread-safe (no state).
#pragma once

#include <cstddef>
#include <string>

#include "core/error.h"

namespace wf::app::fs {

// Shape checks on the path as sent: "" when it passes, else why not
// (a NUL character, too long, names a directory).
std::string ShapeRefusal(const std::string& path);

// The platform's lexical cleaning (on Windows separators become "\").
std::string Clean(const std::string& path);

// An absolute path, or a relative one that stays below the working
// directory (the platform's rules of a local path).
bool Usable(const std::string& path);

// Why the cleaned path must not be written ("" when it may): system
// directories, device paths, alternate data streams, existing targets that
// are not regular files.
// Looks only, never opens.
std::string PlaceRefusal(const std::string& cleaned);

// The directory part of a cleaned path.
std::string Dir(const std::string& cleaned);

// Writes `content` as the whole file (created 0644 where modes exist,
// truncated when present). Errors read "open <path>: <reason>" and the like.
[[nodiscard]] Status WriteWhole(const std::string& path, const std::string& content);

// True only when the path certainly does not exist (other lookup failures,
// such as access denied, give false).
bool Missing(const std::string& path);

// Shared by both halves (file_system.cc): the error of an open that found
// something other than a regular file, "open <path>: not a regular file".
Error NotRegularFile(const std::string& path);

// The platform's rules ShapeRefusal applies: the longest path in bytes, and
// the characters that separate path parts.
size_t MaxPathBytes();
bool IsSeparator(char c);

}  // namespace wf::app::fs
