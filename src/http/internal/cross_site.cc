#include "http/internal/cross_site.h"

#include <strings.h>

namespace wf::http::internal {
namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool OriginMatchesHost(std::string_view origin, std::string_view host) {
  if (origin.empty()) return true;
  size_t scheme = origin.find("://");
  if (scheme == std::string_view::npos) return false;
  std::string_view rest = origin.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  size_t at = rest.rfind('@');
  if (at != std::string_view::npos) rest = rest.substr(at + 1);
  return EqualFold(rest, host);
}

bool IsLoopbackHost(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(0, close + 1);
    std::string_view after = host.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      port = after.substr(1);
      if (!AllDigits(port)) return false;
    }
  } else {
    size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      name = host.substr(0, colon);
      port = host.substr(colon + 1);
      if (!AllDigits(port)) return false;
    }
  }
  return EqualFold(name, "127.0.0.1") || EqualFold(name, "localhost") || EqualFold(name, "[::1]");
}

bool CrossSiteAllowed(const Request& req, bool tcp_listener) {
  std::string_view host = req.Header("Host");
  if (tcp_listener && !IsLoopbackHost(host)) return false;
  if (!OriginMatchesHost(req.Header("Origin"), host)) return false;
  std::string_view site = req.Header("Sec-Fetch-Site");
  if (!site.empty() && !EqualFold(site, "same-origin") && !EqualFold(site, "none")) return false;
  return true;
}

}  // namespace wf::http::internal
