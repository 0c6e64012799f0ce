/*
 * Checks client proxy settings before they are applied. A PAC URL goes through four stages in
 * order: an illegal-character test, a reference parse of the text before '#', an escape check of
 * the fragment, and a scheme test; the first stage that fails names the error. Global proxy
 * settings get only character and numeric checks.
 */
#include "proxy/validate.h"

#include <string>

#include "core/quote.h"
#include "input/checks.h"

namespace wf::proxy {
namespace {

using input::HasAny;

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only called after IsHex accepted c, so anything past the two earlier tests is an upper-case 'A'
// to 'F'.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Only kHost changes how CheckEscapes behaves; the other parts get the escape-syntax check alone.
enum class Part { kHost, kUserinfo, kPath, kFragment };

// Checks the percent-escapes of one URL part, and for a host its characters.
// Returns the reason of the first fault, or an empty text.
std::string CheckEscapes(std::string_view s, Part part) {
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '%') {
      // A '%' needs two hex digits after it; near the end the quoted excerpt is shorter, e.g.
      // "ab%4" reports "%4".
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return "invalid URL escape " + core::Quote(s.substr(i, 3));
      }
      // A host may only escape bytes that cannot be mistaken for controls.
      if (part == Part::kHost && HexValue(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return "invalid URL escape " + core::Quote(s.substr(i, 3));
      }
      i += 3;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Bytes from 0x80 up are not checked, so UTF-8 host names get through; ASCII must be
    // alphanumeric or in the listed set.
    if (part == Part::kHost && c < 0x80 && !IsAlnum(c) &&
        std::string_view("!$&'()*+,;=:[]<>\"-_.~").find(static_cast<char>(c)) ==
            std::string_view::npos) {
      return "invalid character " + core::Quote(s.substr(i, 1)) + " in host name";
    }
    ++i;
  }
  return "";
}

bool ValidUserinfo(std::string_view s) {
  for (unsigned char c : s) {
    if (IsAlnum(c)) continue;
    if (std::string_view("-._:~!$&'()*+,;=%@").find(static_cast<char>(c)) ==
        std::string_view::npos) {
      return false;
    }
  }
  return true;
}

std::string CheckAuthority(std::string_view authority) {
  // The last '@' splits off the userinfo, so "a@b@h" has userinfo "a@b" and host "h".
  size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  // Only digits may follow the host's last colon; an empty port, as in "h:", passes.
  if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = host.substr(colon);
    for (char c : port.substr(1)) {
      if (c < '0' || c > '9') return "invalid port " + core::Quote(port) + " after host";
    }
  }
  if (std::string reason = CheckEscapes(host, Part::kHost); !reason.empty()) return reason;
  if (at == std::string_view::npos) return "";
  std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return "net/url: invalid userinfo";
  return CheckEscapes(userinfo, Part::kUserinfo);
}

// Parses `rest` (the URL without its fragment) by RFC 3986 reference syntax.
// Fills the lower-cased scheme; returns the reason of a failure or "".
std::string ParseReference(std::string_view s, std::string* scheme) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return "net/url: invalid control character in URL";
  }
  if (s == "*") return "";
  std::string_view rest = s;
  // A leading digit, '+', '-' or '.', or any other character met before ':', means there is no
  // scheme; text of letters only has none either.
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return "missing protocol scheme";
      for (char sc : s.substr(0, i)) {
        scheme->push_back(sc >= 'A' && sc <= 'Z' ? static_cast<char>(sc - 'A' + 'a') : sc);
      }
      rest = s.substr(i + 1);
    }
    break;
  }
  // The query is kept raw; only the path and authority are checked.
  if (size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  if (rest.empty() || rest[0] != '/') {
    // An opaque reference with a scheme returns here without any escape check.
    if (!scheme->empty()) return "";  // opaque, e.g. "mailto:x"
    std::string_view segment = rest.substr(0, rest.find('/'));
    // Without a scheme, a colon here would read as one: "1a:b" fails, because the leading digit
    // stopped the scheme scan.
    if (segment.find(':') != std::string_view::npos) {
      return "first path segment in URL cannot contain colon";
    }
  }
  // Without a scheme, "///x" is taken as a path, not an empty authority.
  if ((!scheme->empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    std::string_view path;
    if (slash != std::string_view::npos) {
      path = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (std::string reason = CheckAuthority(authority); !reason.empty()) return reason;
    rest = path;
  }
  return CheckEscapes(rest, Part::kPath);
}

}  // namespace

Result<std::string> ValidatePacURL(std::string_view url) {
  if (HasAny(url, input::kIllegalUrlCharacters)) return Error("url contains illegal characters");
  size_t hash = url.find('#');
  std::string_view before = url.substr(0, hash);
  std::string scheme;
  if (std::string reason = ParseReference(before, &scheme); !reason.empty()) {
    return Error("parse " + core::Quote(before) + ": " + reason);
  }
  if (hash != std::string_view::npos) {
    if (std::string reason = CheckEscapes(url.substr(hash + 1), Part::kFragment);
        !reason.empty()) {
      return Error("parse " + core::Quote(url) + ": " + reason);
    }
  }
  // The scheme was lower-cased, so "HTTPS:" passes; an empty URL has no scheme and fails here.
  if (scheme != "http" && scheme != "https") {
    return Error("url must use http or https protocol");
  }
  return std::string(url);
}

Status ValidateGlobalProxy(std::string_view host, std::string_view port,
                           std::string_view bypass) {
  if (HasAny(host, input::kIllegalUrlCharacters)) return Error("host contains illegal characters");
  // The parsed value is dropped; only whether the text parses matters.
  if (!input::ParseInt64(port, nullptr)) return Error("port must be numeric");
  // Blanks separate the entries, so only the blank-free pieces are checked.
  if (HasAny(bypass, input::kIllegalBypassCharacters)) {
    return Error("bypass domain contains illegal characters");
  }
  return OkStatus();
}

}  // namespace wf::proxy
