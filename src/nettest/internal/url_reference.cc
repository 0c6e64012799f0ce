/*
 * Resolves a reference against a base URL by RFC 3986 section 5.2. Both are cut with SplitUrl,
 * which drops fragments. The chosen path is then normalised by RemoveDotSegments.
 */
#include "nettest/internal/url_reference.h"

#include "nettest/internal/http_url.h"

namespace wf::nettest::internal {
namespace {

// RFC 3986, 5.2.4.
std::string RemoveDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    // Leading "../" and "./" are dropped outright, with nothing removed from the output.
    if (in.substr(0, 3) == "../") {
      in.remove_prefix(3);
    } else if (in.substr(0, 2) == "./") {
      in.remove_prefix(2);
    } else if (in.substr(0, 3) == "/./") {
      // "/./" becomes "/" by dropping two characters, keeping the slash for the next segment.
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.substr(0, 4) == "/../" || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      // "/../" drops the output's last segment together with its slash; an empty output stays
      // empty.
      size_t slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // Copies one segment, with its leading slash, up to the next slash. "/a/b/../c" gives "/a",
      // then "/b", which "/../c" erases, then "/c": "/a/c".
      size_t next = in.find('/', in.front() == '/' ? 1 : 0);
      out.append(in.substr(0, next));
      in.remove_prefix(next == std::string_view::npos ? in.size() : next);
    }
  }
  return out;
}

}  // namespace

std::string ResolveReference(std::string_view base, std::string_view ref) {
  const UrlParts b = SplitUrl(base);
  const UrlParts r = SplitUrl(ref);
  std::string out;
  if (!r.scheme.empty()) {
    // An absolute reference keeps its own parts; only its dot segments are removed.
    out = std::string(r.scheme) + ":" + std::string(r.authority) + RemoveDotSegments(r.path);
    return out + std::string(r.query);
  }
  out = std::string(b.scheme) + ":";
  if (!r.authority.empty()) {
    return out + std::string(r.authority) + RemoveDotSegments(r.path) + std::string(r.query);
  }
  out += b.authority;
  // An empty reference path keeps the base path, and the base query unless the reference has one.
  if (r.path.empty()) {
    out += b.path;
    out += r.query.empty() ? b.query : r.query;
    return out;
  }
  if (r.path.front() == '/') return out + RemoveDotSegments(r.path) + std::string(r.query);
  std::string merged;
  // A base with an authority but no path merges as the root, e.g. "c" gives "/c".
  if (!b.authority.empty() && b.path.empty()) {
    merged = "/" + std::string(r.path);
  } else {
    size_t slash = b.path.rfind('/');
    // Keeps the base up to and including its last slash: base path "/a/b" with "c" gives "/a/c".
    merged = std::string(slash == std::string_view::npos ? "" : b.path.substr(0, slash + 1));
    merged += r.path;
  }
  return out + RemoveDotSegments(merged) + std::string(r.query);
}

}  // namespace wf::nettest::internal
