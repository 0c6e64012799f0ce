#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/errno_text.h"
#include "platform/exec_search.h"
#include "platform/spawn.h"

namespace wf::platform {
namespace {

// 0 when `path` is a regular file with an execute bit, else an errno value.
int CheckExecutable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return EACCES;
  return 0;
}

}  // namespace

Result<std::string> LookPath(std::string_view file, const char* path_list) {
  std::string name(file);
  if (name.find('/') != std::string::npos) {
    int err = CheckExecutable(name);
    if (err != 0) return SearchError(file, ErrnoText(err));
    return name;
  }
  if (name.empty()) return SearchError(file, "executable file not found in $PATH");
  if (path_list == nullptr) path_list = std::getenv("PATH");
  std::string_view dirs = path_list == nullptr ? "" : path_list;
  while (true) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate.push_back('/');
      candidate.append(name);
      if (CheckExecutable(candidate) == 0) return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return SearchError(file, "executable file not found in $PATH");
}

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path[0] == '/'; }

std::string DirOf(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

bool PathExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The kernel runs scripts through their "#!" line with the argument vector
// as it is: no interpreter reads the arguments as a command line.
bool RunsThroughInterpreter(std::string_view) { return false; }

Status CheckInterpreterArgument(std::string_view) { return OkStatus(); }

}  // namespace wf::platform
