/*
 * Stateless string helpers for the connectivity tester: choosing a test method, formatting
 * durations, host:port pairs and URLs, wording HTTP statuses and Windows error codes, and summing
 * results. The URL helpers share SplitUrl, which cuts a URL into views of its scheme, authority,
 * path and query. ResolveReference combines a reference with a base URL and normalises paths with
 * RemoveDotSegments. ParseHttpUrl turns an absolute URL into host, port and request path. The
 * functions keep no state between calls.
 */
#include "nettest/text.h"

#include <fmt/format.h>

#include <cctype>
#include <utility>

namespace wf::nettest {

// An explicit Type is returned unchecked, even one no test knows. Without a Type the port decides:
// 0 gives ping, 80 gives http, 443 gives https, and any other port, negatives included, gives tcp.
std::string ChooseMethod(const Target& target) {
  if (!target.Type.empty()) return target.Type;
  switch (target.Port) {
    case 0:
      return "ping";
    case 80:
      return "http";
    case 443:
      return "https";
    default:
      return "tcp";
  }
}

// Below the largest unit, zero units are kept: 45 gives "45s", 90 gives "1m30s", 3600 gives
// "1h0m0s" and 3661 gives "1h1m1s".
std::string FormatSeconds(int64_t seconds) {
  if (seconds < 60) return fmt::format("{}s", seconds);
  if (seconds < 3600) return fmt::format("{}m{}s", seconds / 60, seconds % 60);
  return fmt::format("{}h{}m{}s", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

// Strips one pair of brackets, and only when both ends have one: "[::1]" gives "::1", while "[::1"
// and "[" stay as they are.
std::string BareHost(std::string_view address) {
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  return std::string(address);
}

// Any text with a colon is treated as an IPv6 address. "::1" becomes "[::1]" and an already
// bracketed one is kept, while a name or IPv4 address has no colon and comes back unchanged.
std::string BracketHost(std::string_view address) {
  if (address.find(':') == std::string_view::npos) return std::string(address);
  if (address.front() == '[' && address.back() == ']') return std::string(address);
  return "[" + std::string(address) + "]";
}

// The port is always written: "::1" with 53 gives "[::1]:53", and "host" with 80 gives "host:80".
std::string JoinHostPort(std::string_view address, int64_t port) {
  return fmt::format("{}:{}", BracketHost(address), port);
}

std::string BuildUrl(bool tls, std::string_view address, int64_t port) {
  std::string host = BracketHost(address);
  // In a URL, the zone separator of a bracketed literal must be written "%25". So "[fe80::1%eth0]"
  // becomes "[fe80::1%25eth0]", and a literal that already holds "%25" is left alone.
  if (host.front() == '[') {
    size_t zone = host.find('%');
    if (zone != std::string::npos && host.compare(zone, 3, "%25") != 0) host.insert(zone + 1, "25");
  }
  const char* scheme = tls ? "https" : "http";
  if (port == (tls ? 443 : 80)) return fmt::format("{}://{}", scheme, host);
  return fmt::format("{}://{}:{}", scheme, host, port);
}

// A code not listed, such as 299, gives an empty phrase.
std::string_view StatusPhrase(int64_t code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

std::string ReasonOfStatusLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.substr(0, 5) != "HTTP/") return "";
  size_t code_at = line.find(' ');
  if (code_at == std::string_view::npos) return "";
  size_t reason_at = line.find(' ', code_at + 1);
  if (reason_at == std::string_view::npos) return "";
  // Spaces around the reason are trimmed, so "HTTP/1.1 200  OK " gives "OK".
  std::string_view reason = line.substr(reason_at + 1);
  while (!reason.empty() && reason.front() == ' ') reason.remove_prefix(1);
  while (!reason.empty() && reason.back() == ' ') reason.remove_suffix(1);
  return std::string(reason);
}

std::string HeadDetails(int64_t code, std::string_view reason) {
  // A reason the server sent is kept. Only an empty one falls back to StatusPhrase, which is
  // itself empty for codes it does not list.
  if (reason.empty()) reason = StatusPhrase(code);
  return fmt::format("HTTP HEAD response: {} {} {}", code, code, reason);
}

// Lowers the first letter only when the second is lower case. So "Connection refused" becomes
// "connection refused", while an acronym such as "TLS failed" and one-letter texts stay as they
// are.
std::string LowerFirst(std::string_view text) {
  std::string out(text);
  if (out.size() >= 2 && std::isupper(static_cast<unsigned char>(out[0])) &&
      std::islower(static_cast<unsigned char>(out[1]))) {
    out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  }
  return out;
}

TestSummary Summarize(const std::vector<TestResult>& results) {
  TestSummary s;
  // Failed is derived from the other two, so Success plus Failed always equals Total. An empty
  // list gives all zeros and a rate of 0 instead of a division by zero.
  s.Total = static_cast<int64_t>(results.size());
  for (const TestResult& r : results) s.Success += r.Success ? 1 : 0;
  s.Failed = s.Total - s.Success;
  // success / total first, then * 100: 1 of 3 gives 33.33333333333333.
  s.SuccessRate = s.Total == 0 ? 0.0 : static_cast<double>(s.Success) / s.Total * 100;
  return s;
}

namespace {

// The scheme, "//authority", path and query of an absolute URL.
struct UrlParts {
  std::string_view scheme;     // without ':'
  std::string_view authority;  // with its leading "//"
  std::string_view path;
  std::string_view query;      // with its '?', or empty
};

// The parts are views into `url`, so they live only as long as its text. The fragment is cut off
// first. A scheme is taken only if its colon comes before any '/' or '?', so "a/b:c" has no scheme
// and is all path. The authority runs to the next '/' or '?', or to the end.
UrlParts SplitUrl(std::string_view url) {
  UrlParts u;
  if (size_t hash = url.find('#'); hash != std::string_view::npos) url = url.substr(0, hash);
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

// RFC 3986, 5.2.4.
std::string RemoveDotSegments(std::string_view in) {
  // Trace of "/a/b/../c": "/a" and "/b" are copied, "/../c" becomes "/c" and drops "/b" from out,
  // then "/c" is copied, giving "/a/c".
  std::string out;
  while (!in.empty()) {
    if (in.substr(0, 3) == "../") {
      in.remove_prefix(3);
    } else if (in.substr(0, 2) == "./") {
      in.remove_prefix(2);
    } else if (in.substr(0, 3) == "/./") {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.substr(0, 4) == "/../" || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      // Removes the last segment copied so far, with its slash; if no slash is left, out becomes
      // empty.
      size_t slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // Copies one segment, with its leading slash if it has one, up to the next slash or the end.
      size_t next = in.find('/', in.front() == '/' ? 1 : 0);
      out.append(in.substr(0, next));
      in.remove_prefix(next == std::string_view::npos ? in.size() : next);
    }
  }
  return out;
}

}  // namespace

// A reference with its own scheme keeps all of its own parts. One with an authority takes only the
// base's scheme. One with an empty path keeps the base's path, and the base's query too unless the
// reference has its own. Fragments of both are dropped by SplitUrl.
std::string ResolveReference(std::string_view base, std::string_view ref) {
  const UrlParts b = SplitUrl(base);
  const UrlParts r = SplitUrl(ref);
  std::string out;
  if (!r.scheme.empty()) {
    out = std::string(r.scheme) + ":" + std::string(r.authority) + RemoveDotSegments(r.path);
    return out + std::string(r.query);
  }
  out = std::string(b.scheme) + ":";
  if (!r.authority.empty()) {
    return out + std::string(r.authority) + RemoveDotSegments(r.path) + std::string(r.query);
  }
  out += b.authority;
  if (r.path.empty()) {
    out += b.path;
    out += r.query.empty() ? b.query : r.query;
    return out;
  }
  if (r.path.front() == '/') return out + RemoveDotSegments(r.path) + std::string(r.query);
  std::string merged;
  if (!b.authority.empty() && b.path.empty()) {
    merged = "/" + std::string(r.path);
  } else {
    size_t slash = b.path.rfind('/');
    merged = std::string(slash == std::string_view::npos ? "" : b.path.substr(0, slash + 1));
    merged += r.path;
  }
  return out + RemoveDotSegments(merged) + std::string(r.query);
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
  // Every failure below reports the "invalid URL" text set just above, which is cleared on
  // success. An authority of only "//" is refused, and so is one holding user info, i.e. an '@'.
  if (u.authority.size() <= 2) return false;
  std::string_view authority = u.authority.substr(2);
  if (authority.find('@') != std::string_view::npos) return false;
  HttpUrl result;
  result.tls = scheme == "https";
  std::string_view port;
  // A bracketed host may be followed only by ":port". "[]" and an unclosed '[' are refused, and a
  // "%25" zone separator is turned back into the single '%' the address itself uses.
  if (authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    result.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
    }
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
    // Allowing at most five digits keeps stoi from overflowing. The range check then refuses 0 and
    // values such as 99999.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) {
      return false;
    }
    result.port = std::stoi(std::string(port));
    if (result.port < 1 || result.port > 65535) return false;
  }
  result.path = std::string(u.path) + std::string(u.query);
  if (result.path.empty() || result.path.front() != '/') result.path.insert(0, "/");
  *out = std::move(result);
  error->clear();
  return true;
}

namespace windows {

// Returns an empty view for any code not listed, so a caller can tell a worded code from an
// unknown one. The two codes of each paired case share one text.
std::string_view SocketErrorText(uint32_t code) {
  switch (code) {
    case 10013: return "permission denied";                        // WSAEACCES
    case 10024: return "too many open files";                      // WSAEMFILE
    case 10047: return "address family not supported by protocol";  // WSAEAFNOSUPPORT
    case 10048: return "address already in use";                   // WSAEADDRINUSE
    case 10049: return "cannot assign requested address";          // WSAEADDRNOTAVAIL
    case 10050: return "network is down";                          // WSAENETDOWN
    case 10051:                                                    // WSAENETUNREACH
    case 1231: return "network is unreachable";                    // ERROR_NETWORK_UNREACHABLE
    case 10053: return "software caused connection abort";         // WSAECONNABORTED
    case 10054: return "connection reset by peer";                 // WSAECONNRESET
    case 10055: return "no buffer space available";                // WSAENOBUFS
    case 10060:                                                    // WSAETIMEDOUT
    case 121: return "connection timed out";                       // ERROR_SEM_TIMEOUT
    case 10061:                                                    // WSAECONNREFUSED
    case 1225: return "connection refused";                        // ERROR_CONNECTION_REFUSED
    case 10064: return "host is down";                             // WSAEHOSTDOWN
    case 10065:                                                    // WSAEHOSTUNREACH
    case 1232: return "no route to host";                          // ERROR_HOST_UNREACHABLE
    default: return "";
  }
}

// Never returns an empty string: a code not listed reads like "WinHTTP error 12345". Certificate
// codes go through SecureFailureText with a single flag, so 12045 gives "SSL certificate problem:
// certificate signed by unknown authority".
std::string WinHttpErrorText(uint32_t code) {
  switch (code) {
    case 12001: return "out of handles";
    case 12002: return "operation timed out";
    case 12004: return "internal error";
    case 12005: return "invalid URL";
    case 12006: return "unsupported protocol scheme";
    case 12007: return "no such host";
    case 12017: return "operation cancelled";
    case 12029: return "could not connect to server";
    case 12030: return "connection closed abnormally";
    case 12037: return SecureFailureText(0x20);
    case 12038: return SecureFailureText(0x10);
    case 12044: return "server asks for a client certificate";
    case 12045: return SecureFailureText(0x8);
    case 12057: return SecureFailureText(0x1);
    case 12152: return "malformed HTTP response";
    case 12157: return "TLS handshake failed";
    case 12169: return SecureFailureText(0x2);
    case 12170: return SecureFailureText(0x4);
    case 12175: return "SSL certificate problem";
    default: return fmt::format("WinHTTP error {}", code);
  }
}

// Names each set flag after one common prefix, in the table's order rather than by bit value. So
// 0x18 gives "SSL certificate problem: certificate signed by unknown authority, certificate name
// does not match the host". Bits not in the table are ignored, and 0 gives the bare prefix.
std::string SecureFailureText(uint32_t flags) {
  static constexpr std::pair<uint32_t, const char*> kFlags[] = {
      {0x8, "certificate signed by unknown authority"},
      {0x10, "certificate name does not match the host"},
      {0x20, "certificate has expired or is not yet valid"},
      {0x4, "certificate revoked"},
      {0x1, "certificate revocation check failed"},
      {0x2, "invalid certificate"},
      {0x80000000u, "TLS channel error"},
  };
  std::string out = "SSL certificate problem";
  bool first = true;
  for (const auto& [bit, text] : kFlags) {
    if ((flags & bit) == 0) continue;
    out += first ? ": " : ", ";
    out += text;
    first = false;
  }
  return out;
}

}  // namespace windows

}  // namespace wf::nettest
