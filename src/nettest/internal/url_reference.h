// Resolving a redirect's Location against the URL it answered (RFC 3986,
// section 5.2). No I/O; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace wf::nettest::internal {

// The URL a redirect's Location leads to: `ref` resolved against `base`, an
// absolute http(s) URL without a fragment (RFC 3986, section 5.2: an
// absolute reference, a network-path "//host/p", an absolute path, a
// relative path merged with the base's folder, a query alone, dot segments
// removed). A fragment is dropped, as it is never sent.
std::string ResolveReference(std::string_view base, std::string_view ref);

}  // namespace wf::nettest::internal
