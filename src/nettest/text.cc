#include "nettest/text.h"

#include <fmt/format.h>

#include <cctype>

namespace wf::nettest {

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

std::string FormatSeconds(int64_t seconds) {
  if (seconds < 60) return fmt::format("{}s", seconds);
  if (seconds < 3600) return fmt::format("{}m{}s", seconds / 60, seconds % 60);
  return fmt::format("{}h{}m{}s", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

std::string BareHost(std::string_view address) {
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  return std::string(address);
}

std::string BracketHost(std::string_view address) {
  if (address.find(':') == std::string_view::npos) return std::string(address);
  if (address.front() == '[' && address.back() == ']') return std::string(address);
  return "[" + std::string(address) + "]";
}

std::string JoinHostPort(std::string_view address, int64_t port) {
  return fmt::format("{}:{}", BracketHost(address), port);
}

std::string BuildUrl(bool tls, std::string_view address, int64_t port) {
  std::string host = BracketHost(address);
  if (host.front() == '[') {
    size_t zone = host.find('%');
    if (zone != std::string::npos && host.compare(zone, 3, "%25") != 0) host.insert(zone + 1, "25");
  }
  const char* scheme = tls ? "https" : "http";
  if (port == (tls ? 443 : 80)) return fmt::format("{}://{}", scheme, host);
  return fmt::format("{}://{}:{}", scheme, host, port);
}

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
  std::string_view reason = line.substr(reason_at + 1);
  while (!reason.empty() && reason.front() == ' ') reason.remove_prefix(1);
  while (!reason.empty() && reason.back() == ' ') reason.remove_suffix(1);
  return std::string(reason);
}

std::string HeadDetails(int64_t code, std::string_view reason) {
  if (reason.empty()) reason = StatusPhrase(code);
  return fmt::format("HTTP HEAD response: {} {} {}", code, code, reason);
}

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
  s.Total = static_cast<int64_t>(results.size());
  for (const TestResult& r : results) s.Success += r.Success ? 1 : 0;
  s.Failed = s.Total - s.Success;
  // success / total first, then * 100: 1 of 3 gives 33.33333333333333.
  s.SuccessRate = s.Total == 0 ? 0.0 : static_cast<double>(s.Success) / s.Total * 100;
  return s;
}

}  // namespace wf::nettest
