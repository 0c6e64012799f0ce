// The shared configuration, built once by the entry and read-only after.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/error.h"

namespace wf::core {

inline constexpr char kDefaultAppName[] = "tolvenmark";
inline constexpr int64_t kDefaultPort = 7121;
inline constexpr char kLogFileName[] = "wrenfold.helper.log";
inline constexpr char kVersion[] = "1.0.0";

struct Config {
  std::string AppName = kDefaultAppName;
  int64_t Port = kDefaultPort;
  bool IsWindows = false;

  // Windows: TEMP, else TMP, else USERPROFILE\AppData\Local\Temp, else
  // "C:\Temp". Other platforms: TMPDIR when non-empty, else "/tmp". Never
  // fails.
  [[nodiscard]] Result<std::string> GetTempDir() const;
  // Windows: APPDATA\<AppName>\logs, else
  // USERPROFILE\AppData\Roaming\<AppName>\logs. Other platforms:
  // $HOME/.local/share/<AppName>/logs. "file does not exist" when the
  // variables are empty.
  [[nodiscard]] Result<std::string> GetLogDir() const;
};

// Fills a Config from the flag values: an empty name gives the default name,
// a port of zero or below gives the default port. IsWindows is the build's.
Config MakeConfig(std::string name, int64_t port);

// The directory rules of GetTempDir and GetLogDir over an environment lookup
// (an unset variable reads ""), for either platform.
using EnvLookup = std::function<std::string(const char*)>;
Result<std::string> TempDirRule(bool windows, const EnvLookup& env);
Result<std::string> LogDirRule(bool windows, const EnvLookup& env, const std::string& app_name);

// The platform's path join (Windows: backslashes, cleaned lexically).
std::string JoinPath(const Config& config, std::initializer_list<std::string_view> parts);

// The log file path: the log directory joined with the file name, or the
// temporary directory joined with it (after a warning on the logger) when
// there is no log directory.
std::string LogPath(const Config& config);

// Paths are UTF-8 text throughout the service; these convert at the
// std::filesystem boundary (which is UTF-16 on Windows).
std::filesystem::path FsPath(std::string_view utf8);
std::string PathText(const std::filesystem::path& path);

}  // namespace wf::core
