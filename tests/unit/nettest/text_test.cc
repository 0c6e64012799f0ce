/*
 * Checks the text helpers declared in nettest/text.h: method choice, duration text, endpoint and
 * URL building, HEAD status details, first-letter lowering, the summary rate, redirect resolution,
 * HTTP URL splitting, and the texts for Windows socket, WinHTTP and certificate failure codes.
 * Each test is a table of inputs paired with the exact value expected back.
 */
#include "nettest/text.h"

#include <gtest/gtest.h>

#include <tuple>

namespace wf::nettest {
namespace {

TEST(TextTest, MethodFollowsTypeElsePort) {
  struct Case {
    Target target;
    std::string method;
  } cases[] = {
      {{"h", 0, ""}, "ping"},       {{"h", 80, ""}, "http"},    {{"h", 443, ""}, "https"},
      {{"h", 8080, ""}, "tcp"},     {{"h", -1, ""}, "tcp"},     {{"h", 443, "tcp"}, "tcp"},
      {{"h", 80, "https"}, "https"}, {{"h", 0, "PING"}, "PING"},
  };
  // A type that is set wins, whatever its case. With no type, port 0 means ping, 80 means http,
  // 443 means https, and any other port, even -1, means tcp.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.Type + ":" + std::to_string(c.target.Port));
    EXPECT_EQ(ChooseMethod(c.target), c.method);
  }
}

TEST(TextTest, SecondsAsDurationText) {
  // Zero leading units are omitted while zero lower units are kept, and hours never become days:
  // 3600 is 1h0m0s and 90061 is 25h1m1s.
  EXPECT_EQ(FormatSeconds(5), "5s");
  EXPECT_EQ(FormatSeconds(30), "30s");
  EXPECT_EQ(FormatSeconds(60), "1m0s");
  EXPECT_EQ(FormatSeconds(90), "1m30s");
  EXPECT_EQ(FormatSeconds(3600), "1h0m0s");
  EXPECT_EQ(FormatSeconds(3600 * 25 + 61), "25h1m1s");
}

TEST(TextTest, EndpointsAndUrlsBracketIpv6) {
  // A host that is already bracketed is not bracketed again, and BareHost leaves a plain name
  // untouched.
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
  // The default port for the scheme is left out of the URL, but the other scheme's default is
  // kept, as https with port 80 shows. A zone's % is written as %25 inside the brackets.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(BuildUrl(c.tls, c.address, c.port), c.url);
  }
}

TEST(TextTest, HeadDetailsUseServerReasonElseStandardPhrase) {
  // The reason keeps its inner double space and loses the trailing one. A line with no reason, or
  // one that is not a status line, gives an empty text.
  EXPECT_EQ(ReasonOfStatusLine("HTTP/1.1 404 Not Found\r\n"), "Not Found");
  EXPECT_EQ(ReasonOfStatusLine("HTTP/1.1 200 All  Good \r\n"), "All  Good");
  EXPECT_EQ(ReasonOfStatusLine("HTTP/1.1 204\r\n"), "");
  EXPECT_EQ(ReasonOfStatusLine("HTTP/2 200 \r\n"), "");
  EXPECT_EQ(ReasonOfStatusLine("Server: x\r\n"), "");
  EXPECT_EQ(HeadDetails(404, "Not Found"), "HTTP HEAD response: 404 404 Not Found");
  EXPECT_EQ(HeadDetails(500, "Oops"), "HTTP HEAD response: 500 500 Oops");
  // An empty reason is replaced by the standard phrase for the code, so 204 gives No Content.
  EXPECT_EQ(HeadDetails(204, ""), "HTTP HEAD response: 204 204 No Content");
  EXPECT_EQ(HeadDetails(200, ""), "HTTP HEAD response: 200 200 OK");
}

TEST(TextTest, LowerFirstKeepsAcronyms) {
  // An acronym at the start stays capitalised, and an empty text comes back empty.
  EXPECT_EQ(LowerFirst("Connection refused"), "connection refused");
  EXPECT_EQ(LowerFirst("SSL certificate problem"), "SSL certificate problem");
  EXPECT_EQ(LowerFirst(""), "");
}

TEST(TextTest, SummaryRateIsSuccessOverTotalTimesHundred) {
  std::vector<TestResult> results(3);
  results[1].Success = true;
  // The rate is computed as success divided by total, then times 100; the two orders of operation
  // differ in the last digit.
  TestSummary s = Summarize(results);
  EXPECT_EQ(s.Total, 3);
  EXPECT_EQ(s.Success, 1);
  EXPECT_EQ(s.Failed, 2);
  EXPECT_EQ(s.SuccessRate, 1.0 / 3.0 * 100);  // 33.33333333333333, not 100/3
  EXPECT_NE(s.SuccessRate, 100.0 / 3.0);
  // Zero successes and zero results both give a rate of 0.
  EXPECT_EQ(Summarize(std::vector<TestResult>(2)).SuccessRate, 0);
  EXPECT_EQ(Summarize({}).SuccessRate, 0);
}

