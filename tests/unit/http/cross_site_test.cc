/*
 * Tests the checks that keep browser pages off the local API: which Host values count as loopback,
 * whether Origin matches Host, how these combine with Sec-Fetch-Site on each listener kind, and
 * what makes a WebSocket upgrade handshake malformed. Each test runs a table of inputs against one
 * function.
 */
#include "http/internal/cross_site.h"

#include <gtest/gtest.h>

namespace wf::http::internal {
namespace {

TEST(CrossSiteTest, LoopbackHosts) {
  struct Case {
    const char* host;
    bool want;
  } cases[] = {
      {"127.0.0.1", true},     {"127.0.0.1:7121", true}, {"LOCALHOST:1", true},
      {"[::1]:7121", true},    {"[::1]", true},          {"", false},
      {"evil.example", false}, {"127.0.0.1.evil:80", false}, {"localhost:x", false},
      {"[::1]x", false},       {"127.0.0.2", false},     {"localhost.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(IsLoopbackHost(c.host), c.want);
  }
}

// An empty Origin matches any Host. Scheme and host compare case-insensitively, the path is
// ignored, the port must match, and the literal "null" never matches.
TEST(CrossSiteTest, OriginMustEqualHost) {
  EXPECT_TRUE(OriginMatchesHost("", "anything"));
  EXPECT_TRUE(OriginMatchesHost("http://127.0.0.1:7121", "127.0.0.1:7121"));
  EXPECT_TRUE(OriginMatchesHost("HTTP://LocalHost:7121/path", "localhost:7121"));
  EXPECT_FALSE(OriginMatchesHost("http://127.0.0.1:7122", "127.0.0.1:7121"));
  EXPECT_FALSE(OriginMatchesHost("null", "127.0.0.1:7121"));
  // No Host header (a null view) against an origin without a host: equal,
  // compared without handing the null pointer on (found by fuzzing; UBSan).
  EXPECT_TRUE(OriginMatchesHost("http:///process/x", std::string_view()));
  EXPECT_FALSE(OriginMatchesHost("http://a/", std::string_view()));
  EXPECT_FALSE(OriginMatchesHost("http://evil.example", "127.0.0.1"));
}

// The second argument says whether the Host rule applies; false is the Unix-socket case. Header
// names match in any case. Sec-Fetch-Site "cross-site" and "same-site" are refused and "none" is
// allowed. A mismatched Origin is refused even without the Host rule.
TEST(CrossSiteTest, RulesCombine) {
  auto req = [](std::vector<std::pair<std::string, std::string>> h) {
    Request r;
    r.headers = std::move(h);
    return r;
  };
  EXPECT_TRUE(CrossSiteAllowed(req({{"Host", "127.0.0.1:1"}}), true));
  EXPECT_FALSE(CrossSiteAllowed(req({{"Host", "evil:1"}}), true));
  // The Unix socket has no Host rule: a browser cannot reach it.
  EXPECT_TRUE(CrossSiteAllowed(req({{"Host", "evil:1"}}), false));
  EXPECT_FALSE(CrossSiteAllowed(
      req({{"host", "127.0.0.1:1"}, {"sec-fetch-site", "cross-site"}}), true));
  EXPECT_FALSE(CrossSiteAllowed(req({{"Host", "127.0.0.1:1"}, {"Sec-Fetch-Site", "same-site"}}),
                                true));
  EXPECT_TRUE(
      CrossSiteAllowed(req({{"Host", "127.0.0.1:1"}, {"Sec-Fetch-Site", "none"}}), true));
  EXPECT_FALSE(CrossSiteAllowed(
      req({{"Host", "localhost:1"}, {"Origin", "http://attacker:1"}}), false));
}

}  // namespace
}  // namespace wf::http::internal

namespace wf::http::internal {
namespace {

// Each case erases the header at position drop of good, in the order Connection, Upgrade, version,
// key, and only needs the expected phrase to appear within the problem text.
TEST(UpgradeTest, MalformedHandshakes) {
  auto req = [](std::vector<std::pair<std::string, std::string>> h) {
    Request r;
    r.method = "GET";
    r.headers = std::move(h);
    return r;
  };
  std::vector<std::pair<std::string, std::string>> good = {
      {"Connection", "keep-alive, Upgrade"},
      {"Upgrade", "websocket"},
      {"Sec-WebSocket-Version", "13"},
      {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  EXPECT_EQ(UpgradeProblem(req(good)), "");
  struct Case {
    size_t drop;  // header removed from `good`
    const char* want;
  } cases[] = {
      {0, "'upgrade' token not found in 'Connection' header"},
      {1, "'websocket' token not found in 'Upgrade' header"},
      {2, "unsupported version"},
      {3, "'Sec-WebSocket-Key' header must be Base64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto h = good;
    h.erase(h.begin() + static_cast<long>(c.drop));
    EXPECT_NE(UpgradeProblem(req(h)).find(c.want), std::string::npos);
  }
}

}  // namespace
}  // namespace wf::http::internal
