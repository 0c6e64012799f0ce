// The disk and USB listings: PowerShell scripts whose output the pure
// parsers of windows_rules.h read.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/exec_search.h"
#include "platform/win32.h"
#include "platform/windows_rules.h"
#include "system/windows_rules.h"
#include "system/windows_sources.h"

namespace wf::system {
namespace {

namespace win32 = platform::win32;

// A hung PowerShell must not hold a request for ever.
constexpr std::chrono::seconds kToolLimit{30};
// The listings are a few KiB; the cap only bounds a runaway tool.
constexpr size_t kMaxOutput = 4 << 20;

// Runs `program` with `args` (one argument each, no shell) in a Job of its
// own that is ended at the limit; returns its standard output (standard
// error goes to NUL). Errors: the search or start error, "exit status N".
Result<std::string> RunTool(const std::string& program, const std::vector<std::string>& args) {
  Result<std::string> path = platform::LookPath(program);
  if (!path.ok()) return path.error();
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) return win32::LastError();
  win32::UniqueHandle read(read_end);
  win32::UniqueHandle write(write_end);

  win32::SpawnOptions options;
  options.program = *path;
  options.argv.push_back(program);
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.stdout_handle = write.get();
  Result<win32::Child> child = win32::Spawn(options);
  write.Reset();  // only the tool holds the write end now
  if (!child.ok()) return child.error();
  // Ends the job at the limit, or right after the tool ended (taking what
  // it left holding the pipe): either way the read below finishes.
  const HANDLE process = child->process.get();
  const HANDLE job = child->job.get();
  std::thread watchdog([process, job] {
    ::WaitForSingleObject(process,
                          static_cast<DWORD>(std::chrono::milliseconds(kToolLimit).count()));
    ::TerminateJobObject(job, 1);
  });
  std::string output;
  char buf[16 * 1024];
  DWORD got = 0;
  while (::ReadFile(read.get(), buf, sizeof buf, &got, nullptr) && got > 0) {
    output.append(buf, std::min<size_t>(got, kMaxOutput - std::min(kMaxOutput, output.size())));
  }
  watchdog.join();
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return win32::LastError();
  if (code != 0) return Error(platform::windows::DescribeExit(code));
  return output;
}

}  // namespace

Result<std::string> RunPowerShell(const std::string& script) {
  return RunTool("powershell", {"-Command", script});
}

Result<std::vector<BlockDevice>> ReadBlockDevices() {
  Result<std::string> output = RunPowerShell(kBlockDeviceScript);
  if (!output.ok()) return Error::Wrap("failed to execute PowerShell command", output.error());
  return ParseWindowsBlockDevices(*output);
}

Result<std::vector<FsSize>> ReadFsSizes(std::string_view drive) {
  Result<std::string> output = RunPowerShell(FsSizeScript(drive));
  if (!output.ok()) return Error::Wrap("failed to execute PowerShell command", output.error());
  return ParseWindowsFsSizes(*output);
}

Result<std::vector<UsbDevice>> ReadUsbDevices() {
  Result<std::string> output = RunPowerShell(kUsbScript);
  if (!output.ok()) return Error::Wrap("执行PowerShell命令失败", output.error());
  return ParseWindowsUsbOutput(*output);
}

}  // namespace wf::system
