#include "app/file_routes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <string_view>
#include <vector>

#include "app/paths.h"
#include "core/log.h"
#include "core/timefmt.h"
#include "json/bind.h"
#include "json/json.h"

namespace wf::app {
namespace {

struct WriteFileRequest {
  std::string FilePath;
  std::string Content;
};

const json::Record<WriteFileRequest>& WriteFileRecord() {
  static const auto record =
      json::Record<WriteFileRequest>("WriteFileRequest")
          .Field("FilePath", "filePath", &WriteFileRequest::FilePath, json::kRequired)
          .Field("Content", "content", &WriteFileRequest::Content, json::kRequired);
  return record;
}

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

// Why `path` (cleaned, the form the file system sees) must not be written,
// or "" when it may. Looks only, never opens: a FIFO or a device must not
// even be opened.
std::string RefusalOf(const std::string& path) {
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

// Shape checks on the path as sent; "" when it passes.
std::string ShapeRefusal(const std::string& path) {
  if (path.find('\0') != std::string::npos) return "path contains a NUL character";
  if (path.size() >= PATH_MAX) return "path is longer than " + std::to_string(PATH_MAX - 1) + " bytes";
  if (path.back() == '/') return "path names a directory";
  return "";
}

std::string PathData(std::string_view key, const std::string& path) {
  json::Writer w;
  w.BeginObject().Key(key).String(path).EndObject();
  return w.Take();
}

void WriteFile(const http::Request& req, http::Response& res) {
  core::Log("Received write file request");
  auto bound = WriteFileRecord().Bind(req.body);
  if (!bound.ok()) {
    core::Log("Failed to parse write file request: {}", bound.error().text());
    return res.Envelope(400, bound.error().text());
  }
  const std::string& path = bound->FilePath;
  if (std::string why = ShapeRefusal(path); !why.empty()) {
    core::Log("Invalid file path: {}", why);
    return res.Envelope(400, "Invalid file path: " + why);
  }
  std::string cleaned = CleanPath(path);
  if (cleaned != path) core::Log("Path contains traversal elements: {} -> {}", path, cleaned);
  if (path[0] != '/' && !IsLocalPath(path)) {
    core::Log("Invalid relative file path: {}", path);
    return res.Envelope(400, "Invalid relative file path");
  }
  if (std::string why = RefusalOf(cleaned); !why.empty()) {
    core::Log("Invalid file path: {}: {}", path, why);
    return res.Envelope(400, "Invalid file path: " + why);
  }
  core::Log("Writing file: {}", path);
  // The file system works on the cleaned path: ".." is resolved lexically, as
  // clients expect, rather than through a directory that may not exist.
  if (Status s = MakeDirs(DirPath(cleaned)); !s.ok()) {
    core::Log("Failed to create directory: {}", s.error().text());
    return res.Envelope(500, "Failed to create directory: " + s.error().text());
  }
  if (Status s = WriteWhole(cleaned, bound->Content); !s.ok()) {
    core::Log("Failed to write file: {}", s.error().text());
    return res.Envelope(500, "Failed to write file: " + s.error().text());
  }
  core::Log("Successfully wrote file: {}", path);
  res.Envelope(200, "File written successfully", PathData("filePath", path));
}

void Install(InstallManager& installer, const http::Request& req, http::Response& res) {
  core::Log("Received install request");
  std::optional<std::string> path = req.Query("filePath");
  if (!path || path->empty()) {
    core::Log("File path parameter is missing");
    return res.Envelope(400, "filePath parameter is required");
  }
  core::Log("Installing from path: {}", *path);
  struct stat st{};
  if (::stat(path->c_str(), &st) != 0 && errno == ENOENT) {
    core::Log("Install path does not exist: {}", *path);
    return res.Envelope(400, "Install path does not exist: " + *path);
  }
  if (Status s = installer.Install(*path); !s.ok()) {
    core::Log("Installation failed: {}", s.error().text());
    return res.Envelope(500, "Installation failed: " + s.error().text());
  }
  core::Log("Installation completed successfully");
  res.Envelope(200, "Installation completed successfully", PathData("installPath", *path));
}

}  // namespace

void RegisterFileRoutes(http::Router& router, InstallManager& installer,
                        const core::Config& config) {
  router.Add("POST", "/file/write", WriteFile);
  router.Add("POST", "/install", [&installer](const http::Request& req, http::Response& res) {
    Install(installer, req, res);
  });
  router.Add(
      "GET", "/health",
      [](const http::Request&, http::Response& res) {
        json::Writer w;
        w.BeginObject()
            .Key("status").String("healthy")
            .Key("timestamp").String(core::FormatRfc3339(std::chrono::system_clock::now()))
            .Key("version").String(core::kVersion)
            .EndObject();
        res.Envelope(200, "Service is healthy", w.str());
      },
      http::Exec::kInline);
  router.Add(
      "GET", "/version",
      [&config](const http::Request&, http::Response& res) {
        json::Writer w;
        w.BeginObject()
            .Key("buildTime").String(core::FormatDateTime(std::chrono::system_clock::now()))
            .Key("platform").Bool(config.IsWindows)
            .Key("version").String(core::kVersion)
            .EndObject();
        res.Envelope(200, "Version information", w.str());
      },
      http::Exec::kInline);
}

}  // namespace wf::app
