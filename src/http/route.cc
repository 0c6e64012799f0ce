/*
 * Implements the request lookups and the JSON reply envelope. Header and Query both scan linearly
 * and return the first match, Header comparing names without regard to case, Query decoding each
 * key before comparing it. Param reads the path-parameter map. Envelope replaces the status,
 * content type and body together.
 */
#include "http/route.h"

#include <strings.h>

#include "http/internal/text.h"
#include "json/json.h"

namespace wf::http {
namespace {

// Query-component decoding: "+" is a space, "%XX" a byte. A malformed escape
// is kept as written.
std::string QueryUnescape(std::string_view s) {
  std::string out;
  internal::AssignUnescaped(out, s, true);
  return out;
}

}  // namespace

std::string_view Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // The size check comes first, so strncasecmp compares exactly the whole name and "Host" never
    // matches "Hostname".
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return {};
}

std::optional<std::string> Request::Query(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    // Empty pairs, as in "a=1&&b=2" or a trailing "&", are skipped.
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string key = QueryUnescape(pair.substr(0, eq));
    if (key != name) continue;
    // A key without "=", such as "debug" in "?debug&x=1", yields an empty string rather than
    // nullopt.
    return eq == std::string_view::npos ? std::string() : QueryUnescape(pair.substr(eq + 1));
  }
  return std::nullopt;
}

std::string Request::Param(std::string_view name) const {
  auto it = params.find(std::string(name));
  return it == params.end() ? std::string() : it->second;
}

void Response::Envelope(int code, std::string_view message, std::string_view data_json) {
  status = code;
  content_type = "application/json; charset=utf-8";
  body.clear();
  body.reserve(40 + message.size() + data_json.size());
  body += "{\"code\":";
  body += std::to_string(code);
  body += ",\"data\":";
  // data_json is inserted as written, so it must already be valid JSON. An empty view becomes
  // null.
  body += data_json.empty() ? std::string_view("null") : data_json;
  body += ",\"message\":";
  json::AppendString(body, message);
  body += '}';
}

}  // namespace wf::http
