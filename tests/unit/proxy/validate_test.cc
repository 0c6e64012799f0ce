/*
 * Checks the two proxy input validators against tables of inputs and the exact error text each one
 * yields. ValidatePacURL hands back an accepted URL unchanged and otherwise reports a listed
 * illegal character, a URL parse failure that quotes the whole input, or a scheme other than http
 * or https. ValidateGlobalProxy checks host, then port, then bypass, and reports only the first
 * failure it finds.
 */
#include "proxy/validate.h"

#include <gtest/gtest.h>

#include <string>

namespace wf::proxy {
namespace {

// Success maps to the empty string, so each table row can write "" for an accepted input and
// compare both outcomes with a single EXPECT_EQ.
std::string ErrorText(const Status& s) { return s.ok() ? "" : s.error().text(); }

TEST(ValidatePacURL, EveryIllegalCharacterIsRefused) {
  for (char c : std::string("&|;`$(){}[]<>\\")) {
    SCOPED_TRACE(std::string(1, c));
    Result<std::string> r = ValidatePacURL(std::string("http://example.com/a") + c + "b.pac");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "url contains illegal characters");
  }
}

TEST(ValidatePacURL, ParseFailuresAndSchemes) {
  // An error of "" means the input must be accepted. The empty URL gets the scheme error, not a
  // parse error. Quoted inputs escape control bytes, so a newline appears as \n and 0x7f appears
  // as \x7f.
  struct Case {
    std::string url;
    std::string error;  // empty: accepted
  } cases[] = {
      {"http://127.0.0.1:8080/proxy.pac", ""},
      {"HTTPS://Example.COM/p.pac?x=1#frag", ""},
      {"http:opaque", ""},
      {"http://user:pw@host/p.pac", ""},
      {"", "url must use http or https protocol"},
      {"ftp://example.com/p.pac", "url must use http or https protocol"},
      {"file:///etc/p.pac", "url must use http or https protocol"},
      {"example.com/p.pac", "url must use http or https protocol"},
      {"1http://x", "parse \"1http://x\": first path segment in URL cannot contain colon"},
      {":foo", "parse \":foo\": missing protocol scheme"},
      {"http://host:80a/", "parse \"http://host:80a/\": invalid port \":80a\" after host"},
      {"http://ex ample.com/", "parse \"http://ex ample.com/\": invalid character \" \" in host name"},
      {"http://host/%zz", "parse \"http://host/%zz\": invalid URL escape \"%zz\""},
      {"http://host/a%4", "parse \"http://host/a%4\": invalid URL escape \"%4\""},
      {"http://h%00st/", "parse \"http://h%00st/\": invalid URL escape \"%00\""},
      {"http://us\"er@host/", "parse \"http://us\\\"er@host/\": net/url: invalid userinfo"},
      {"http://host/p.pac\n",
       "parse \"http://host/p.pac\\n\": net/url: invalid control character in URL"},
      {std::string("http://host/\x7f", 13),
       "parse \"http://host/\\x7f\": net/url: invalid control character in URL"},
      // The fragment is checked after the rest; its error quotes the whole URL.
      {"http://host/p#%zz", "parse \"http://host/p#%zz\": invalid URL escape \"%zz\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Result<std::string> r = ValidatePacURL(c.url);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(*r, c.url);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
}

// The port must be a decimal that fits a signed 64-bit integer, with an optional single sign, and
// its range is not checked. So "99999" and "-1" pass, while one past the maximum, an empty string,
// a leading space, hex and a bare sign all fail. When host and port are both bad, the host error
// wins.
TEST(ValidateGlobalProxy, HostPortAndBypass) {
  struct Case {
    std::string host, port, bypass, error;
  } cases[] = {
      {"127.0.0.1", "7890", "localhost <local> *.lan", ""},
      {"", "0", "", ""},  // an empty host passes
      {"proxy", "-1", "", ""},
      {"proxy", "+70000", "", ""},
      {"proxy", "99999", "", ""},
      {"proxy", "9223372036854775807", "", ""},
      {"proxy", "-9223372036854775808", "", ""},
      {"proxy", "9223372036854775808", "", "port must be numeric"},
      {"proxy", "", "", "port must be numeric"},
      {"proxy", "abc", "", "port must be numeric"},
      {"proxy", "+", "", "port must be numeric"},
      {"proxy", "+-1", "", "port must be numeric"},
      {"proxy", " 80", "", "port must be numeric"},
      {"proxy", "0x50", "", "port must be numeric"},
      {"pro;xy", "80", "", "host contains illegal characters"},
      {"<proxy>", "80", "", "host contains illegal characters"},
      {"pro;xy", "abc", "", "host contains illegal characters"},  // host first
      {"proxy", "80", "a.com;b.com", "bypass domain contains illegal characters"},
      {"proxy", "80", "a.com $(x)", "bypass domain contains illegal characters"},
      {"proxy", "80", "[::1]", "bypass domain contains illegal characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " " + c.port + " " + c.bypass);
    EXPECT_EQ(ErrorText(ValidateGlobalProxy(c.host, c.port, c.bypass)), c.error);
  }
  // This set leaves out '<' and '>', which the earlier table shows are allowed in a bypass such as
  // "<local>".
  for (char c : std::string("&|;`$(){}[]\\")) {
    SCOPED_TRACE(std::string(1, c));
    EXPECT_EQ(ErrorText(ValidateGlobalProxy("h", "1", std::string("x") + c)),
              "bypass domain contains illegal characters");
  }
}

}  // namespace
}  // namespace wf::proxy
