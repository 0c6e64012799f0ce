// Time texts used in answers and log lines.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace wf::core {

using SystemTime = std::chrono::system_clock::time_point;

// RFC 3339 in local time with the UTC offset ("Z" when it is zero) and up to
// nine fractional digits, trailing zeros dropped (no fraction when zero).
// std::nullopt is the zero time, written 0001-01-01T00:00:00Z.
std::string FormatRfc3339(std::optional<SystemTime> t);

// "2025-01-27 06:19:03" in local time.
std::string FormatDateTime(SystemTime t);

// "2025/01/27 06:19:03" in local time (the log record prefix).
std::string FormatLogStamp(SystemTime t);

}  // namespace wf::core
