/*
 * Checks the endpoint helpers. JoinHostPort brackets a bare IPv6 host once and leaves an already
 * bracketed one as it is, BareHost strips the brackets, and BuildUrl turns a scheme, host and port
 * into a URL.
 */
#include "nettest/internal/endpoint_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace wf::nettest::internal {
namespace {

TEST(EndpointTextTest, EndpointsAndUrlsBracketIpv6) {
  EXPECT_EQ(JoinHostPort("127.0.0.1", 80), "127.0.0.1:80");
  EXPECT_EQ(JoinHostPort("::1", 80), "[::1]:80");
  EXPECT_EQ(JoinHostPort("[::1]", 80), "[::1]:80");
  EXPECT_EQ(BareHost("[::1]"), "::1");
  EXPECT_EQ(BareHost("example.com"), "example.com");
  struct Case {
    bool tls;
    std::string address;
    int64_t port;
    std::string url;
  } cases[] = {
      {false, "example.com", 80, "http://example.com"},
      {true, "example.com", 443, "https://example.com"},
      {false, "example.com", 8080, "http://example.com:8080"},
      {true, "example.com", 80, "https://example.com:80"},
      {false, "example.com", 443, "http://example.com:443"},
      {false, "::1", 8080, "http://[::1]:8080"},
      {true, "::1", 443, "https://[::1]"},
      {false, "fe80::1%eth0", 80, "http://[fe80::1%25eth0]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(BuildUrl(c.tls, c.address, c.port), c.url);
  }
}

}  // namespace
}  // namespace wf::nettest::internal
