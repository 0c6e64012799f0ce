// The platform-neutral part of the file routes' file system: the path shape
// checks and the error wording both platform halves share.
#include "app/file_system.h"

namespace wf::app::fs {

std::string ShapeRefusal(const std::string& path) {
  if (path.find('\0') != std::string::npos) return "path contains a NUL character";
  if (path.size() > MaxPathBytes()) {
    return "path is longer than " + std::to_string(MaxPathBytes()) + " bytes";
  }
  if (IsSeparator(path.back())) return "path names a directory";
  return "";
}

Error NotRegularFile(const std::string& path) { return Error("open " + path + ": not a regular file"); }

}  // namespace wf::app::fs
