// The nine collectors over Windows' own sources, and the registry that
// holds them.
#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_map>

#include "core/mutex.h"
#include "system/internal/collectors.h"
#include "system/manager.h"
#include "system/records.h"
#include "system/windows_rules.h"
#include "system/windows_sources.h"

namespace wf::system {
namespace {

using internal::DiskSizeCollector;
using internal::NetworkStatsCollector;
using internal::ReaderCollector;
using internal::SystemUuidCollector;

// Takes two system-time snapshots interval_ apart for CPU usage, then reads memory once.
class CPUInfoCollector : public Collector {
 public:
  explicit CPUInfoCollector(std::chrono::milliseconds interval) : interval_(interval) {}
  // Blocks for interval_ between the two reads. Any failed read fails the collection.
  Result<std::string> Collect() override {
    Result<SystemTimes> first = ReadSystemTimes();
    if (!first.ok()) return Error::Wrap("获取CPU使用率失败", first.error());
    std::this_thread::sleep_for(interval_);
    Result<SystemTimes> second = ReadSystemTimes();
    if (!second.ok()) return Error::Wrap("获取CPU使用率失败", second.error());
    Result<MemoryStatus> mem = ReadMemory();
    if (!mem.ok()) return Error::Wrap("获取内存信息失败", mem.error());
    const double total = static_cast<double>(mem->total);
    const double available = static_cast<double>(mem->available);
    CPUInfoData d;
    d.cpu_usage = SystemTimesUsage(*first, *second);
    // Decimal gigabytes: a total of 16000000000 bytes becomes 16.0.
    d.total_memory = total / 1e9;
    d.used_memory = (total - available) / 1e9;
    d.free_memory = available / 1e9;
    // The memory load is taken as the system reports it rather than computed from total and
    // available.
    d.memory_usage = mem->load;
    return Encode(d);
  }
  CollectorType GetType() const override { return CollectorType(kCpuInfo); }

 private:
  const std::chrono::milliseconds interval_;
};

// Owner names come from one process listing per collection, read when an
// endpoint has an owner (NameEndpointOwners); nothing is cached.
class PortInfoCollector : public Collector {
 public:
  // Endpoints arrive with their pids already set; only their names are filled in here.
  Result<std::string> Collect() override {
    Result<std::vector<PortConnection>> endpoints = ReadEndpoints();
    if (!endpoints.ok()) return Error::Wrap("获取网络连接失败", endpoints.error());
    // The process listing is read only if at least one endpoint has a positive pid.
    const bool owned = std::any_of(endpoints->begin(), endpoints->end(),
                                   [](const PortConnection& c) { return c.pid > 0; });
    if (owned) {
      // Without the listing the endpoints are still answered, unnamed, as
      // for a process whose name cannot be read.
      if (Result<std::vector<ProcessEntry>> list = ReadProcessList(); list.ok()) {
        NameEndpointOwners(*endpoints, *list);
      }
    }
    // An empty endpoint list goes through EncodeList as well, unlike the null literal the Linux
    // collector returns.
    return EncodeList(*endpoints);
  }
  CollectorType GetType() const override { return CollectorType(kPortInfo); }
};

// Whether the adapter is still listed; true when the list cannot be read.
bool InterfaceExists(const InterfaceFacts& iface) {
  Result<std::vector<InterfaceFacts>> now = ReadInterfaces();
  if (!now.ok()) return true;
  return std::any_of(now->begin(), now->end(),
                     [&iface](const InterfaceFacts& f) { return f.luid == iface.luid; });
}

// Collect and BlockDevices give the same answer; FsSizes serves file-system sizes.
class WindowsDiskCollector : public DiskCollector {
 public:
  Result<std::string> Collect() override { return BlockDevices(); }
  CollectorType GetType() const override { return CollectorType(kDiskDeviceInfo); }
  Result<std::string> BlockDevices() override {
    Result<std::vector<BlockDevice>> list = ReadBlockDevices();
    if (!list.ok()) return list.error();
    return EncodeList(*list);
  }
  Result<std::string> FsSizes(const std::vector<std::string>& drives) override {
    // Only the first drive is passed on; an empty list passes "".
    Result<std::vector<FsSize>> list = ReadFsSizes(drives.empty() ? "" : drives.front());
    if (!list.ok()) return list.error();
    return EncodeList(*list);
  }
};

}  // namespace

// Builds the same nine collectors in the same order as on Linux. The readers take no root, so
// several are passed as plain function pointers.
std::unique_ptr<Manager> Manager::NewManager(const ManagerOptions& options) {
  auto disk = std::make_unique<WindowsDiskCollector>();
  // The pointer is taken before the move; the vector below owns the collector.
  DiskCollector* disk_ptr = disk.get();
  std::vector<std::unique_ptr<Collector>> collectors;
  collectors.push_back(std::make_unique<ReaderCollector<SystemInfoData>>(kSystemInfo, &ReadSystemInfo));
  collectors.push_back(std::make_unique<SystemUuidCollector>(&ReadSystemUuid, "windows"));
  collectors.push_back(std::make_unique<CPUInfoCollector>(options.cpu_interval));
  collectors.push_back(std::make_unique<ReaderCollector<std::vector<ProcessInfo>>>(
      kProcessInfo, []() -> Result<std::vector<ProcessInfo>> {
        Result<std::vector<ProcessInfo>> list = ReadProcesses();
        if (!list.ok()) return Error::Wrap("获取进程列表失败", list.error());
        return list;
      }));
  collectors.push_back(std::make_unique<PortInfoCollector>());
  using NetworkStats = NetworkStatsCollector<InterfaceFacts>;
  collectors.push_back(std::make_unique<NetworkStats>(NetworkStats::Source{
      .list = [] { return ReadInterfaces(); },
      .name = [](const InterfaceFacts& f) { return f.name; },
      .up = [](const InterfaceFacts& f) { return f.up; },
      .counters =
          [](const InterfaceFacts& f) {
            // The counters are looked up by luid and carry no name, so the adapter's name is set
            // only when the read succeeds.
            Result<NetworkStatsData> d = ReadInterfaceCounters(f.luid);
            if (d.ok()) d->iface = f.name;
            return d;
          },
      .exists = &InterfaceExists,
  }));
  collectors.push_back(
      std::make_unique<ReaderCollector<std::vector<UsbDevice>>>(kUsbDeviceInfo, &ReadUsbDevices));
  // The size collector shares the disk collector that the manager also receives as disk_ptr.
  collectors.push_back(std::make_unique<DiskSizeCollector>(*disk_ptr));
  collectors.push_back(std::move(disk));
  // CheckAdapters serves as the adapter-pattern matcher.
  return std::make_unique<Manager>(std::move(collectors), disk_ptr, &CheckAdapters);
}

}  // namespace wf::system
