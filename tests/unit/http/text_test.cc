/*
 * Tests text helpers that escape one decoded path for a Location header, an HTML page and a log
 * line, and checks that the Location form decodes back to the original bytes. Also tests
 * AppendLatency's choice of unit and precision.
 */
#include "http/internal/text.h"

#include <gtest/gtest.h>

namespace wf::http::internal {
namespace {

TEST(TextTest, EscapingForEachDestination) {
  struct Case {
    std::string_view decoded;
    const char* location;  // AppendPathEscaped
    const char* html;      // AppendHtmlEscaped of the raw text
    const char* log;       // AppendLogQuoted
  } cases[] = {
      {"/plain/path", "/plain/path", "/plain/path", "/plain/path"},
      {"/a b", "/a%20b", "/a b", "/a b"},
      {"/x\r\nSet-Cookie: y", "/x%0D%0ASet-Cookie:%20y", "/x\r\nSet-Cookie: y",
       "/x\\r\\nSet-Cookie: y"},
      {"/<b>\"q\"'&", "/%3Cb%3E%22q%22'&", "/&lt;b&gt;&#34;q&#34;&#39;&amp;", "/<b>\\\"q\\\"'&"},
      {"/100%?#", "/100%25%3F%23", "/100%?#", "/100%?#"},
      {std::string_view("/nul\0x\\", 7), "/nul%00x%5C", "", "/nul\\x00x\\\\"},
      {"/é", "/%C3%A9", "/é", "/é"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    std::string location;
    AppendPathEscaped(location, c.decoded);
    EXPECT_EQ(location, c.location);
    // An empty html expectation skips the HTML check; only the case with an embedded NUL byte uses
    // it.
    if (*c.html != '\0') {
      std::string html;
      AppendHtmlEscaped(html, c.decoded);
      EXPECT_EQ(html, c.html);
    }
    std::string log;
    AppendLogQuoted(log, c.decoded);
    EXPECT_EQ(log, c.log);
    // Decoding what the Location carries gives the path back.
    std::string round_trip;
    // Unescaping the Location form must give back every input byte, including the NUL, the
    // backslash and the two-byte UTF-8 'é'.
    AssignUnescaped(round_trip, location, false);
    EXPECT_EQ(round_trip, c.decoded);
  }
}

TEST(TextTest, LatencyUnits) {
  using std::chrono::nanoseconds;
  // Below 1000 ns the value is printed whole in ns; from there on it uses three decimals in µs, ms
  // or s. For example, 12345 ns becomes 12.345µs, and 61.5 s stays in seconds.
  struct Case {
    int64_t ns;
    const char* text;
  } cases[] = {{999, "999ns"},       {1000, "1.000µs"},      {12345, "12.345µs"},
               {1234567, "1.234ms"}, {1000000000, "1.000s"}, {61500000000, "61.500s"}};
  for (const Case& c : cases) {
    std::string out;
    AppendLatency(out, nanoseconds(c.ns));
    EXPECT_EQ(out, c.text);
  }
}

}  // namespace
}  // namespace wf::http::internal
