/*
 * Runs a program found on the executable search path with its output captured through an anonymous
 * pipe. Stdout, and stderr too when merge_stderr is set, go to the pipe; at most kMaxOutput bytes
 * are kept. A watchdog thread ends the tool's job after kToolLimit, or as soon as the process
 * exits. A nonzero exit code becomes an error.
 */
#include "proxy/internal/run_tool_windows.h"

#include <windows.h>

#include <thread>

#include "platform/exec_search.h"
#include "platform/win32.h"
#include "platform/windows_rules.h"

namespace wf::proxy::internal {

namespace win32 = platform::win32;

ToolRun RunTool(const std::string& program, const std::vector<std::string>& args,
                bool merge_stderr, const std::vector<std::pair<std::string, std::string>>& set_env) {
  // The cap is 1 MiB; output past it is still read and dropped, so the tool never blocks on a full
  // pipe.
  constexpr size_t kMaxOutput = 1 << 20;
  ToolRun run;
  Result<std::string> path = platform::LookPath(program);
  if (!path.ok()) {
    run.status = path.error();
    return run;
  }
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) {
    run.status = win32::LastError();
    return run;
  }
  win32::UniqueHandle read(read_end);
  win32::UniqueHandle write(write_end);

  win32::SpawnOptions options;
  options.program = *path;
  // argv[0] is the name as given, not the resolved path.
  options.argv.push_back(program);
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.stdout_handle = write.get();
  options.stderr_handle = merge_stderr ? write.get() : nullptr;
  options.set_env = set_env;
  Result<win32::Child> child = win32::Spawn(options);
  // With our copy of the write end closed, ReadFile reports end of file once the tool's copies are
  // gone.
  write.Reset();  // only the tool holds the write end now
  if (!child.ok()) {
    run.status = child.error();
    return run;
  }
  run.started = true;
  // Ends the tool's job at the limit, or right after the tool ended (taking
  // whatever it left holding the pipe): either way the read below finishes.
  const HANDLE process = child->process.get();
  const HANDLE job = child->job.get();
  // Either way the job is terminated, which also ends children still holding the pipe, so the read
  // loop below cannot hang.
  std::thread watchdog([process, job] {
    ::WaitForSingleObject(process, static_cast<DWORD>(
                                       std::chrono::milliseconds(kToolLimit).count()));
    ::TerminateJobObject(job, 1);
  });
  char buf[4096];
  DWORD got = 0;
  while (::ReadFile(read.get(), buf, sizeof buf, &got, nullptr) && got > 0) {
    if (run.output.size() < kMaxOutput) {
      run.output.append(buf, std::min<size_t>(got, kMaxOutput - run.output.size()));
    }
  }
  // Joined before the exit code is read, so by then the job has been terminated.
  watchdog.join();
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) {
    run.status = win32::LastError();
  } else if (code != 0) {
    // A tool ended by the watchdog exits with code 1 and is reported through DescribeExit like any
    // other failure.
    run.status = Error(platform::windows::DescribeExit(code));
  }
  return run;
}

}  // namespace wf::proxy::internal
