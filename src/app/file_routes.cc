#include "app/file_routes.h"

#include <chrono>
#include <string_view>

#include "app/file_system.h"
#include "core/log.h"
#include "core/timefmt.h"
#include "json/bind.h"
#include "json/json.h"
#include "platform/make_dirs.h"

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
  if (std::string why = fs::ShapeRefusal(path); !why.empty()) {
    core::Log("Invalid file path: {}", why);
    return res.Envelope(400, "Invalid file path: " + why);
  }
  std::string cleaned = fs::Clean(path);
  if (cleaned != path) core::Log("Path contains traversal elements: {} -> {}", path, cleaned);
  if (!fs::Usable(path)) {
    core::Log("Invalid relative file path: {}", path);
    return res.Envelope(400, "Invalid relative file path");
  }
  if (std::string why = fs::PlaceRefusal(cleaned); !why.empty()) {
    core::Log("Invalid file path: {}: {}", path, why);
    return res.Envelope(400, "Invalid file path: " + why);
  }
  core::Log("Writing file: {}", path);
  // The file system works on the cleaned path: ".." is resolved lexically, as
  // clients expect, rather than through a directory that may not exist.
  if (Status s = platform::MakeDirs(fs::Dir(cleaned)); !s.ok()) {
    core::Log("Failed to create directory: {}", s.error().text());
    return res.Envelope(500, "Failed to create directory: " + s.error().text());
  }
  if (Status s = fs::WriteWhole(cleaned, bound->Content); !s.ok()) {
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
  if (fs::Missing(*path)) {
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
