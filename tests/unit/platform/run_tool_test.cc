/*
 * Tests RunTool, which starts a program without a shell, collects its output up to a cap and
 * enforces a time limit. It reports the end as a Status plus an exit code. Script wraps a shell
 * snippet as the tool, so that writing to stderr, exiting with a code or leaving background
 * children can be produced. Other cases call printf or missing programs directly, and Flatten
 * folds a failed launch into a ToolResult.
 */
#include "platform/run_tool.h"

#include <gtest/gtest.h>

#include <string>

namespace wf::platform {
namespace {

// An empty text stands for success, so one EXPECT_EQ can compare either outcome.
std::string StatusText(const Status& s) { return s.ok() ? "" : s.error().text(); }

// Runs a shell script as the tool: the script is the test's, the runner
// still hands it over as one argument.
Result<ToolResult> Script(const std::string& script, ToolCommand command = {}) {
  // Overwrites program and args while keeping the caller's other options, such as timeout, env or
  // output_cap.
  command.program = "sh";
  command.args = {"-c", script};
  return RunTool(command);
}

TEST(RunTool, ArgumentsArriveWholeWithoutAShell) {
  // A shell would expand or split the substitution, the glob and the empty string. printf
  // bracketing each one shows that each arrived as exactly one argument.
  Result<ToolResult> run = RunTool({.program = "printf", .args = {"[%s]", "a b", "$(id);x", "*", ""}});
  ASSERT_TRUE(run.ok()) << run.error().text();
  EXPECT_EQ(run->output, "[a b][$(id);x][*][]");
  EXPECT_TRUE(run->status.ok());
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_FALSE(run->timed_out);
}

TEST(RunTool, ExitStatusAndStreams) {
  struct Case {
    bool merge_stderr;
    std::string output;
  } cases[] = {{true, "out\nerr\nmore\n"}, {false, "out\nmore\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.merge_stderr);
    Result<ToolResult> run =
        Script("echo out; echo err >&2; echo more; exit 3", {.merge_stderr = c.merge_stderr});
    ASSERT_TRUE(run.ok()) << run.error().text();
    EXPECT_EQ(run->output, c.output);
    EXPECT_EQ(run->exit_code, 3);
    // A non-zero exit still gives an ok Result, and the failure is carried in status.
    EXPECT_EQ(StatusText(run->status), "exit status 3");
  }
}

TEST(RunTool, EnvironmentAdditionsReplaceInheritedValues) {
  ASSERT_EQ(setenv("WF_RUN_TOOL_INHERITED", "old", 1), 0);
  Result<ToolResult> run = Script("printf '%s|%s|%s' \"$WF_RUN_TOOL_INHERITED\" \"$WF_RUN_TOOL_NEW\" \"$PATH\"",
                                  {.env = {{"WF_RUN_TOOL_INHERITED", "new"},
                                           {"WF_RUN_TOOL_NEW", "a;b $(c)"}}});
  // Unset before the asserts, so a failure does not leave the variable behind for later tests.
  unsetenv("WF_RUN_TOOL_INHERITED");
  ASSERT_TRUE(run.ok()) << run.error().text();
  // PATH comes through unchanged: the additions are merged into the inherited environment instead
  // of replacing it.
  EXPECT_EQ(run->output, std::string("new|a;b $(c)|") + getenv("PATH"));
}

TEST(RunTool, OutputBeyondTheCapIsDrainedAndDropped) {
  // The tool writes far more than the pipe holds: it must still run to its
  // end, so the runner keeps reading past the cap.
  Result<ToolResult> run = Script("head -c 1000000 /dev/zero; echo done >&2", {.output_cap = 1000});
  ASSERT_TRUE(run.ok()) << run.error().text();
  // Exactly the first 1000 bytes are kept. An ok status shows the tool reached its end after the
  // remaining bytes were drained.
  EXPECT_EQ(run->output, std::string(1000, '\0'));
  EXPECT_TRUE(run->status.ok()) << StatusText(run->status);
}

TEST(RunTool, TheTimeLimitKillsTheToolAndWhatItStarted) {
  // The background sleep holds the output pipe too: only killing the whole
  // group lets the run end.
  Result<ToolResult> run =
      Script("echo started; sleep 60 & sleep 60", {.timeout = std::chrono::milliseconds(200)});
  ASSERT_TRUE(run.ok()) << run.error().text();
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(run->output, "started\n");
  // -1 stands for no exit code, since the tool was killed.
  EXPECT_EQ(run->exit_code, -1);
  EXPECT_EQ(StatusText(run->status), "timed out after 200ms");
}

TEST(RunTool, TimedOutTextSaysAfterHowLong) {
  struct Case {
    int64_t ms;
    std::string text;
  } cases[] = {{30000, "timed out after 30s"}, {1000, "timed out after 1s"},
               {200, "timed out after 200ms"}, {1500, "timed out after 1500ms"}};
  // Whole seconds print as seconds. Anything else, such as 1500, stays in milliseconds.
  for (const Case& c : cases) {
    EXPECT_EQ(ToolTimedOut(std::chrono::milliseconds(c.ms)).text(), c.text);
  }
}

TEST(RunTool, ProgramsThatCannotStart) {
  // A bare name is searched for in PATH and fails before anything starts, as an error Result.
  Result<ToolResult> missing = RunTool({.program = "wf-no-such-tool"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "exec: \"wf-no-such-tool\": executable file not found in $PATH");

  // A slashed path skips the search. Flatten turns the failed Result into a ToolResult whose
  // status holds the error, with exit code -1 and no output.
  ToolResult flat = Flatten(RunTool({.program = "/nonexistent/tool"}));
  EXPECT_EQ(StatusText(flat.status), "exec: \"/nonexistent/tool\": no such file or directory");
  EXPECT_EQ(flat.exit_code, -1);
  EXPECT_EQ(flat.output, "");
}

}  // namespace
}  // namespace wf::platform
