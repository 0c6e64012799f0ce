#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>
#include <vector>

#include "app/file_system.h"
#include "app/paths.h"

namespace wf::app::fs {

// mkdir -p with 0755 for every directory it creates; errors read "mkdir <dir>: <reason>".
// Iterative, and working in one buffer: a path of thousands of components
// costs neither stack nor a copy per component.
Status MakeDirs(const std::string& dir) {
  if (dir.empty() || dir == "." || dir == "/") return OkStatus();
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return OkStatus();
    return Error("mkdir " + dir + ": not a directory");
  }
  std::string buf = dir;
  // Walk back to the deepest ancestor that exists, then create forward.
  size_t end = buf.size();
  std::vector<size_t> missing{end};
  for (;;) {
    size_t slash = buf.rfind('/', end - 1);
    if (slash == std::string::npos || slash == 0) break;
    buf[slash] = '\0';
    const bool exists = ::stat(buf.c_str(), &st) == 0;
    buf[slash] = '/';
    if (exists) {
      if (!S_ISDIR(st.st_mode)) return Error("mkdir " + buf.substr(0, slash) + ": not a directory");
      break;
    }
    missing.push_back(slash);
    end = slash;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const size_t cut = *it;
    const char saved = cut < buf.size() ? buf[cut] : '\0';
    if (cut < buf.size()) buf[cut] = '\0';
    const bool made = ::mkdir(buf.c_str(), 0755) == 0 || errno == EEXIST;
    const int err = errno;
    if (cut < buf.size()) buf[cut] = saved;
    if (!made) return Error("mkdir " + buf.substr(0, cut) + ": " + ErrnoText(err));
  }
  return OkStatus();
}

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
    if (::getcwd(cwd, sizeof cwd) != nullptr) absolute = CleanPath(std::string(cwd) + "/" + path);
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
    probe = DirPath(probe);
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
  if (fd < 0) return Error("open " + path + ": " + ErrnoText(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error("open " + path + ": not a regular file");
  }
  if (::ftruncate(fd, 0) != 0) {
    int err = errno;
    ::close(fd);
    return Error("truncate " + path + ": " + ErrnoText(err));
  }
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Error("write " + path + ": " + ErrnoText(err));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return Error("close " + path + ": " + ErrnoText(errno));
  return OkStatus();
}

std::string ShapeRefusal(const std::string& path) {
  if (path.find('\0') != std::string::npos) return "path contains a NUL character";
  if (path.size() >= PATH_MAX) return "path is longer than " + std::to_string(PATH_MAX - 1) + " bytes";
  if (path.back() == '/') return "path names a directory";
  return "";
}


std::string Clean(const std::string& path) { return CleanPath(path); }

bool Usable(const std::string& path) { return path[0] == '/' || IsLocalPath(path); }

std::string Dir(const std::string& cleaned) { return DirPath(cleaned); }

bool Missing(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace wf::app::fs