TEST(TextTest, RedirectLocationsResolveAgainstTheRequest) {
  // RFC 3986 5.4's examples, on an http base, plus what servers send.
  const std::string base = "http://a/b/c/d;p?q";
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
  // Fragments never reach the result. An empty reference or a lone fragment keeps the base's
  // query, dot segments are removed, and .. never climbs above the root, as ../../../g shows. An
  // absolute reference replaces everything but its fragment.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(ResolveReference(base, c.ref), c.want);
  }
  // A base without a path (the tester's own URLs) and IPv6 authorities.
  EXPECT_EQ(ResolveReference("http://127.0.0.1:8080", "/loop"), "http://127.0.0.1:8080/loop");
  // Against a base with no path, a relative reference resolves as if the base path were /.
  EXPECT_EQ(ResolveReference("http://127.0.0.1:8080", "loop"), "http://127.0.0.1:8080/loop");
  EXPECT_EQ(ResolveReference("http://[::1]:81/a/b", "c"), "http://[::1]:81/a/c");
  // A network-path reference keeps the base's scheme but takes the new authority, brackets
  // included.
  EXPECT_EQ(ResolveReference("https://h/a", "//[::1]/x"), "https://[::1]/x");
}

TEST(TextTest, HttpUrlsSplitForAClientThatConnectsItself) {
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
  // Scheme case is ignored, and the port defaults by scheme. The host loses its brackets and %25
  // becomes %, the fragment is dropped, and a missing path becomes / even ahead of a query.
  for (const Case& c : good) {
    SCOPED_TRACE(c.url);
    HttpUrl u;
    std::string error;
    ASSERT_TRUE(ParseHttpUrl(c.url, &u, &error)) << error;
    EXPECT_EQ((std::tuple{u.tls, u.host, u.port, u.path}),
              (std::tuple{c.tls, c.host, c.port, c.path}));
  }
  struct Bad {
    std::string url, error;
  } bad[] = {
      {"ftp://h/x", "unsupported protocol scheme"}, {"h:80", "unsupported protocol scheme"},
      {"http://", "invalid URL"},                   {"http://:80", "invalid URL"},
      {"http://h:0", "invalid URL"},                {"http://h:65536", "invalid URL"},
      {"http://h:8x", "invalid URL"},               {"http://[::1", "invalid URL"},
      {"http://[::1]x", "invalid URL"},             {"http://u@h", "invalid URL"},
  };
  // Scheme problems give unsupported protocol scheme. A bad host, a port of 0 or above 65535, a
  // port with non-digits, a broken bracket and user info all give invalid URL.
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.url);
    HttpUrl u;
    std::string error;
    EXPECT_FALSE(ParseHttpUrl(b.url, &u, &error));
    EXPECT_EQ(error, b.error);
  }
}

TEST(TextTest, WindowsFailureTexts) {
  // Winsock codes and the Win32 codes a completion port reports instead.
  EXPECT_EQ(windows::SocketErrorText(10061), "connection refused");
  // Both the Winsock code and the completion-port code for a refused connection map to the same
  // text.
  EXPECT_EQ(windows::SocketErrorText(1225), "connection refused");
  EXPECT_EQ(windows::SocketErrorText(10060), "connection timed out");
  EXPECT_EQ(windows::SocketErrorText(1232), "no route to host");
  EXPECT_EQ(windows::SocketErrorText(10024), "too many open files");
  EXPECT_EQ(windows::SocketErrorText(10055), "no buffer space available");
  // An unmapped socket code gives an empty text, while an unmapped WinHTTP code is named by
  // number.
  EXPECT_EQ(windows::SocketErrorText(5), "");

  EXPECT_EQ(windows::WinHttpErrorText(12029), "could not connect to server");
  EXPECT_EQ(windows::WinHttpErrorText(12002), "operation timed out");
  EXPECT_EQ(windows::WinHttpErrorText(12045),
            "SSL certificate problem: certificate signed by unknown authority");
  EXPECT_EQ(windows::WinHttpErrorText(12999), "WinHTTP error 12999");

  // With no flags, only the prefix is returned. Each set flag adds a phrase after the colon,
  // joined by commas, with 0x8's phrase before 0x10's.
  EXPECT_EQ(windows::SecureFailureText(0), "SSL certificate problem");
  EXPECT_EQ(windows::SecureFailureText(0x8 | 0x10),
            "SSL certificate problem: certificate signed by unknown authority, "
            "certificate name does not match the host");
  EXPECT_EQ(windows::SecureFailureText(0x20),
            "SSL certificate problem: certificate has expired or is not yet valid");
}

}  // namespace
}  // namespace wf::nettest
