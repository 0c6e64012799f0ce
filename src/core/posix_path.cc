#include "app/paths.h"

#include <cctype>
#include <cstring>

#include "core/path_clean.h"

namespace wf::app {

std::string CleanPath(std::string_view path) {
  return core::CleanElements(path, [](char c) { return c == '/'; }, '/');
}

std::string DirPath(std::string_view path) {
  size_t slash = path.rfind('/');
  return CleanPath(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

bool IsLocalPath(std::string_view path) {
  if (path.empty() || path[0] == '/') return false;
  std::string clean = CleanPath(path);
  return !(clean == ".." || clean.rfind("../", 0) == 0);
}

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace wf::app
