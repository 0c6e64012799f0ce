// Method + path route table with ":name" parameters.
//
// A static segment wins over a parameter at the same position, so
// "/process/list" is chosen over "/process/:id". Built before serving and
// read-only afterwards; lookups are thread-safe then. A path equal to a
// pattern without parameters is found through an index, not by trying every
// route: that is what most requests ask for.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace wf::http::internal {

template <typename Target>
class RouteTable {
 public:
  void Add(std::string method, std::string_view pattern, Target target) {
    routes_.push_back(Route{std::move(method), SplitPattern(pattern), std::move(target)});
    const std::vector<std::string>& segs = routes_.back().segments;
    bool all_static = !pattern.empty() && pattern[0] == '/' &&
                      std::none_of(segs.begin(), segs.end(), [](const std::string& s) {
                        return !s.empty() && s[0] == ':';
                      });
    if (all_static) exact_[std::string(pattern)].push_back(routes_.size() - 1);
  }

  struct Match {
    const Target* target = nullptr;
    std::map<std::string, std::string> params;
  };

  // The best route for method and path, or a Match with target nullptr.
  Match Find(std::string_view method, std::string_view path) const {
    Match best;
    // A route without parameters equal to the path is the most static match
    // there is; among several, the first added wins, as in the scan below.
    if (auto it = exact_.find(path); it != exact_.end()) {
      for (size_t i : it->second) {
        if (routes_[i].method == method) {
          best.target = &routes_[i].target;
          return best;
        }
      }
    }
    std::vector<std::string_view> segs = Split(path);
    const Route* best_route = nullptr;
    for (const Route& r : routes_) {
      if (r.method != method || r.segments.size() != segs.size()) continue;
      if (!Matches(r, segs)) continue;
      if (best_route == nullptr || MoreStatic(r, *best_route)) best_route = &r;
    }
    if (best_route == nullptr) return best;
    best.target = &best_route->target;
    for (size_t i = 0; i < segs.size(); ++i) {
      const std::string& s = best_route->segments[i];
      if (!s.empty() && s[0] == ':') best.params[s.substr(1)] = std::string(segs[i]);
    }
    return best;
  }

  // For a path that matches nothing: the same path with its trailing slash
  // removed or added when that form has a route for the method; else empty.
  std::string TrailingSlashRedirect(std::string_view method, std::string_view path) const {
    if (path.empty() || path == "/") return {};
    std::string other(path);
    if (other.back() == '/') {
      other.pop_back();
    } else {
      other.push_back('/');
    }
    return Find(method, other).target != nullptr ? other : std::string();
  }

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;  // a trailing "/" gives a last empty segment
    Target target;
  };

  template <typename S>
  static std::vector<S> SplitAs(std::string_view path) {
    std::vector<S> out;
    if (path.empty() || path[0] != '/') return out;
    size_t start = 1;
    while (true) {
      size_t slash = path.find('/', start);
      out.emplace_back(path.substr(start, slash == std::string_view::npos ? path.npos : slash - start));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    return out;
  }
  static std::vector<std::string_view> Split(std::string_view path) {
    return SplitAs<std::string_view>(path);
  }
  static std::vector<std::string> SplitPattern(std::string_view pattern) {
    return SplitAs<std::string>(pattern);
  }

  static bool Matches(const Route& r, const std::vector<std::string_view>& segs) {
    for (size_t i = 0; i < segs.size(); ++i) {
      const std::string& s = r.segments[i];
      if (!s.empty() && s[0] == ':') {
        if (segs[i].empty()) return false;
      } else if (s != segs[i]) {
        return false;
      }
    }
    return true;
  }

  // True when `a` has a static segment where `b` first has a parameter.
  static bool MoreStatic(const Route& a, const Route& b) {
    for (size_t i = 0; i < a.segments.size(); ++i) {
      bool ap = !a.segments[i].empty() && a.segments[i][0] == ':';
      bool bp = !b.segments[i].empty() && b.segments[i][0] == ':';
      if (ap != bp) return bp;
    }
    return false;
  }

  std::vector<Route> routes_;
  // Patterns without parameters (starting with "/") to the indices in
  // routes_ of their routes, in the order they were added.
  std::map<std::string, std::vector<size_t>, std::less<>> exact_;
};

}  // namespace wf::http::internal
