// Pure text and value rules of the connectivity tester: which method a target
// gets, how endpoints and URLs are written, error texts in the dialer's style,
// status phrases and the summary. No I/O; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nettest/tester.h"

namespace wf::nettest {

// The method a target runs: its type when not empty, else by port
// (0 "ping", 80 "http", 443 "https", anything else "tcp").
std::string ChooseMethod(const Target& target);

// A whole number of seconds as a duration text: "0s", "5s", "1m30s", "1h0m0s".
std::string FormatSeconds(int64_t seconds);

// The address as a URL or endpoint host: an address with a colon (an IPv6
// literal) in brackets, an already bracketed one unchanged.
std::string BracketHost(std::string_view address);
// The address without surrounding brackets, as the resolver wants it.
std::string BareHost(std::string_view address);
// "host:port", with an IPv6 literal in brackets ("[::1]:80").
std::string JoinHostPort(std::string_view address, int64_t port);

// "http://host" or "https://host" when the port is the scheme's default,
// else "scheme://host:port". A zone index of an IPv6 literal is written
// "%25" as URLs require.
std::string BuildUrl(bool tls, std::string_view address, int64_t port);

// The standard reason phrase of an HTTP status code, empty when unknown.
std::string_view StatusPhrase(int64_t code);
// The reason phrase of an HTTP/1.x status line ("HTTP/1.1 404 Not Found\r\n"
// gives "Not Found"); empty when the line carries none or is no status line.
std::string ReasonOfStatusLine(std::string_view line);
// "HTTP HEAD response: 404 404 Not Found": the code, then the code with the
// server's reason phrase, or the standard phrase when it sent none.
std::string HeadDetails(int64_t code, std::string_view reason);

// A system error text in lower case at its start ("Connection refused" gives
// "connection refused"); acronyms ("SSL ...") are kept.
std::string LowerFirst(std::string_view text);

// Counts successes; the rate is success / total * 100 (0 for no targets).
TestSummary Summarize(const std::vector<TestResult>& results);

// The URL a redirect's Location leads to: `ref` resolved against `base`, an
// absolute http(s) URL without a fragment (RFC 3986, section 5.2: an
// absolute reference, a network-path "//host/p", an absolute path, a
// relative path merged with the base's folder, a query alone, dot segments
// removed). A fragment is dropped, as it is never sent.
std::string ResolveReference(std::string_view base, std::string_view ref);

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

// The Windows client's words for its failures, pure so that they are tested
// on every platform.
namespace windows {

// The errno-style text ("connection refused") of a Winsock connect error, or
// of the Win32 code a completion port reports for it
// (ERROR_CONNECTION_REFUSED); empty for any other code.
std::string_view SocketErrorText(uint32_t code);

// A WinHTTP error (12001-12185) as a reason after `Head "<url>": `:
// "could not connect to server", "operation timed out", ...; "WinHTTP error
// N" for one without a text here.
std::string WinHttpErrorText(uint32_t code);

// The certificate problems of WINHTTP_CALLBACK_STATUS_SECURE_FAILURE's
// flags: "SSL certificate problem: certificate signed by unknown authority"
// (several joined by ", ").
std::string SecureFailureText(uint32_t flags);

}  // namespace windows

}  // namespace wf::nettest
