// Small text helpers shared by the Linux readers and the Windows value
// rules. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace wf::system::internal {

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
