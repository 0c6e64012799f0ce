/*
 * Linux implementation of the core/os.h calls over POSIX system calls; descriptors are plain file
 * descriptors and error texts come from errno through strerror, read right after the failing call.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/os.h"

namespace wf::core {

bool IsWindowsBuild() { return false; }

std::string GetEnv(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::string PlatformOs() { return "linux"; }

std::string PlatformArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#else
  struct utsname u{};
  uname(&u);
  // On any other architecture this is the kernel's machine name; u is zeroed first, so a failed
  // uname gives "".
  return u.machine;
#endif
}

void ToLocalTime(time_t t, struct tm* out, long* utc_offset) {
  // localtime_r fills tm_gmtoff, a glibc field holding seconds east of UTC.
  localtime_r(&t, out);
  *utc_offset = out->tm_gmtoff;
}

Result<int> OpenLogFile(const std::string& path) {
  // O_APPEND puts every write at the current end of the file; O_CLOEXEC closes the descriptor in
  // exec'd children; 0644 applies only on creation, reduced by the umask.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return Error("open " + path + ": " + std::strerror(errno));
  return fd;
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      // A signal before any byte was written retries the call; a short write only advances past
      // the bytes written and loops.
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void CloseFile(int fd) { ::close(fd); }

uint64_t FileSize(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

int FileMode(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return -1;
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
  return static_cast<int>(st.st_mode & 07777);
}

Status SetFileMode(int fd, const std::string& path, int mode) {
  // A negative mode, as a failed FileMode returns, sets nothing and counts as success.
  if (mode < 0 || ::fchmod(fd, static_cast<mode_t>(mode)) == 0) return OkStatus();
  return Error("chmod " + path + ": " + std::strerror(errno));
}

Status RenameOver(const std::string& from, const std::string& to) {
  // ENOENT counts as success, so shifting an old file that does not exist yet is no error.
  if (::rename(from.c_str(), to.c_str()) == 0 || errno == ENOENT) return OkStatus();
  return Error("rename " + from + " " + to + ": " + std::strerror(errno));
}

int StdoutFile() { return STDOUT_FILENO; }
int StderrFile() { return STDERR_FILENO; }

}  // namespace wf::core
