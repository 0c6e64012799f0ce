/*
 * Tests the input validators: process names checked against a list of shell-significant
 * characters, the relations between the three illegal-character lists, IsIPAddress's strict
 * dotted-quad and IPv6 grammar, and ParseInt64, which accepts only an optionally signed decimal
 * within int64 and leaves its output untouched on failure.
 */
#include "input/checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace wf::input {
namespace {

// Maps success to an empty string so one EXPECT_EQ covers both outcomes.
std::string ErrorText(const Status& s) { return s.ok() ? "" : s.error().text(); }

TEST(ValidateProcessName, EmptyAndIllegal) {
  EXPECT_EQ(ErrorText(ValidateProcessName("")), "process name cannot be empty");
  EXPECT_TRUE(ValidateProcessName("chrome.exe").ok());
  // '*', '?' and spaces are not illegal in a name; only the characters looped over below are.
  EXPECT_TRUE(ValidateProcessName("my app*?").ok());
  for (char c : std::string("&|;`$(){}[]<>\\\"'")) {
    SCOPED_TRACE(std::string(1, c));
    EXPECT_EQ(ErrorText(ValidateProcessName(std::string("a") + c)),
              "process name contains illegal characters");
  }
}

// The three lists grow from one another: names refuse the URL list and both
// quotes, bypass lists the URL list but for the angle brackets of "<local>".
TEST(IllegalCharacters, TheListsBuildOnEachOther) {
  // Concatenates list and extra, drops every character found in less, and sorts, so the comparison
  // ignores order; duplicates are kept, so a list with a repeated character would fail to compare
  // equal.
  auto sorted = [](std::string_view list, std::string_view extra, std::string_view less) {
    std::string out;
    for (char c : std::string(list) + std::string(extra)) {
      if (less.find(c) == std::string_view::npos) out.push_back(c);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(sorted(kIllegalUrlCharacters, "", ""), sorted("&|;`$(){}[]<>\\", "", ""));
  EXPECT_EQ(sorted(kIllegalNameCharacters, "", ""), sorted(kIllegalUrlCharacters, "\"'", ""));
  // The bypass list is the URL list without '<' and '>'.
  EXPECT_EQ(sorted(kIllegalBypassCharacters, "", ""), sorted(kIllegalUrlCharacters, "", "<>"));
}

TEST(IsIPAddress, FourDecimalPartsOrIPv6WithoutZone) {
  for (const char* yes : {"0.0.0.0", "127.0.0.1", "255.255.255.255", "::", "::1", "2001:db8::1",
                          "::ffff:1.2.3.4", "FE80::1", "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7::",
                          "1:2:3:4:5:6:1.2.3.4", "::1.2.3.4", "ab::cd:0"}) {
    EXPECT_TRUE(IsIPAddress(yes)) << yes;
  }
  // Rejected forms include leading zeros in a dotted part ("01", "04"), zone suffixes, brackets,
  // prefixes, hex parts, a second "::", too many or too few groups, and a dotted tail that leaves
  // too many groups.
  for (const char* no : {"", "1.2.3", "1.2.3.4.5", "01.2.3.4", "1.2.3.04", "256.1.1.1",
                         "1.2.3.4 ", "fe80::1%eth0", "[::1]", "1.2.3.4/8", "localhost",
                         "::ffff:01.2.3.4", "1::2::3", "0x7f.0.0.1", "1:2:3:4:5:6:7:8:9",
                         "1:2:3:4:5:6:7", "12345::", ":1", "1:", ":::", "1.2.3.4::",
                         "1:2:3:4:5:6:7:1.2.3.4", "1::2:3:4:5:6:7:8", "g::1", "::1:"}) {
    EXPECT_FALSE(IsIPAddress(no)) << no;
  }
  // The string is eight bytes with a trailing NUL, so the check must use the full length rather
  // than stop at the first zero.
  EXPECT_FALSE(IsIPAddress(std::string("1.2.3.4\0", 8)));
}

TEST(ParseInt64, SignedDecimalOnly) {
  struct Case {
    std::string text;
    bool ok;
    int64_t value;
  } cases[] = {
      {"0", true, 0},
      {"+80", true, 80},
      {"-1", true, -1},
      {"007", true, 7},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"+-1", false, 0},
      {" 80", false, 0},
      {"80 ", false, 0},
      {"0x50", false, 0},
      {"1e3", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The value is seeded with 42 so a failed parse can be told apart from one that wrote zero.
    int64_t value = 42;
    EXPECT_EQ(ParseInt64(c.text, &value), c.ok);
    // A failed parse leaves the output alone.
    EXPECT_EQ(value, c.ok ? c.value : 42);
  }
  // A null output pointer is allowed; the parse still reports success.
  EXPECT_TRUE(ParseInt64("5", nullptr));
}

}  // namespace
}  // namespace wf::input
