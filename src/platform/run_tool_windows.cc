// Windows implementation of run_tool.h: the tool starts in a Job object of
// its own (win32.h) without a console window; a watchdog thread ends the
// job at the limit, or right after the tool ended (taking whatever it left
// holding the pipe), so the blocking read below always finishes.
#include <windows.h>

#include <algorithm>
#include <thread>

#include "platform/exec_search.h"
#include "platform/run_tool.h"
#include "platform/win32.h"
#include "platform/windows_rules.h"

namespace wf::platform {

Result<ToolResult> RunTool(const ToolCommand& command) {
  Result<std::string> path = LookPath(command.program);
  if (!path.ok()) return path.error();
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) return win32::LastError();
  win32::UniqueHandle read(read_end);
  win32::UniqueHandle write(write_end);

  win32::SpawnOptions options;
  options.program = *path;
  options.argv.push_back(command.program);
  options.argv.insert(options.argv.end(), command.args.begin(), command.args.end());
  options.stdout_handle = write.get();
  options.stderr_handle = command.merge_stderr ? write.get() : nullptr;
  options.set_env = command.env;
  options.no_window = true;
  Result<win32::Child> child = win32::Spawn(options);
  write.Reset();  // only the tool holds the write end now
  if (!child.ok()) return child.error();

  ToolResult result;
  const HANDLE process = child->process.get();
  const HANDLE job = child->job.get();
  const DWORD limit_ms = static_cast<DWORD>(
      std::clamp<int64_t>(command.timeout.count(), 0, INFINITE - 1));
  bool timed_out = false;  // written by the watchdog, read after join
  std::thread watchdog([process, job, limit_ms, &timed_out] {
    timed_out = ::WaitForSingleObject(process, limit_ms) == WAIT_TIMEOUT;
    ::TerminateJobObject(job, 1);
  });
  char buf[4096];
  DWORD got = 0;
  while (::ReadFile(read.get(), buf, sizeof buf, &got, nullptr) && got > 0) {
    if (result.output.size() < command.output_cap) {
      result.output.append(buf, std::min<size_t>(got, command.output_cap - result.output.size()));
    }
  }
  watchdog.join();
  result.timed_out = timed_out;
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return win32::LastError();
  result.exit_code = code;
  if (timed_out) {
    // The job's end gave it exit code 1, which would read as its own.
    result.status = ToolTimedOut(command.timeout);
  } else if (code != 0) {
    result.status = Error(windows::DescribeExit(code));
  }
  return result;
}

}  // namespace wf::platform
