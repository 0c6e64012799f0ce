/*
 * Checks ResolveReference, which turns a redirect's Location value into an absolute URL against
 * the URL that was requested. One table runs the RFC 3986 resolution examples against a single
 * http base. Direct checks then cover a base with no path and bracketed IPv6 hosts.
 */
#include "nettest/internal/url_reference.h"

#include <gtest/gtest.h>

#include <string>

namespace wf::nettest::internal {
namespace {

TEST(UrlReferenceTest, RedirectLocationsResolveAgainstTheRequest) {
  // RFC 3986 5.4's examples, on an http base, plus what servers send.
  const std::string base = "http://a/b/c/d;p?q";
  // Each want carries no fragment, even where the reference has one, as in "g#s" and the last
  // https row. An empty reference yields the base itself.
  struct Case {
    std::string ref, want;
  } cases[] = {
      {"g", "http://a/b/c/g"},          {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},        {"/g", "http://a/g"},
      {"//g", "http://g"},              {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},      {"#s", "http://a/b/c/d;p?q"},
      {"g#s", "http://a/b/c/g"},        {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},       {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},          {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},         {"../..", "http://a/"},
      {"../../g", "http://a/g"},        {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},           {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},        {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},       {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},     {"https://x:8443/y?z#f", "https://x:8443/y?z"},
  };
  for (const Case& c : cases) {
    // Labels any failing expectation with the reference, so a broken row is named.
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(ResolveReference(base, c.ref), c.want);
  }
  // A base without a path (the tester's own URLs) and IPv6 authorities.
  EXPECT_EQ(ResolveReference("http://127.0.0.1:8080", "/loop"), "http://127.0.0.1:8080/loop");
  // A relative name against a path-less base still gains a leading slash: "loop" merged with an
  // empty path gives "/loop".
  EXPECT_EQ(ResolveReference("http://127.0.0.1:8080", "loop"), "http://127.0.0.1:8080/loop");
  EXPECT_EQ(ResolveReference("http://[::1]:81/a/b", "c"), "http://[::1]:81/a/c");
  // A network-path reference keeps the base's https scheme but takes its bracketed IPv6 host from
  // the reference.
  EXPECT_EQ(ResolveReference("https://h/a", "//[::1]/x"), "https://[::1]/x");
}

}  // namespace
}  // namespace wf::nettest::internal
