// URL parsing for the HEAD clients: an absolute URL cut into its parts, and
// where an http(s) URL's request goes. No I/O; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace wf::nettest::internal {

// The scheme, "//authority", path and query of a URL (RFC 3986, section 3),
// each a view into it; a fragment is dropped. A part the URL lacks is empty.
struct UrlParts {
  std::string_view scheme;     // without ':'
  std::string_view authority;  // with its leading "//"
  std::string_view path;
  std::string_view query;  // with its '?', or empty
};
UrlParts SplitUrl(std::string_view url);

// Where an http(s) URL's request goes, for a client that connects by host
// and port itself.
struct HttpUrl {
  bool tls = false;
  std::string host;  // an IPv6 literal without brackets, its zone as "%zone"
  int port = 0;      // the scheme's default when the URL names none
  std::string path;  // path and query, "/" when empty; no fragment
};
// Errors: "unsupported protocol scheme" (not http or https), "invalid URL"
// (no host, a bad port, an unclosed bracket, user information).
[[nodiscard]] bool ParseHttpUrl(std::string_view url, HttpUrl* out, std::string* error);

}  // namespace wf::nettest::internal
