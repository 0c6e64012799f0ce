/*
 * Checks that Quote wraps text in double quotes and escapes quotes, backslashes and control bytes
 * (tab, newline and carriage return by letter, others as \x and two hex digits), keeps valid UTF-8
 * and escapes each byte of invalid UTF-8.
 */
#include "core/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace wf::core {
namespace {

TEST(QuoteTest, EscapesWhatIsNotPrintable) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"-c", R"("-c")"},
      {"a \"b\" \\c", R"("a \"b\" \\c")"},
      {"tab\tnl\ncr\r", R"("tab\tnl\ncr\r")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},  // valid UTF-8 stays
      {"\xff\xc3", R"("\xff\xc3")"},       // invalid bytes are escaped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

}  // namespace
}  // namespace wf::core
