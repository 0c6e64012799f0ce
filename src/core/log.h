// The service's one logger.
//
// Each record is "YYYY/MM/DD HH:MM:SS message\n" in local time, written whole
// to the log file (once InitLogging succeeded) and then to standard output.
// Before that, and for ever when it fails, records go to standard error.
// Records never interleave and keep their order, in the file and on the
// console.
//
// Callers never write: records go to a bounded queue (4 MiB) that one writer
// thread empties in batches, so no request waits for the disk or the console.
// A caller waits only while the queue is full; no record is ever dropped.
// Failure reports (WriteErrorLog) are on the file before the call returns.
// FlushLog and CloseLogFile write what is queued.
//
// Thread-safe: any thread may log at any time.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string_view>

#include "core/config.h"
#include "core/error.h"

namespace wf::core {

// Queues one record (adds the time prefix and a line break unless present).
void LogLine(std::string_view message);

template <typename... Args>
void Log(fmt::format_string<Args...> format, Args&&... args) {
  LogLine(fmt::format(format, std::forward<Args>(args)...));
}

// Where the router's access log and its failure reports go. These are raw
// writers: no time prefix is added. Defaults: stdout and stderr.
// WriteAccessLog queues; WriteErrorLog returns once its text is on the file
// (then on standard error), after everything queued before it.
void WriteAccessLog(std::string_view text);
void WriteErrorLog(std::string_view text);

// Opens the log file at LogPath(config) and points the logger and the two
// router writers at it (file first, then the console). Logs
// "Log file initialized at: <path>" on success.
[[nodiscard]] Status InitLogging(const Config& config);

// Returns once every record logged before the call has been written.
void FlushLog();


// Writes what is queued and closes the log file if InitLogging opened one;
// later records go to standard error only.
void CloseLogFile();

}  // namespace wf::core
