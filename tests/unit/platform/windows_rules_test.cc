#include "platform/windows_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wf::platform::windows {
namespace {

// The C runtime's reading of a command line (the rules CommandLineToArgvW
// documents for arguments after the first): 2n backslashes before a quote
// give n backslashes and the quote toggles quoting; 2n+1 give n and a
// literal quote; other backslashes are literal; inside quotes "" is a quote.
std::vector<std::string> ParseLikeWindows(std::string_view line) {
  std::vector<std::string> args;
  size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) return args;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg.push_back('"');
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg.push_back('"');
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg.push_back(line[i++]);
      }
    }
    args.push_back(std::move(arg));
  }
}

TEST(WindowsQuoteTest, ClassicCases) {
  struct Case {
    std::string arg;
    std::string quoted;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\there\""},
      {"a\"b", "\"a\\\"b\""},
      {"\"", "\"\\\"\""},
      {"a\\b", "a\\b"},                                  // no quote follows: literal
      {"a\\\\b c", "\"a\\\\b c\""},                      // still literal inside quotes
      {"dir\\", "dir\\"},                                // bare: the trailing backslash stays single
      {"c:\\dir\\ x\\", "\"c:\\dir\\ x\\\\\""},          // before the closing quote: doubled
      {"x\\\"y", "\"x\\\\\\\"y\""},                      // backslash then quote: 2n+1
      {"\\\\server\\share x\\\\", "\"\\\\server\\share x\\\\\\\\\""},
      {"new\nline", "\"new\nline\""},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},        // UTF-8 passes through
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteArg(c.arg), c.quoted) << "arg: " << c.arg;
    EXPECT_EQ(ParseLikeWindows(QuoteArg(c.arg)), std::vector<std::string>{c.arg})
        << "arg: " << c.arg;
  }
}

TEST(WindowsQuoteTest, CommandLineRoundTripsEveryArgument) {
  const std::vector<std::string> argv = {
      "C:\\Program Files\\tool.exe", "", "a b", "\\\"", "end\\\\", "-x=\"1 2\"", "\\", " "};
  const std::string line = CommandLine(argv);
  EXPECT_EQ(line.substr(0, 28), "\"C:\\Program Files\\tool.exe\" ");
  EXPECT_EQ(ParseLikeWindows(line), argv);
}

TEST(WindowsSearchTest, PathExtensions) {
  EXPECT_EQ(PathExtensions(".COM;.EXE;.Bat"), (std::vector<std::string>{".com", ".exe", ".bat"}));
  // Entries without a leading dot are not extensions.
  EXPECT_EQ(PathExtensions("exe;;.PS1"), (std::vector<std::string>{".ps1"}));
  const std::vector<std::string> fallback = {".com", ".exe", ".bat", ".cmd"};
  EXPECT_EQ(PathExtensions(""), fallback);
  EXPECT_EQ(PathExtensions("exe;cmd"), fallback);
}

TEST(WindowsSearchTest, CandidatesFollowPathThenPathext) {
  const std::vector<std::string> exts = {".com", ".exe"};
  // Each directory in order, each extension in order within it; relative and
  // empty entries are skipped; quotes around an entry are removed.
  EXPECT_EQ(SearchCandidates("tool", "C:\\a;;relative;\"C:\\Program Files\\\";D:/b/", exts),
            (std::vector<std::string>{"C:\\a\\tool.com", "C:\\a\\tool.exe",
                                      "C:\\Program Files\\tool.com", "C:\\Program Files\\tool.exe",
                                      "D:/b/tool.com", "D:/b/tool.exe"}));
  // A name with an extension is tried as it is first.
  EXPECT_EQ(SearchCandidates("run.cmd", "C:\\w", exts),
            (std::vector<std::string>{"C:\\w\\run.cmd", "C:\\w\\run.cmd.com", "C:\\w\\run.cmd.exe"}));
  // A path is not searched for in PATH; a missing extension is completed.
  EXPECT_EQ(SearchCandidates("C:\\bin\\tool", "C:\\a", exts),
            (std::vector<std::string>{"C:\\bin\\tool.com", "C:\\bin\\tool.exe"}));
  EXPECT_EQ(SearchCandidates(".\\x.exe", "C:\\a", exts),
            (std::vector<std::string>{".\\x.exe", ".\\x.exe.com", ".\\x.exe.exe"}));
  // A dot in a directory name is no extension of the file.
  EXPECT_EQ(SearchCandidates("C:\\v1.2\\tool", "", exts),
            (std::vector<std::string>{"C:\\v1.2\\tool.com", "C:\\v1.2\\tool.exe"}));
  EXPECT_TRUE(SearchCandidates("", "C:\\a", exts).empty());
}

TEST(WindowsPathTest, PathLikeNames) {
  EXPECT_TRUE(IsPathLike("C:tool"));
  EXPECT_TRUE(IsPathLike("bin/tool"));
  EXPECT_TRUE(IsPathLike("bin\\tool"));
  EXPECT_FALSE(IsPathLike("tool.exe"));
}

TEST(WindowsExitTest, DecimalBelow65536ThenHex) {
  EXPECT_EQ(DescribeExit(1), "exit status 1");
  EXPECT_EQ(DescribeExit(65535), "exit status 65535");
  EXPECT_EQ(DescribeExit(65536), "exit status 0x10000");
  EXPECT_EQ(DescribeExit(0xC000013A), "exit status 0xc000013a");
  EXPECT_EQ(DescribeExit(0xFFFFFFFF), "exit status 0xffffffff");
}

}  // namespace
}  // namespace wf::platform::windows
