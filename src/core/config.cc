#include "core/config.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <filesystem>

#include "core/log.h"

namespace wf::core {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::string Join(std::initializer_list<std::string> parts) {
  std::filesystem::path p;
  for (const auto& part : parts) p /= part;
  return p.lexically_normal().string();
}

}  // namespace

Result<std::string> Config::GetTempDir() const {
  std::string dir = Env("TMPDIR");
  if (dir.empty()) dir = "/tmp";
  return dir;
}

Result<std::string> Config::GetLogDir() const {
  std::string home = Env("HOME");
  if (home.empty()) return Error("file does not exist");
  return Join({home, ".local", "share", AppName, "logs"});
}

Config MakeConfig(std::string name, int64_t port) {
  Config c;
  c.AppName = name.empty() ? std::string(kDefaultAppName) : std::move(name);
  c.Port = port <= 0 ? kDefaultPort : port;
  c.IsWindows = false;
  return c;
}

std::string LogPath(const Config& config) {
  Result<std::string> dir = config.GetLogDir();
  if (dir.ok()) return Join({*dir, kLogFileName});
  Log("Warning: Unable to get log directory: {}", dir.error().text());
  return Join({*config.GetTempDir(), kLogFileName});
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
  return u.machine;
#endif
}

}  // namespace wf::core
