/*
 * Registers four routes on a router: a file write, an install, a health check and a version
 * report. Each handler gets an http::Exchange, reads or binds its input, refuses with a status and
 * two texts, or reports through the RouteTexts given at registration. The write handler runs the
 * fs checks in a fixed order (usable, then shape, then place) before it creates directories and
 * writes. The install and version lambdas capture the installer and config by reference, so both
 * must outlive the router.
 */
#include "app/file_routes.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string_view>

#include "app/file_system.h"
#include "core/log.h"
#include "core/timefmt.h"
#include "http/handler.h"
#include "json/bind.h"
#include "json/json.h"
#include "platform/make_dirs.h"

namespace wf::app {
namespace {

struct WriteFileRequest {
  std::string FilePath;
  std::string Content;
};

// Built once, on the first call, as a function-local static. Both fields are marked required, with
// "filePath" and "content" as their JSON names.
const json::Record<WriteFileRequest>& WriteFileRecord() {
  static const auto kRecord =
      json::Record<WriteFileRequest>("WriteFileRequest")
          .Field("FilePath", "filePath", &WriteFileRequest::FilePath, json::kRequired)
          .Field("Content", "content", &WriteFileRequest::Content, json::kRequired);
  return kRecord;
}

const http::RouteTexts kWriteFileTexts{
    .received = "Received write file request",
    .bad_body = "Failed to parse write file request",
    .failed = "Failed to write file",
    .succeeded = "Successfully wrote file: {}",
    .ok = "File written successfully"};
const http::RouteTexts kInstallTexts{
    .received = "Received install request",
    .failed = "Installation failed",
    .succeeded = "Installation completed successfully",
    .ok = "Installation completed successfully"};
const http::RouteTexts kHealthTexts{.ok = "Service is healthy"};
const http::RouteTexts kVersionTexts{.ok = "Version information"};

// Wraps one path in a single-member JSON object, such as key "filePath" with the path the client
// sent.
std::string PathData(std::string_view key, const std::string& path) {
  json::Writer w;
  w.BeginObject().Key(key).String(path).EndObject();
  return w.Take();
}

void WriteFile(http::Exchange& ex) {
  // An empty result ends the handler here, and it writes nothing further.
  std::optional<WriteFileRequest> bound = ex.Bind(WriteFileRecord());
  if (!bound) return;
  const std::string& path = bound->FilePath;
  // Cleaning only causes a log line and is never a reason to refuse. For example, on Linux
  // "a/../b.txt" is logged as cleaning to "b.txt" and then written there.
  std::string cleaned = fs::Clean(path);
  if (cleaned != path) core::Log("Path contains traversal elements: {} -> {}", path, cleaned);
  // Usable and ShapeRefusal judge the path as sent, while PlaceRefusal judges the cleaned one,
  // because the place that gets written is the cleaned path.
  if (!fs::Usable(path)) {
    return ex.Refuse(400, "Invalid relative file path",
                     fmt::format("Invalid relative file path: {}", path));
  }
  // The service's own refusals come after the rule clients know, so a path
  // that leaves the folder reads as such whatever else is wrong with it.
  if (std::string why = fs::ShapeRefusal(path); !why.empty()) {
    return ex.Refuse(400, "Invalid file path: " + why, "Invalid file path: " + why);
  }
  // On Linux this resolves symbolic links and stats the path. On Windows it only looks at the text
  // for device names and stream colons.
  if (std::string why = fs::PlaceRefusal(cleaned); !why.empty()) {
    return ex.Refuse(400, "Invalid file path: " + why,
                     fmt::format("Invalid file path: {}: {}", path, why));
  }
  core::Log("Writing file: {}", path);
  // The file system works on the cleaned path: ".." is resolved lexically, as
  // clients expect, rather than through a directory that may not exist.
  if (ex.Failed(platform::MakeDirs(fs::Dir(cleaned)), "Failed to create directory")) return;
  // The reply and the success log carry the path as the client sent it, not the cleaned path that
  // was written.
  if (ex.Failed(fs::WriteWhole(cleaned, bound->Content))) return;
  ex.Succeeded(path);
  ex.Ok(PathData("filePath", path));
}

void Install(InstallManager& installer, http::Exchange& ex) {
  // The path comes from the query string, not the body, and an empty value counts as missing.
  std::optional<std::string> path = ex.request().Query("filePath");
  if (!path || path->empty()) {
    return ex.Refuse(400, "filePath parameter is required", "File path parameter is missing");
  }
  core::Log("Installing from path: {}", *path);
  // Missing is true only when the path is certainly absent. Other lookup failures, such as access
  // denied, still reach the installer, which then gives its own error.
  if (fs::Missing(*path)) {
    const std::string missing = "Install path does not exist: " + *path;
    return ex.Refuse(400, missing, missing);
  }
  if (ex.Failed(installer.Install(*path))) return;
  // Called with no argument, because the install texts have no "{}" to fill.
  ex.Succeeded();
  ex.Ok(PathData("installPath", *path));
}

void Health(http::Exchange& ex) {
  json::Writer w;
  w.BeginObject()
      .Key("status").String("healthy")
      .Key("timestamp").String(core::FormatRfc3339(std::chrono::system_clock::now()))
      .Key("version").String(core::kVersion)
      .EndObject();
  ex.Ok(w.str());
}

void Version(const core::Config& config, http::Exchange& ex) {
  json::Writer w;
  // buildTime carries the time of the request, and platform is a boolean that is true on Windows.
  w.BeginObject()
      .Key("buildTime").String(core::FormatDateTime(std::chrono::system_clock::now()))
      .Key("platform").Bool(config.IsWindows)
      .Key("version").String(core::kVersion)
      .EndObject();
  ex.Ok(w.str());
}

}  // namespace

void RegisterFileRoutes(http::Router& router, InstallManager& installer,
                        const core::Config& config) {
  http::Add(router, "POST", "/file/write", kWriteFileTexts, WriteFile);
  http::Add(router, "POST", "/install", kInstallTexts,
            [&installer](http::Exchange& ex) { Install(installer, ex); });
  // Health and version are added with http::Exec::kInline, while the write and install routes use
  // Add's default.
  http::Add(router, "GET", "/health", kHealthTexts, Health, http::Exec::kInline);
  http::Add(
      router, "GET", "/version", kVersionTexts,
      [&config](http::Exchange& ex) { Version(config, ex); }, http::Exec::kInline);
}

}  // namespace wf::app
