// The Windows backend: Win32, IP Helper and registry readers
// (windows_sources.h), and WMI and PowerShell through windows_tools.h.
#include <algorithm>

#include "platform/run_tool.h"
#include "platform/wmi.h"
#include "system/backend.h"
#include "system/manager.h"
#include "system/windows_rules.h"
#include "system/windows_sources.h"
#include "system/windows_tools.h"

namespace wf::system {
namespace {

class WindowsBackend : public Backend {
 public:
  WindowsBackend() : tools_(platform::wmi::SystemClient(), &platform::RunTool) {}

  std::string PlatformName() const override { return "windows"; }
  Result<SystemInfoData> Host() override { return ReadHostFacts(); }
  Result<MemoryStatus> Memory() override { return ReadMemory(); }
  Result<ProcessorFacts> Processor() override { return tools_.Processor(); }
  Result<CpuTimes> Cpu() override {
    Result<SystemTimes> times = ReadSystemTimes();
    if (!times.ok()) return times.error();
    return WindowsCpuTimes(*times);
  }
  Result<std::string> ProductUuid() override { return tools_.ProductUuid(); }
  Result<std::vector<ProcessInfo>> Processes() override { return ReadProcesses(); }

  // Owner names come from one process listing per collection, read when an
  // endpoint has an owner; nothing is cached.
  Result<std::vector<PortConnection>> Endpoints() override {
    Result<std::vector<PortConnection>> endpoints = ReadEndpoints();
    if (!endpoints.ok()) return endpoints.error();
    const bool owned = std::any_of(endpoints->begin(), endpoints->end(),
                                   [](const PortConnection& c) { return c.pid > 0; });
    if (owned) {
      // Without the listing the endpoints are still answered, unnamed, as
      // for a process whose name cannot be read.
      if (Result<std::vector<ProcessEntry>> list = ReadProcessList(); list.ok()) {
        NameEndpointOwners(*endpoints, *list);
      }
    }
    return endpoints;
  }

  Result<std::vector<InterfaceFacts>> Interfaces() override { return ReadInterfaces(); }
  Result<NetworkStatsData> Counters(const InterfaceFacts& iface) override {
    return ReadInterfaceCounters(iface.id);
  }
  // Whether the adapter is still listed; true when the list cannot be read.
  bool InterfaceExists(const InterfaceFacts& iface) override {
    Result<std::vector<InterfaceFacts>> now = ReadInterfaces();
    if (!now.ok()) return true;
    return std::any_of(now->begin(), now->end(),
                       [&iface](const InterfaceFacts& f) { return f.id == iface.id; });
  }
  Result<std::vector<std::string>> AdapterNames(std::string_view pattern) override {
    return tools_.AdapterNames(pattern);
  }

  Result<std::vector<BlockDevice>> BlockDevices() override { return tools_.BlockDevices(); }
  Result<std::vector<FsSize>> FsSizes(std::string_view drive) override {
    return tools_.FsSizes(drive);
  }
  Result<std::vector<UsbDevice>> UsbDevices() override { return tools_.UsbDevices(); }

 private:
  WindowsToolSources tools_;
};

}  // namespace

std::unique_ptr<Manager> Manager::NewManager(const ManagerOptions& options) {
  return FromBackend(std::make_unique<WindowsBackend>(), options);
}

}  // namespace wf::system
