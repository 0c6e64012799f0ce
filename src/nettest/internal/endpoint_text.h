// How a target's address is written as an endpoint ("host:port") or as the
// URL of a HEAD request, IPv6 literals in brackets. No I/O; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wf::nettest::internal {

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

}  // namespace wf::nettest::internal
