// What core needs from the operating system, one implementation per platform
// (os_linux.cc, os_windows.cc). Texts are UTF-8 on every platform; the
// Windows implementation converts at the Win32 boundary.
//
// Thread-safe.
#pragma once

#include <time.h>

#include <cstdint>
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

// Log rotation. The size of the open file in bytes (0 when it cannot be
// told) and its permission bits (-1 where the platform has none to keep).
uint64_t FileSize(int fd);
int FileMode(int fd);
// Sets the permission bits of the open file (nothing where FileMode gives
// -1). Errors read "chmod <path>: <reason>".
Status SetFileMode(int fd, const std::string& path, int mode);
// Renames `from` to `to`, replacing `to`; a missing `from` is no error.
// Neither file may be open: Windows refuses to rename a file open without
// delete sharing, so the logger closes its file first on every platform.
// Errors read "rename <from> <to>: <reason>".
Status RenameOver(const std::string& from, const std::string& to);
// The console's descriptors.
int StdoutFile();
int StderrFile();

}  // namespace wf::core
