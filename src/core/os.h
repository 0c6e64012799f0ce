// What core needs from the operating system, one implementation per platform
// (os_linux.cc, os_windows.cc). Texts are UTF-8 on every platform; the
// Windows implementation converts at the Win32 boundary.
//
// Thread-safe.
#pragma once

#include <time.h>

#include <string>
#include <string_view>

#include "core/error.h"

namespace wf::core {

// True in the Windows build.
bool IsWindowsBuild();

// The environment variable's value, "" when unset.
std::string GetEnv(const char* name);

// "linux"/"windows" and "amd64"/"arm64": lower-case OS and CPU words.
std::string PlatformOs();
std::string PlatformArch();

// Local time of `t` and its offset east of UTC in seconds.
void ToLocalTime(time_t t, struct tm* out, long* utc_offset);

// The log file: opened for appending (created 0644 when missing, not
// inherited by children). Errors read "open <path>: <reason>".
Result<int> OpenLogFile(const std::string& path);
// Writes all of `text` to the descriptor; false on a write error.
bool WriteAll(int fd, std::string_view text);
void CloseFile(int fd);
// The console's descriptors.
int StdoutFile();
int StderrFile();

}  // namespace wf::core
