/*
 * Cleans a path purely lexically, element by element, with the platform's separator test and join
 * character.
 */
#include "core/path_clean.h"

#include <vector>

namespace wf::core {

std::string CleanElements(std::string_view path, bool (*is_sep)(char), char sep) {
  const bool rooted = !path.empty() && is_sep(path[0]);
  std::vector<std::string_view> out;
  // Example: "../../a/.." keeps two ".." (floor 2), pushes "a", then pops it, giving "../..".
  size_t dotdot_floor = 0;  // ".." elements kept at the front of a relative path
  size_t start = 0;
  // i runs to path.size() inclusive so the last element, which has no separator after it, is
  // flushed too.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !is_sep(path[i])) continue;
    std::string_view elem = path.substr(start, i - start);
    start = i + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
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
  std::string result = rooted ? std::string(1, sep) : std::string();
  for (size_t k = 0; k < out.size(); ++k) {
    if (k > 0) result += sep;
    result.append(out[k]);
  }
  // "a/.." leaves no elements and gives ".".
  return result.empty() ? "." : result;
}

}  // namespace wf::core
