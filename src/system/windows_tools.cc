/*
 * Implements the WMI and PowerShell readers: each method queries the WMI client or runs a script
 * through the injected runner, then hands the raw rows or text to the pure rules of
 * windows_rules.h. RunPowerShell is the only path to the runner and yields standard output only
 * when the tool started and its status is ok. FsSizeRun builds the size script, carrying any drive
 * filter as environment data. ProductUuid reads WMI first and lets ChooseWindowsUuid decide
 * whether the PowerShell reader runs.
 */
#include "system/windows_tools.h"

#include "system/windows_rules.h"

namespace wf::system {

PowerShellRun FsSizeRun(std::string_view drive) {
  PowerShellRun run;
  run.script =
      "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8; Get-WmiObject "
      "Win32_logicaldisk | select Access,Caption,FileSystem,FreeSpace,Size";
  // An empty drive adds no stage, so every logical disk is listed.
  if (!drive.empty()) {
    // The stage reads the drive from $env:WRENFOLD_DRIVE_FILTER, so a drive such as "C:" travels
    // only in the environment pair and is compared as data, never parsed as script.
    run.script += std::string(" | Where-Object { $_.Caption -eq $env:") + kDriveFilterVariable + " }";
    run.env.emplace_back(kDriveFilterVariable, std::string(drive));
  }
  // Conversion comes last so the filter stage sees objects, not JSON text.
  run.script += " | ConvertTo-Json";
  return run;
}

Result<std::string> WindowsToolSources::RunPowerShell(const PowerShellRun& run) {
  platform::ToolCommand command;
  command.program = "powershell";
  command.args = {"-Command", run.script};
  command.env = run.env;
  // 4 << 20 is 4,194,304 bytes.
  command.output_cap = size_t{4} << 20;  // the listings are a few KiB
  command.merge_stderr = false;          // only standard output is parsed
  Result<platform::ToolResult> result = run_(command);
  // A start failure and a failed exit status are both returned unwrapped; each caller adds its own
  // prefix.
  if (!result.ok()) return result.error();
  if (!result->status.ok()) return result->status.error();
  return std::move(result->output);
}

Result<ProcessorFacts> WindowsToolSources::Processor() {
  Result<std::vector<platform::wmi::Row>> rows = wmi_.Query(
      "SELECT Manufacturer, Name, MaxClockSpeed, NumberOfLogicalProcessors, NumberOfCores FROM "
      "Win32_Processor",
      {"Manufacturer", "Name", "MaxClockSpeed", "NumberOfLogicalProcessors", "NumberOfCores"});
  if (!rows.ok()) return rows.error();
  // An empty result is an error, not empty facts.
  if (rows->empty()) return Error("no Win32_Processor row");
  const auto unreadable = [](const Error& e) { return Error::Wrap("Win32_Processor", e); };
  // Vendor, model, clock and logical count come from the first row only.
  const platform::wmi::Row& first = rows->front();
  ProcessorFacts out;
  Result<std::string> vendor = first.Text("Manufacturer");
  if (!vendor.ok()) return unreadable(vendor.error());
  Result<std::string> model = first.Text("Name");
  if (!model.ok()) return unreadable(model.error());
  Result<int64_t> mhz = first.Integer("MaxClockSpeed");
  if (!mhz.ok()) return unreadable(mhz.error());
  Result<int64_t> logical = first.Integer("NumberOfLogicalProcessors");
  if (!logical.ok()) return unreadable(logical.error());
  out.vendor = std::move(vendor).value();
  out.model = std::move(model).value();
  out.mhz = static_cast<double>(*mhz);
  out.logical = static_cast<int32_t>(*logical);
  // The physical core count is the sum over every package of the same
  // rows, so it cannot fail once the packages were read.
  for (const platform::wmi::Row& r : *rows) {
    Result<int64_t> cores = r.Integer("NumberOfCores");
    if (!cores.ok()) return unreadable(cores.error());
    // Each row adds its own count, so two packages of 8 cores add 16.
    out.physical_cores += *cores;
  }
  return out;
}

Result<std::string> WindowsToolSources::ProductUuid() {
  // A failed query or an unreadable row ends this path with an error, which ChooseWindowsUuid
  // answers with the PowerShell reader.
  auto via_wmi = [this]() -> Result<std::string> {
    Result<std::vector<platform::wmi::Row>> rows =
        wmi_.Query("SELECT UUID FROM Win32_ComputerSystemProduct", {"UUID"});
    if (!rows.ok()) return Error::Wrap("WMI 查询失败", rows.error());
    std::vector<std::string> uuids;
    for (const platform::wmi::Row& r : *rows) {
      Result<std::string> uuid = r.Text("UUID");
      if (!uuid.ok()) return Error::Wrap("Win32_ComputerSystemProduct", uuid.error());
      uuids.push_back(std::move(uuid).value());
    }
    return UuidFromWmiRows(uuids);
  };
  auto via_powershell = [this]() -> Result<std::string> {
    Result<std::string> output = RunPowerShell({kPowerShellUuidScript, {}});
    if (!output.ok()) return Error::Wrap("执行PowerShell命令失败", output.error());
    return ParsePowerShellUuid(*output);
  };
  // The WMI reader runs at once; the PowerShell reader is passed uncalled so it starts only when
  // WMI gave no usable UUID.
  return ChooseWindowsUuid(via_wmi(), via_powershell);
}

Result<std::vector<std::string>> WindowsToolSources::AdapterNames(std::string_view pattern) {
  // AdapterQuery escapes the pattern into the WQL literal before the client sees it.
  Result<std::vector<platform::wmi::Row>> rows = wmi_.Query(AdapterQuery(pattern), {"Name"});
  if (!rows.ok()) return rows.error();
  std::vector<std::string> names;
  for (const platform::wmi::Row& r : *rows) {
    Result<std::string> name = r.Text("Name");
    if (!name.ok()) return Error::Wrap("Win32_NetworkAdapter", name.error());
    names.push_back(std::move(name).value());
  }
  return names;
}

Result<std::vector<BlockDevice>> WindowsToolSources::BlockDevices() {
  Result<std::string> output = RunPowerShell({kBlockDeviceScript, {}});
  if (!output.ok()) return Error::Wrap("failed to execute PowerShell command", output.error());
  return ParseWindowsBlockDevices(*output);
}

Result<std::vector<FsSize>> WindowsToolSources::FsSizes(std::string_view drive) {
  // A caption never holds a NUL, and an environment block cannot carry
  // one: such a filter matches nothing.
  if (drive.find('\0') != std::string_view::npos) return std::vector<FsSize>();
  Result<std::string> output = RunPowerShell(FsSizeRun(drive));
  if (!output.ok()) return Error::Wrap("failed to execute PowerShell command", output.error());
  return ParseWindowsFsSizes(*output);
}

Result<std::vector<UsbDevice>> WindowsToolSources::UsbDevices() {
  Result<std::string> output = RunPowerShell({kUsbScript, {}});
  if (!output.ok()) return Error::Wrap("执行PowerShell命令失败", output.error());
  return ParseWindowsUsbOutput(*output);
}

}  // namespace wf::system
