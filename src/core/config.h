// The shared configuration, built once by the entry and read-only after.
#pragma once

#include <cstdint>
#include <string>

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

  // TMPDIR when set and non-empty, else "/tmp". Never fails.
  [[nodiscard]] Result<std::string> GetTempDir() const;
  // $HOME/.local/share/<AppName>/logs; "file does not exist" when HOME is empty.
  [[nodiscard]] Result<std::string> GetLogDir() const;
};

// Fills a Config from the flag values: an empty name gives the default name,
// a port of zero or below gives the default port.
Config MakeConfig(std::string name, int64_t port);

// The log file path: the log directory joined with the file name, or the
// temporary directory joined with it (after a warning on the logger) when
// there is no log directory.
std::string LogPath(const Config& config);

// "linux/amd64" and the like: lower-case OS and CPU words.
std::string PlatformOs();
std::string PlatformArch();

}  // namespace wf::core
