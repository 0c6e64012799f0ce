#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>

#include "app/file_system.h"
#include "core/posix_path.h"
#include "platform/errno_text.h"

namespace wf::app::fs {

namespace {

constexpr char kSystemDirs[] = "system directories /proc, /sys and /dev are not writable";

bool UnderPseudoFileSystem(std::string_view absolute) {
  for (std::string_view root : {"/proc", "/sys", "/dev"}) {
    if (absolute.substr(0, root.size()) == root &&
        (absolute.size() == root.size() || absolute[root.size()] == '/')) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Looks only, never opens: a FIFO or a device must not even be opened.
std::string PlaceRefusal(const std::string& path) {
  std::string absolute = path;
  if (absolute[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) != nullptr) absolute = core::posixpath::Clean(std::string(cwd) + "/" + path);
  }
  if (UnderPseudoFileSystem(absolute)) return kSystemDirs;
  // Through symbolic links: the real location of the deepest part of the
  // path that exists (the target, its directory or an ancestor).
  char real[PATH_MAX];
  for (std::string probe = absolute; probe != "/" && probe != ".";) {
    if (::realpath(probe.c_str(), real) != nullptr) {
      if (UnderPseudoFileSystem(real)) return kSystemDirs;
      break;
    }
    probe = core::posixpath::Dir(probe);
  }
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return "target is not a regular file";
  }
  return "";
}

Status WriteWhole(const std::string& path, const std::string& content) {
  // O_NONBLOCK: a FIFO put in place after the check fails at once (no
  // reader) instead of holding a worker; truncation waits for the type check.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return Error("open " + path + ": " + platform::ErrnoText(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return NotRegularFile(path);
  }
  if (::ftruncate(fd, 0) != 0) {
    int err = errno;
    ::close(fd);
    return Error("truncate " + path + ": " + platform::ErrnoText(err));
  }
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Error("write " + path + ": " + platform::ErrnoText(err));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return Error("close " + path + ": " + platform::ErrnoText(errno));
  return OkStatus();
}

size_t MaxPathBytes() { return PATH_MAX - 1; }

bool IsSeparator(char c) { return c == '/'; }

std::string Clean(const std::string& path) { return core::posixpath::Clean(path); }

bool Usable(const std::string& path) {
  return path[0] == '/' || core::posixpath::IsLocal(path);
}

std::string Dir(const std::string& cleaned) { return core::posixpath::Dir(cleaned); }

bool Missing(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace wf::app::fs
