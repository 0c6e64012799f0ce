// Small text and file helpers shared by the Linux readers and the Windows
// value rules. All functions are pure or read only the named file;
// thread-safe.
#pragma once

#include <cstdint>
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

std::string_view TrimSpace(std::string_view s);
std::string ToLower(std::string_view s);
bool ContainsText(std::string_view haystack, std::string_view needle);
// A decimal unsigned number that is the whole text; nullopt otherwise.
std::optional<uint64_t> ParseUint(std::string_view s);
// Splits at runs of blanks and tabs, empty fields dropped.
std::vector<std::string_view> Fields(std::string_view line);
// The first `max` fields of `line` into `out`; returns how many there were
// (at most `max`). No allocation, for hot loops.
size_t SplitFields(std::string_view line, std::string_view* out, size_t max);
// The last path component ("/usr/bin/sleep" -> "sleep").
std::string_view BaseName(std::string_view path);

}  // namespace wf::system::internal
