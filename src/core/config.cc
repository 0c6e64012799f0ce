/*
 * Picks the temporary and log directories from environment variables by per-platform rules, and
 * joins paths with std::filesystem on POSIX or the winpath helpers on Windows, so either
 * platform's rules run on any build. LogPath falls back from the log directory to the temporary
 * one. FsPath and PathText carry UTF-8 text across the std::filesystem boundary through char8_t
 * strings.
 */
#include "core/config.h"

#include "core/log.h"
#include "core/os.h"
#include "core/win_path.h"

namespace wf::core {
namespace {

std::string PosixJoin(std::initializer_list<std::string_view> parts) {
  std::filesystem::path p;
  for (std::string_view part : parts) p /= std::string(part);
  // lexically_normal cleans the path without touching the disk, e.g. {"/home/u", "x/../y"} gives
  // "/home/u/y".
  return p.lexically_normal().string();
}

std::string Join(bool windows, std::initializer_list<std::string_view> parts) {
  return windows ? winpath::Join(parts) : PosixJoin(parts);
}

}  // namespace

Result<std::string> TempDirRule(bool windows, const EnvLookup& env) {
  if (!windows) {
    std::string dir = env("TMPDIR");
    // An unset TMPDIR reads "" from the lookup, so unset and empty both give "/tmp".
    return dir.empty() ? std::string("/tmp") : dir;
  }
  for (const char* name : {"TEMP", "TMP"}) {
    if (std::string dir = env(name); !dir.empty()) return dir;
  }
  if (std::string profile = env("USERPROFILE"); !profile.empty()) {
    return winpath::Join({profile, "AppData", "Local", "Temp"});
  }
  return std::string("C:\\Temp");
}

Result<std::string> LogDirRule(bool windows, const EnvLookup& env, const std::string& app_name) {
  if (!windows) {
    std::string home = env("HOME");
    if (home.empty()) return Error("file does not exist");
    return PosixJoin({home, ".local", "share", app_name, "logs"});
  }
  if (std::string appdata = env("APPDATA"); !appdata.empty()) {
    return winpath::Join({appdata, app_name, "logs"});
  }
  if (std::string profile = env("USERPROFILE"); !profile.empty()) {
    return winpath::Join({profile, "AppData", "Roaming", app_name, "logs"});
  }
  return Error("file does not exist");
}

Result<std::string> Config::GetTempDir() const { return TempDirRule(IsWindows, GetEnv); }

Result<std::string> Config::GetLogDir() const { return LogDirRule(IsWindows, GetEnv, AppName); }

Config MakeConfig(std::string name, int64_t port) {
  Config c;
  c.AppName = name.empty() ? std::string(kDefaultAppName) : std::move(name);
  // Zero or a negative port, e.g. -5, gives kDefaultPort; 8080 stays 8080.
  c.Port = port <= 0 ? kDefaultPort : port;
  c.IsWindows = IsWindowsBuild();
  return c;
}

std::string JoinPath(const Config& config, std::initializer_list<std::string_view> parts) {
  return Join(config.IsWindows, parts);
}

std::string LogPath(const Config& config) {
  Result<std::string> dir = config.GetLogDir();
  if (dir.ok()) return JoinPath(config, {*dir, kLogFileName});
  Log("Warning: Unable to get log directory: {}", dir.error().text());
  // TempDirRule returns a path on every branch, so this result always holds a value.
  return JoinPath(config, {*config.GetTempDir(), kLogFileName});
}

std::filesystem::path FsPath(std::string_view utf8) {
  // Copying the bytes into a u8string makes the path read them as UTF-8 instead of the narrow
  // system encoding.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string PathText(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace wf::core
