/*
 * Writes addresses as endpoint hosts and HEAD URLs. BracketHost brackets any address holding a
 * colon, and JoinHostPort and BuildUrl both build on it, so the bracketing rule lives in one
 * place.
 */
#include "nettest/internal/endpoint_text.h"

#include <fmt/format.h>

namespace wf::nettest::internal {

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
    // A zone index is escaped for the URL: "fe80::1%eth0" becomes "[fe80::1%25eth0]", and one
    // already written "%25" is left as it is.
    if (zone != std::string::npos && host.compare(zone, 3, "%25") != 0) host.insert(zone + 1, "25");
  }
  const char* scheme = tls ? "https" : "http";
  if (port == (tls ? 443 : 80)) return fmt::format("{}://{}", scheme, host);
  return fmt::format("{}://{}:{}", scheme, host, port);
}

}  // namespace wf::nettest::internal
