// Linux implementation of make_dirs.h: mkdir(2) with 0755 for every missing
// directory. Iterative, and working in one buffer: a path of thousands of
// components costs neither stack nor a copy per component.
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "platform/errno_text.h"
#include "platform/make_dirs.h"

namespace wf::platform {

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

}  // namespace wf::platform
