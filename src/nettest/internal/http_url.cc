/*
 * Splits a URL into views of its scheme, authority, path and query, which ParseHttpUrl then checks
 * as an absolute http or https URL. On success it fills an HttpUrl with the host, the port, the
 * TLS flag and a path that starts with "/". On failure `out` is untouched and `error` gives the
 * reason.
 */
#include "nettest/internal/http_url.h"

#include <cctype>
#include <utility>

namespace wf::nettest::internal {

UrlParts SplitUrl(std::string_view url) {
  UrlParts u;
  if (size_t hash = url.find('#'); hash != std::string_view::npos) url = url.substr(0, hash);
  // A colon ends the scheme only if no "/" or "?" comes before it, so "/a:b" has no scheme.
  if (size_t colon = url.find(':'); colon != std::string_view::npos &&
                                    url.substr(0, colon).find_first_of("/?") == std::string_view::npos) {
    u.scheme = url.substr(0, colon);
    url.remove_prefix(colon + 1);
  }
  if (url.substr(0, 2) == "//") {
    size_t end = url.find_first_of("/?", 2);
    u.authority = url.substr(0, end);
    url.remove_prefix(u.authority.size());
  }
  size_t q = url.find('?');
  u.path = url.substr(0, q);
  if (q != std::string_view::npos) u.query = url.substr(q);
  return u;
}

bool ParseHttpUrl(std::string_view url, HttpUrl* out, std::string* error) {
  const UrlParts u = SplitUrl(url);
  std::string scheme(u.scheme);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") {
    *error = "unsupported protocol scheme";
    return false;
  }
  *error = "invalid URL";
  // The authority still holds its leading "//", so "//" alone (an empty host) fails here.
  if (u.authority.size() <= 2) return false;
  std::string_view authority = u.authority.substr(2);
  if (authority.find('@') != std::string_view::npos) return false;
  HttpUrl result;
  result.tls = scheme == "https";
  std::string_view port;
  if (authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    result.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
    }
    // The URL's "%25" before a zone index becomes a bare "%" in the host, the reverse of BuildUrl.
    if (size_t zone = result.host.find("%25"); zone != std::string::npos) {
      result.host.erase(zone + 1, 2);
    }
  } else {
    size_t colon = authority.find(':');
    result.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    if (result.host.empty()) return false;
  }
  result.port = result.tls ? 443 : 80;
  if (!port.empty()) {
    // At most five digits keeps stoi from overflowing; "00080" still parses as 80.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) {
      return false;
    }
    result.port = std::stoi(std::string(port));
    if (result.port < 1 || result.port > 65535) return false;
  }
  result.path = std::string(u.path) + std::string(u.query);
  // An empty path becomes "/", and a query alone such as "?q" becomes "/?q".
  if (result.path.empty() || result.path.front() != '/') result.path.insert(0, "/");
  *out = std::move(result);
  error->clear();
  return true;
}

}  // namespace wf::nettest::internal
