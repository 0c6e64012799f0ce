/*
 * Checks ParseHttpUrl, which splits an http or https URL into the TLS flag, bare host, numeric
 * port and request path that a client needs to open its own connection, or reports one of two
 * error texts.
 */
#include "nettest/internal/http_url.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace wf::nettest::internal {
namespace {

TEST(HttpUrlTest, HttpUrlsSplitForAClientThatConnectsItself) {
  struct Case {
    std::string url;
    bool tls;
    std::string host;
    int port;
    std::string path;
  } good[] = {
      {"http://127.0.0.1", false, "127.0.0.1", 80, "/"},
      {"https://example.com", true, "example.com", 443, "/"},
      {"HTTP://h:8080/a/b?c=d#frag", false, "h", 8080, "/a/b?c=d"},
      {"https://h:80", true, "h", 80, "/"},
      {"http://[::1]:8080/loop", false, "::1", 8080, "/loop"},
      {"http://[::1]", false, "::1", 80, "/"},
      {"http://[fe80::1%25eth0]:81/", false, "fe80::1%eth0", 81, "/"},
      {"http://h?q", false, "h", 80, "/?q"},
  };
  for (const Case& c : good) {
    SCOPED_TRACE(c.url);
    HttpUrl u;
    std::string error;
    ASSERT_TRUE(ParseHttpUrl(c.url, &u, &error)) << error;
    EXPECT_EQ((std::tuple{u.tls, u.host, u.port, u.path}),
              (std::tuple{c.tls, c.host, c.port, c.path}));
  }
  // A missing or non-http scheme gives unsupported protocol scheme. An empty host, a port of 0 or
  // above 65535 or with non-digits, an unclosed bracket, text after a bracket, and user info all
  // give invalid URL.
  struct Bad {
    std::string url, error;
  } bad[] = {
      {"ftp://h/x", "unsupported protocol scheme"}, {"h:80", "unsupported protocol scheme"},
      {"http://", "invalid URL"},                   {"http://:80", "invalid URL"},
      {"http://h:0", "invalid URL"},                {"http://h:65536", "invalid URL"},
      {"http://h:8x", "invalid URL"},               {"http://[::1", "invalid URL"},
      {"http://[::1]x", "invalid URL"},             {"http://u@h", "invalid URL"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.url);
    HttpUrl u;
    std::string error;
    EXPECT_FALSE(ParseHttpUrl(b.url, &u, &error));
    EXPECT_EQ(error, b.error);
  }
}

}  // namespace
}  // namespace wf::nettest::internal
