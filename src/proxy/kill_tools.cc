/*
 * Builds the three tool commands of Windows kill by name and turns tasklist's CSV output into Task
 * rows, whose PIDs suit TaskkillCommand.
 */
#include "proxy/kill_tools.h"

namespace wf::proxy::kill_tools {
namespace {

// It never changes: the name arrives in the environment variable, and -like
// treats it as a pattern to match, never as script text.
constexpr char kKillScript[] =
    "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8; "
    "$pattern = '*' + $env:WRENFOLD_KILL_NAME + '*'; "
    "Get-Process | Where-Object { $_.ProcessName -like $pattern } | "
    "ForEach-Object { Stop-Process -Id $_.Id -Force -ErrorAction Stop }";

// The six ASCII whitespace characters, tested directly on the char.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The first two fields of a CSV line, without their quotes.
std::vector<std::string> FirstTwoFields(std::string_view line) {
  // Starts with one empty field so text before the first comma has a place; a line without a comma
  // yields only that one field.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      // Quotes only toggle the state and are never copied, so a doubled quote inside a field
      // vanishes.
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      // At the second unquoted comma two fields are filled and the rest of the line is skipped,
      // e.g. "svchost.exe","880","Services" gives svchost.exe and 880.
      if (fields.size() == 2) break;
      fields.emplace_back();
    } else {
      fields.back().push_back(c);
    }
  }
  return fields;
}

}  // namespace

platform::ToolCommand PowerShellCommand(std::string_view name) {
  return {.program = "powershell",
          .args = {"-Command", kKillScript},
          .env = {{kNameVariable, std::string(name)}}};
}

platform::ToolCommand TasklistCommand() {
  return {.program = "tasklist", .args = {"/FO", "CSV", "/NH"}, .merge_stderr = false};
}

std::vector<Task> ParseTasklist(std::string_view output) {
  std::vector<Task> tasks;
  while (!output.empty()) {
    const size_t nl = output.find('\n');
    const std::string_view line = Trim(output.substr(0, nl));
    // Without a line feed, substr(0, npos) took the rest, so the loop ends; Trim also drops the
    // carriage return of CRLF lines.
    output = nl == std::string_view::npos ? std::string_view() : output.substr(nl + 1);
    if (line.empty() || line.find("INFO: No tasks") != std::string_view::npos) continue;
    std::vector<std::string> fields = FirstTwoFields(line);
    if (fields.size() < 2 || fields[1].empty()) continue;
    tasks.push_back(Task{std::move(fields[0]), std::move(fields[1])});
  }
  return tasks;
}

platform::ToolCommand TaskkillCommand(std::string_view pid) {
  return {.program = "taskkill", .args = {"/PID", std::string(pid), "/F"}, .merge_stderr = false};
}

}  // namespace wf::proxy::kill_tools
