#include "proxy/kill_tools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace wf::proxy::kill_tools {
namespace {

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(WF_FIXTURES) + "/proxy/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whatever the name holds, the command line stays the same: the name is
// only in the environment, for the script to match as a pattern.
TEST(PowerShellCommand, TheNameIsDataNeverScript) {
  const platform::ToolCommand plain = PowerShellCommand("chrome");
  EXPECT_EQ(plain.program, "powershell");
  ASSERT_EQ(plain.args.size(), 2u);
  EXPECT_EQ(plain.args[0], "-Command");
  EXPECT_NE(plain.args[1].find("$env:WRENFOLD_KILL_NAME"), std::string::npos);
  EXPECT_NE(plain.args[1].find("-like $pattern"), std::string::npos);
  EXPECT_TRUE(plain.merge_stderr);  // "Cannot find a process" is read from either stream
  for (const char* name : {"chrome", "note pad*?%PATH%!x ^ ~", "x' + (Stop-Computer) + '",
                           "a\"; Remove-Item C:\\ -Recurse; \"", "$(whoami)"}) {
    SCOPED_TRACE(name);
    const platform::ToolCommand c = PowerShellCommand(name);
    EXPECT_EQ(c.args, plain.args);
    EXPECT_EQ(c.env, (std::vector<std::pair<std::string, std::string>>{{kNameVariable, name}}));
  }
}

// tasklist lists every process and taskkill gets one PID: no caller value
// is in either command line.
TEST(TasklistAndTaskkill, TheirArguments) {
  const platform::ToolCommand list = TasklistCommand();
  EXPECT_EQ(list.program, "tasklist");
  EXPECT_EQ(list.args, (std::vector<std::string>{"/FO", "CSV", "/NH"}));
  EXPECT_FALSE(list.merge_stderr);
  const platform::ToolCommand kill = TaskkillCommand("1234");
  EXPECT_EQ(kill.program, "taskkill");
  EXPECT_EQ(kill.args, (std::vector<std::string>{"/PID", "1234", "/F"}));
  EXPECT_FALSE(kill.merge_stderr);
}

TEST(ParseTasklist, CsvAsTasklistPrintsIt) {
  EXPECT_EQ(ParseTasklist(Fixture("tasklist_chrome.csv")),
            (std::vector<Task>{{"chrome.exe", "1234"},
                               {"chrome.exe", "5678"},
                               {"chrome_crashpad.exe", "91011"}}));
  EXPECT_TRUE(ParseTasklist(Fixture("tasklist_none.txt")).empty());
  EXPECT_TRUE(ParseTasklist("").empty());
  // A line without a second field, and one whose field is only quotes.
  EXPECT_EQ(ParseTasklist("\"a.exe\"\r\n\"b.exe\",\"\"\r\nc.exe,42\r\n"),
            (std::vector<Task>{{"c.exe", "42"}}));
}

// A file name may hold commas: read field by field at every comma, the name
// "x,4,.exe" would hand taskkill PID 4 instead of the process's own.
TEST(ParseTasklist, ACommaInsideQuotesIsPartOfTheName) {
  EXPECT_EQ(ParseTasklist("\"x,4,.exe\",\"5150\",\"Console\",\"1\",\"7,208 K\"\r\n"),
            (std::vector<Task>{{"x,4,.exe", "5150"}}));
}

}  // namespace
}  // namespace wf::proxy::kill_tools
