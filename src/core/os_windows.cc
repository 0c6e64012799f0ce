#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "core/os.h"
#include "core/win32.h"

namespace wf::core {

bool IsWindowsBuild() { return true; }

std::string GetEnv(const char* name) {
  // The W variant: the ANSI environment would lose non-ASCII profile paths.
  const wchar_t* v = ::_wgetenv(Widen(name).c_str());
  return v == nullptr ? std::string() : Narrow(v);
}

std::string PlatformOs() { return "windows"; }

std::string PlatformArch() {
#if defined(__aarch64__)
  return "arm64";
#else
  return "amd64";
#endif
}

void ToLocalTime(time_t t, struct tm* out, long* utc_offset) {
  localtime_s(out, &t);
  // The local fields read as if they were UTC, minus the instant itself.
  struct tm copy = *out;
  *utc_offset = static_cast<long>(::_mkgmtime(&copy) - t);
}

Result<int> OpenLogFile(const std::string& path) {
  // Binary mode: records are written byte for byte, "\n" stays "\n".
  int fd = ::_wopen(Widen(path).c_str(), _O_RDWR | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
  if (fd < 0) return Error("open " + path + ": " + Win32ErrorText(_doserrno));
  return fd;
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    unsigned chunk = static_cast<unsigned>(std::min<size_t>(text.size(), 1u << 30));
    int n = ::_write(fd, text.data(), chunk);
    if (n < 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void CloseFile(int fd) { ::_close(fd); }

uint64_t FileSize(int fd) {
  const __int64 size = ::_filelengthi64(fd);
  return size < 0 ? 0 : static_cast<uint64_t>(size);
}

// Windows files carry an ACL inherited from their folder, not mode bits: a
// file created anew in the same folder gets the same access.
int FileMode(int) { return -1; }

Status SetFileMode(int, const std::string&, int) { return OkStatus(); }

Status RenameOver(const std::string& from, const std::string& to) {
  if (::MoveFileExW(Widen(from).c_str(), Widen(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return OkStatus();
  }
  const DWORD err = ::GetLastError();
  if (err == ERROR_FILE_NOT_FOUND) return OkStatus();
  return Error("rename " + from + " " + to + ": " + Win32ErrorText(err));
}

int StdoutFile() { return 1; }
int StderrFile() { return 2; }

}  // namespace wf::core
