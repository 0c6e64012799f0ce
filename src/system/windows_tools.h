// The Windows backend's WMI and PowerShell readers: the processors, the
// product UUID, the adapter check, the disk, size and USB listings. They
// reach the system only through the WMI client interface and a tool runner
// (platform::RunTool in the service), so they build everywhere and the
// Windows behaviour (texts, order, what a failed or odd answer gives) is
// tested on Linux with a fake client and a fake runner.
//
// No caller value is ever written into a script or a query that could
// change what it does: the drive filter reaches PowerShell as an
// environment variable the script reads, and the adapter pattern is an
// escaped WQL string literal.
//
// Thread-safe as the client and the runner are (both are in the service).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/run_tool.h"
#include "platform/wmi.h"
#include "system/backend.h"
#include "system/records.h"

namespace wf::system {

using ToolRunner = std::function<Result<platform::ToolResult>(const platform::ToolCommand&)>;

// One PowerShell run: the script and the data it reads from its
// environment.
struct PowerShellRun {
  std::string script;
  std::vector<std::pair<std::string, std::string>> env;
};

// The variable that carries the size listing's drive filter.
inline constexpr char kDriveFilterVariable[] = "WRENFOLD_DRIVE_FILTER";

// The size listing's run: without a filter the whole listing; with one, a
// Caption filter stage that compares with the variable, never with script
// text.
PowerShellRun FsSizeRun(std::string_view drive);

class WindowsToolSources {
 public:
  WindowsToolSources(platform::wmi::Client& wmi, ToolRunner run)
      : wmi_(wmi), run_(std::move(run)) {}

  // Win32_Processor: the first row's manufacturer, name, maximum clock and
  // logical processors, the cores summed over every row. Errors: the
  // client's, "Win32_Processor: <property>: <reason>" for a property that
  // cannot be read, "no Win32_Processor row".
  [[nodiscard]] Result<ProcessorFacts> Processor();
  // Win32_ComputerSystemProduct's UUID; PowerShell when WMI fails, cannot
  // read it or answers an invalid one. Errors are those of the PowerShell
  // path ("执行PowerShell命令失败: ...", "无法从PowerShell输出中找到UUID").
  [[nodiscard]] Result<std::string> ProductUuid();
  // Win32_NetworkAdapter names LIKE '%pattern%'. Errors: the client's, or
  // "Win32_NetworkAdapter: Name: <reason>".
  [[nodiscard]] Result<std::vector<std::string>> AdapterNames(std::string_view pattern);

  // Errors: "failed to execute PowerShell command: <run error>", the JSON
  // parser's "failed to parse JSON: ...".
  [[nodiscard]] Result<std::vector<BlockDevice>> BlockDevices();
  [[nodiscard]] Result<std::vector<FsSize>> FsSizes(std::string_view drive);
  // Errors: "执行PowerShell命令失败: <run error>".
  [[nodiscard]] Result<std::vector<UsbDevice>> UsbDevices();

 private:
  // `powershell -Command <script>` with `env` added; its standard output.
  // Errors: the start error or "exit status N".
  Result<std::string> RunPowerShell(const PowerShellRun& run);

  platform::wmi::Client& wmi_;
  const ToolRunner run_;
};

}  // namespace wf::system
