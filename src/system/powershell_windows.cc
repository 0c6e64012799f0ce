// The disk and USB listings: PowerShell scripts whose output the pure
// parsers of windows_rules.h read.
#include "platform/run_tool.h"
#include "system/windows_rules.h"
#include "system/windows_sources.h"

namespace wf::system {

Result<std::string> RunPowerShell(const std::string& script) {
  platform::ToolCommand command;
  command.program = "powershell";
  command.args = {"-Command", script};
  command.output_cap = size_t{4} << 20;  // the listings are a few KiB
  command.merge_stderr = false;  // only standard output is parsed
  Result<platform::ToolResult> run = platform::RunTool(command);
  if (!run.ok()) return run.error();
  if (!run->status.ok()) return run->status.error();
  return std::move(run->output);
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
