#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "store/internal/data_dir.h"

namespace wf::store::internal {
namespace {

// "mkdir <path>: <reason>" with the reason in lower case, the usual form of
// a failed system call on a path.
Error PathError(const char* op, const std::string& path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(reason[0]));
  return Error(std::string(op) + " " + path + ": " + reason);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string DefaultDataDir() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && *tmp != '\0') return tmp;
  return "/tmp";
}

Status MakeDataDir(const std::string& dir) {
  if (IsDirectory(dir)) return OkStatus();
  std::string path = dir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t pos = 0;
  for (;;) {
    pos = path.find('/', pos + 1);
    std::string prefix = path.substr(0, pos);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0755) != 0) {
      int err = errno;
      if (err != EEXIST || !IsDirectory(prefix)) {
        return PathError("mkdir", prefix, err == EEXIST ? ENOTDIR : err);
      }
    }
    if (pos == std::string::npos) return OkStatus();
  }
}

std::string DatabasePath(std::string_view dir, std::string_view file_name) {
  return (std::filesystem::path(dir) / file_name).lexically_normal().string();
}

}  // namespace wf::store::internal
