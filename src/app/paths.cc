/*
 * Works on slash-separated paths purely by their text. CleanPath drops empty and "." elements and
 * resolves ".." without touching the filesystem, and DirPath and IsLocalPath are built on it.
 * ErrnoText lower-cases the first letter of strerror's text.
 */
#include "app/paths.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace wf::app {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> out;
  size_t dotdot_floor = 0;  // ".." elements kept at the front of a relative path
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A relative ".." that has nothing to cancel is kept at the front and raises the floor. For
      // example, "a/../../b" gives "../b". On a rooted path it is dropped, so "/.." gives "/".
      if (out.size() > dotdot_floor) {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(elem);
        ++dotdot_floor;
      }
      continue;
    }
    out.push_back(elem);
  }
  std::string result = rooted ? "/" : "";
  for (size_t k = 0; k < out.size(); ++k) {
    if (k > 0) result += '/';
    result.append(out[k]);
  }
  return result.empty() ? "." : result;
}

std::string DirPath(std::string_view path) {
  size_t slash = path.rfind('/');
  // "a/b/c" cleans "a/b/" to "a/b". A path without a slash cleans the empty view to ".".
  return CleanPath(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

bool IsLocalPath(std::string_view path) {
  if (path.empty() || path[0] == '/') return false;
  std::string clean = CleanPath(path);
  // For example, "a/../../x" cleans to "../x", which escapes its directory, so the result is
  // false.
  return !(clean == ".." || clean.rfind("../", 0) == 0);
}

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace wf::app
