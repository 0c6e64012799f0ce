/*
 * POSIX path helpers built on CleanElements with "/" as the only separator.
 */
#include "core/posix_path.h"

#include "core/path_clean.h"

namespace wf::core::posixpath {

std::string Clean(std::string_view path) {
  return CleanElements(path, [](char c) { return c == '/'; }, '/');
}

std::string Dir(std::string_view path) {
  size_t slash = path.rfind('/');
  // Keeping the slash makes "/a" give "/" rather than "."; no slash gives "" and so ".".
  return Clean(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

bool IsLocal(std::string_view path) {
  if (path.empty() || path[0] == '/') return false;
  std::string clean = Clean(path);
  // rfind with position 0 is a prefix test.
  return !(clean == ".." || clean.rfind("../", 0) == 0);
}

}  // namespace wf::core::posixpath
