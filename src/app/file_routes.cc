#include "app/file_routes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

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

const json::Record<WriteFileRequest>& WriteFileSpec() {
  static const auto record =
      json::Record<WriteFileRequest>("WriteFileRequest")
          .Field("FilePath", "filePath", &WriteFileRequest::FilePath, json::kRequired)
          .Field("Content", "content", &WriteFileRequest::Content, json::kRequired);
  return record;
}

// mkdir -p with 0755 for every directory it creates; errors read "mkdir <dir>: <reason>".
Status MakeDirs(const std::string& dir) {
  if (dir.empty() || dir == "." || dir == "/") return OkStatus();
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return OkStatus();
    return Error("mkdir " + dir + ": not a directory");
  }
  Status parent = MakeDirs(DirPath(dir));
  if (!parent.ok()) return parent;
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return Error("mkdir " + dir + ": " + ErrnoText(errno));
  }
  return OkStatus();
}

Status WriteWhole(const std::string& path, const std::string& content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Error("open " + path + ": " + ErrnoText(errno));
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

std::string PathData(std::string_view key, const std::string& path) {
  json::Writer w;
  w.BeginObject().Key(key).String(path).EndObject();
  return w.Take();
}

void WriteFile(const http::Request& req, http::Response& res) {
  core::Log("Received write file request");
  auto bound = WriteFileSpec().Bind(req.body);
  if (!bound.ok()) {
    core::Log("Failed to parse write file request: {}", bound.error().text());
    return res.Envelope(400, bound.error().text());
  }
  const std::string& path = bound->FilePath;
  std::string cleaned = CleanPath(path);
  if (cleaned != path) core::Log("Path contains traversal elements: {} -> {}", path, cleaned);
  if (path[0] != '/' && !IsLocalPath(path)) {
    core::Log("Invalid relative file path: {}", path);
    return res.Envelope(400, "Invalid relative file path");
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
