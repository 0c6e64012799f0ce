/*
 * Parses the headers of a local API request: the WebSocket handshake's required headers, checked
 * in a fixed order, and the Host, Origin and Sec-Fetch-Site rules that CrossSiteAllowed combines.
 * Single values are compared without regard to ASCII case through EqualFold, and comma-separated
 * lists are searched item by item through HasToken.
 */
#include "http/internal/cross_site.h"

#include <strings.h>

namespace wf::http::internal {
namespace {

// An absent header is an empty view with no data: strncasecmp must not see
// its null pointer, even for zero bytes.
bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || strncasecmp(a.data(), b.data(), a.size()) == 0);
}

// An empty string counts as not digits, so a Host that ends in a bare colon, as in "localhost:",
// is refused.
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// True when the comma-separated header value holds `token` (any case).
bool HasToken(std::string_view value, std::string_view token) {
  // Each item between commas is trimmed of spaces and tabs before it is compared, so "keep-alive,
  // Upgrade" holds "upgrade". An empty value holds nothing.
  while (!value.empty()) {
    size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (EqualFold(item, token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::string UpgradeProblem(const Request& req) {
  const std::string prefix = "websocket: the client is not using the websocket protocol: ";
  // The checks run in this order, and only the first problem found is returned.
  if (!HasToken(req.Header("Connection"), "upgrade")) {
    return prefix + "'upgrade' token not found in 'Connection' header";
  }
  if (!HasToken(req.Header("Upgrade"), "websocket")) {
    return prefix + "'websocket' token not found in 'Upgrade' header";
  }
  if (req.method != "GET") return prefix + "request method is not GET";
  if (req.Header("Sec-WebSocket-Version") != "13") {
    return "websocket: unsupported version: 13 not found in 'Sec-Websocket-Version' header";
  }
  std::string_view key = req.Header("Sec-WebSocket-Key");
  // Base64 of 16 bytes: 22 characters and "==".
  if (key.size() != 24 || key.substr(22) != "==") {
    return "websocket: not a websocket handshake: 'Sec-WebSocket-Key' header must be Base64 "
           "encoded value of 16-byte in length";
  }
  return {};
}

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
  // A bracketed IPv6 name keeps its brackets, so "[::1]:80" compares "[::1]". Anything after the
  // ']' must be a ':' followed by digits.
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
    // Outside brackets, the first colon splits the name from the port. An unbracketed "::1"
    // therefore leaves an empty name, and its port ":1" fails the digit check.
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
  // The Host rule applies only on the TCP listener. An absent Host there is refused, because an
  // empty name matches no loopback name.
  if (tcp_listener && !IsLoopbackHost(host)) return false;
  if (!OriginMatchesHost(req.Header("Origin"), host)) return false;
  std::string_view site = req.Header("Sec-Fetch-Site");
  if (!site.empty() && !EqualFold(site, "same-origin") && !EqualFold(site, "none")) return false;
  return true;
}

}  // namespace wf::http::internal
