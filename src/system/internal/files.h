// File helpers of the Linux readers: whole files, lines, links and
// directory listings of procfs, sysfs and the rest of the tree. Each reads
// only the named file; thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace wf::system::internal {

// The whole file (procfs and sysfs files report size 0, so it reads until
// end of file). Errors: "open <path>: <reason>" / "read <path>: <reason>".
[[nodiscard]] Result<std::string> ReadFile(const std::string& path);
// Calls `line` for every line of the file (without its '\n'), reading in
// large chunks: procfs tables of tens of thousands of rows are produced per
// read call, so few large reads cost the kernel far less than many small
// ones, and no copy of the whole file is kept. Errors as ReadFile.
[[nodiscard]] Status ForEachLine(const std::string& path,
                                 const std::function<void(std::string_view line)>& line);
// ReadFile with surrounding white space removed; nullopt on any failure.
std::optional<std::string> ReadTrimmed(const std::string& path);
// The target of a symbolic link; nullopt when it is not one or unreadable.
std::optional<std::string> ReadLink(const std::string& path);
// Names in a directory, "." and ".." left out. Error: "open <path>: <reason>".
[[nodiscard]] Result<std::vector<std::string>> ListDir(const std::string& path);

}  // namespace wf::system::internal
