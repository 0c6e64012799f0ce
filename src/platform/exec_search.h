// Executable search: the directories of PATH, like a shell finds a command
// (on Windows also the PATHEXT extensions, see windows_rules.h). Pure
// functions of the file system and the environment; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace wf::platform {

// Finds the program that `file` names.
//  - A name containing "/" is a path: it is returned unchanged when it names
//    a regular file with an execute bit.
//  - A bare name is looked up in each directory of `path_list` (PATH when
//    nullptr), in order; the first regular file with an execute bit wins.
//    Empty and relative directories are skipped, so a command is never found
//    relative to the service's working directory.
// Errors: `exec: "<file>": executable file not found in $PATH` for bare names,
// `exec: "<file>": <reason>` for paths.
[[nodiscard]] Result<std::string> LookPath(std::string_view file, const char* path_list = nullptr);
// The error of a failed search, as both platforms word it (exec_search.cc):
// `exec: "<file>": <reason>`.
Error SearchError(std::string_view file, std::string_view reason);

// The path rules the search follows ("/x" on Linux; "C:\x" and "\\host\share"
// on Windows).
bool IsAbsolutePath(std::string_view path);
// The directory part of a program path ("." when it has none).
std::string DirOf(std::string_view path);
// True when something exists at `path`.
bool PathExists(const std::string& path);

// True when the system runs the program found by the search through a
// command interpreter that reads its arguments by the interpreter's own
// rules (Windows: a batch file, run by cmd). Linux: never.
bool RunsThroughInterpreter(std::string_view program);
// For such a program: OK when `arg` reaches it as itself, else why not
// (windows_rules.h, CheckBatchArgument). Linux: always OK.
[[nodiscard]] Status CheckInterpreterArgument(std::string_view arg);

}  // namespace wf::platform
