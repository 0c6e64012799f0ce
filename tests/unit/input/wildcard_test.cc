#include "input/wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace wf::input {
namespace {

struct Case {
  const char* text;
  const char* pattern;
  bool match;
};

// Kill by name: "*<name>*" over executable names.
TEST(MatchWildcard, ShellRulesWithoutCase) {
  const Case cases[] = {
      {"chrome", "*chrome*", true},
      {"Google-CHROME-stable", "*chrome*", true},
      {"chrome_crashpad", "*CHROME*", true},
      {"chromium", "*chrome*", false},
      {"cHrome", "*c?rome*", true},
      {"code", "*c*e*", true},
      {"ba", "*a*b*", false},
      {"", "**", true},
      {"", "*x*", false},
      {"", "*?*", false},
      {"a.b", "*a.b*", true},
      {"axb", "*a.b*", false},
      {"aaaaaaaaaaaaaaaaaaaaab", "*aaab*", true},
      // The other kind's wildcards are plain characters here.
      {"a%b", "a%b", true},
      {"axb", "a%b", false},
      {"ab", "a_b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchWildcard(c.text, c.pattern, kShellWildcards), c.match)
        << c.text << " ~ " << c.pattern;
  }
}

// The adapter check: "%<pattern>%" over interface names and aliases.
TEST(MatchWildcard, LikeRules) {
  const Case cases[] = {
      {"TAP-Windows Adapter V9", "%TAP-Windows%", true},
      {"tap-windows adapter", "%TAP-WINDOWS%", true},
      {"TAP-Win", "%TAP-Windows%", false},
      {"abc", "abc", true},
      {"abc", "ab", false},
      {"abc", "a_c", true},
      {"ac", "a_c", false},
      {"a", "%%%", true},
      {"", "%", true},
      {"", "_", false},
      {"aXbXc", "%b%c", true},
      {"mississippi", "%iss%pi", true},
      {"mississippi", "%iss%px", false},
      {"a.c", "a.c", true},
      {"abc", "a.c", false},  // '.' means itself
      {"a\\c", "a\\c", true},
      {"a*c", "a*c", true},  // so does '*'
      {"abc", "a*c", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchWildcard(c.text, c.pattern, kLikeWildcards), c.match)
        << c.text << " LIKE " << c.pattern;
  }
}

// Both kinds take one character for their one-character wildcard, not one
// byte, and fold only ASCII letters; a stray byte stands for itself alone.
TEST(MatchWildcard, CharactersAreCodePoints) {
  const Case cases[] = {
      {"Ä", "?", true},
      {"ÄÖ", "?", false},
      {"café", "caf?", true},
      {"cafés", "*f?s", true},
      {"\xF0\x9F\x98\x80", "?", true},  // four bytes, one character
      {"Ä", "ä", false},                // no case folding beyond ASCII
      {"\xC3", "?", true},              // a lone lead byte
      {"\xC3x", "?", false},
      {"\xC3x", "??", true},
      {"\xC3", "\xC3", true},
      {"\xC3", "\xC4", false},
      {"\xC3\xA4", "\xC3?", false},  // a valid pair is one character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " ~ " + c.pattern);
    EXPECT_EQ(MatchWildcard(c.text, c.pattern, kShellWildcards), c.match);
    std::string like = c.pattern;
    for (char& ch : like) ch = ch == '?' ? '_' : ch == '*' ? '%' : ch;
    EXPECT_EQ(MatchWildcard(c.text, like, kLikeWildcards), c.match);
  }
}

// A long text against a pattern that fails only at its end stays fast:
// the match backtracks to the last run wildcard, not to every one.
TEST(MatchWildcard, LongTextsAreMatchedWithoutBlowingUp) {
  const std::string text(100000, 'a');
  EXPECT_FALSE(MatchWildcard(text, "*a*a*a*a*a*b", kShellWildcards));
  EXPECT_TRUE(MatchWildcard(text + "b", "*a*a*a*a*a*b", kShellWildcards));
}

}  // namespace
}  // namespace wf::input
