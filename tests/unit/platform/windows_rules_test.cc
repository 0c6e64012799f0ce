#include "platform/windows_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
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

namespace wf::platform::windows {
namespace {

TEST(WindowsBatchTest, BatchFilesByExtension) {
  struct Case {
    const char* program;
    bool batch;
  } cases[] = {
      {"C:\\x\\t.bat", true},      {"C:\\x\\T.CMD", true},       {"t.Bat", true},
      {"C:\\x\\t.bat. .", true},   {"C:\\x\\t.cmd::$DATA", true}, {"C:\\x\\t.exe", false},
      {"C:\\x.bat\\t", false},     {"C:\\x\\t.batch", false},     {"C:\\x\\bat", false},
      {"C:\\x\\t.com", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsBatchFile(c.program), c.batch) << c.program;
}

// What cmd does with the line BatchCommandLine builds, as far as safety
// goes: after "/s /c" it drops the first and the last quote, then reads the
// rest left to right, a double quote switching quoting on and off; outside
// quotes & | < > ^ ( ) act, and blanks, tabs, ',', ';' and '=' separate the
// batch file's arguments; %NAME% is expanded anywhere. Returns the tokens
// (script first) as the batch file sees them, quotes included, or the
// reason the line is unsafe.
Result<std::vector<std::string>> ReadLikeCmd(const std::string& line) {
  const std::string prefix = "\"C:\\windows\\system32\\cmd.exe\" /d /e:on /v:off /s /c \"";
  if (line.rfind(prefix, 0) != 0 || line.back() != '"') return Error("not a cmd /s /c line");
  const std::string rest = line.substr(prefix.size(), line.size() - prefix.size() - 1);
  std::vector<std::string> tokens;
  std::string token;
  bool quoted = false;
  bool in_token = false;
  for (char c : rest) {
    if (c == '%') return Error("a percent sign reaches cmd");
    if (c == '\r' || c == '\n') return Error("a line break reaches cmd");
    if (c == '"') quoted = !quoted;
    if (!quoted && std::string_view("&|<>^()").find(c) != std::string_view::npos) {
      return Error(std::string("cmd acts on ") + c);
    }
    if (!quoted && std::string_view(" \t,;=").find(c) != std::string_view::npos) {
      if (in_token) tokens.push_back(std::exchange(token, {}));
      in_token = false;
      continue;
    }
    token.push_back(c);
    in_token = true;
  }
  if (quoted) return Error("quoting left open");
  if (in_token) tokens.push_back(token);
  return tokens;
}

// %~N: the token without its surrounding quotes.
std::string Unquoted(const std::string& token) {
  if (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
    return token.substr(1, token.size() - 2);
  }
  return token;
}

TEST(WindowsBatchTest, ArgumentsReachTheBatchFileAsThemselves) {
  const std::vector<std::string> args = {
      "plain", "", "a b", "&whoami>C:\\users\\Public\\pwned.txt", "x|y", "<in", "^", "(a)",
      "k=v", "a,b;c", "C:\\dir\\", "!PATH!", "tab\there", "\u00e9t\u00e9 \u4e2d", "@#$*+-./:?_",
  };
  Result<std::string> line =
      BatchCommandLine("C:\\windows\\system32\\cmd.exe", "C:\\x y\\t.bat", args);
  ASSERT_TRUE(line.ok()) << line.error().text();
  Result<std::vector<std::string>> tokens = ReadLikeCmd(*line);
  ASSERT_TRUE(tokens.ok()) << tokens.error().text() << " in " << *line;
  ASSERT_EQ(tokens->size(), args.size() + 1) << *line;
  EXPECT_EQ((*tokens)[0], "\"C:\\x y\\t.bat\"");
  for (size_t i = 0; i < args.size(); ++i) {
    EXPECT_EQ(Unquoted((*tokens)[i + 1]), args[i]) << "argument " << i + 1;
  }
  // Plain arguments are left as they are.
  EXPECT_EQ((*tokens)[1], "plain");
  EXPECT_EQ((*tokens)[15], "@#$*+-./:?_");
}

TEST(WindowsBatchTest, ArgumentsCmdWouldChangeAreRefused) {
  struct Case {
    std::string arg;
    std::string error;
  } cases[] = {
      {"x\" & whoami > C:\\p.txt & \"", "a batch file cannot be given a double quote: it would end cmd's quoting"},
      {"%COMSPEC%", "a batch file cannot be given a percent sign: cmd expands it even within quotes"},
      {"100%", "a batch file cannot be given a percent sign: cmd expands it even within quotes"},
      {"a\nwhoami", "a batch file cannot be given a line break: cmd would end the command there"},
      {"a\rb", "a batch file cannot be given a line break: cmd would end the command there"},
      {std::string("a\0b", 3), "a batch file cannot be given a control character"},
      {"a\x1a", "a batch file cannot be given a control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    Status check = CheckBatchArgument(c.arg);
    ASSERT_FALSE(check.ok());
    EXPECT_EQ(check.error().text(), c.error);
    Result<std::string> line = BatchCommandLine("C:\\cmd.exe", "C:\\t.bat", {"ok", c.arg});
    ASSERT_FALSE(line.ok());
    EXPECT_EQ(line.error().text(), "argument 2: " + c.error);
  }
  EXPECT_TRUE(CheckBatchArgument("a & b | c ^ d \t").ok());
  Result<std::string> odd_path = BatchCommandLine("C:\\cmd.exe", "C:\\100%\\t.bat", {});
  ASSERT_FALSE(odd_path.ok());
  EXPECT_EQ(odd_path.error().text(), "the batch file's path holds a percent sign");
}

}  // namespace
}  // namespace wf::platform::windows
