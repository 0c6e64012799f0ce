// The nine collectors, the same on every platform: each asks the backend
// for raw facts, in a fixed order, wraps the backend's errors with the
// collector's own wording and encodes the answer. The state kept across
// requests (the UUID once found, each interface's last state) lives here
// with its lock.
#include <cmath>
#include <fmt/format.h>

#include <functional>
#include <thread>
#include <unordered_map>

#include "core/mutex.h"
#include "system/backend.h"
#include "system/manager.h"
#include "system/records.h"

namespace wf::system {
namespace {

template <typename T>
std::string EncodeValue(const T& v) {
  return Encode(v);
}
template <typename T>
std::string EncodeValue(const std::vector<T>& v) {
  return EncodeList(v);
}

// A collector without state: one read, its result encoded.
template <typename T>
class ReaderCollector : public Collector {
 public:
  using Reader = std::function<Result<T>()>;
  ReaderCollector(std::string_view type, Reader read) : type_(type), read_(std::move(read)) {}
  Result<std::string> Collect() override {
    Result<T> value = read_();
    if (!value.ok()) return value.error();
    return EncodeValue(*value);
  }
  CollectorType GetType() const override { return type_; }

 private:
  const CollectorType type_;
  const Reader read_;
};

// Host, then memory, then the processors, stopping at the first failure.
Result<SystemInfoData> CollectSystemInfo(Backend& backend) {
  Result<SystemInfoData> host = backend.Host();
  if (!host.ok()) return Error::Wrap("获取 host 信息失败", host.error());
  Result<MemoryStatus> mem = backend.Memory();
  if (!mem.ok()) return Error::Wrap("获取内存信息失败", mem.error());
  Result<ProcessorFacts> cpu = backend.Processor();
  if (!cpu.ok()) return Error::Wrap("获取 CPU 信息失败", cpu.error());
  const double ghz = cpu->mhz / 1000;
  SystemInfoData d = std::move(host).value();
  d.freemem = mem->available;
  d.totalmem = mem->total;
  d.cpu_manufacturer = fmt::format("{} {} @ {:.2f}GHz", cpu->vendor, cpu->model, ghz);
  d.cpu_core = cpu->logical;
  d.cpu_physical_cores = cpu->physical_cores;
  d.speed = ghz;
  return d;
}

// The UUID never changes while the system runs: it is looked up until the
// first success and then answered from the cache.
class SystemUuidCollector : public Collector {
 public:
  explicit SystemUuidCollector(Backend& backend) : backend_(backend) {}
  Result<std::string> Collect() override {
    {
      wf::MutexLock lock(mu_);
      if (collected_) return cache_;
    }
    // Looked up outside the lock: two first requests may both look, and
    // either result is cached; both are the same UUID.
    Result<std::string> uuid = backend_.ProductUuid();
    if (!uuid.ok()) return uuid.error();
    std::string json = Encode(SystemUuidData{*uuid, backend_.PlatformName()});
    wf::MutexLock lock(mu_);
    if (!collected_) {
      cache_ = json;
      collected_ = true;
    }
    return json;
  }
  CollectorType GetType() const override { return CollectorType(kSystemUuid); }

 private:
  Backend& backend_;
  wf::Mutex mu_;
  std::string cache_ WF_GUARDED_BY(mu_);
  bool collected_ WF_GUARDED_BY(mu_) = false;
};

}  // namespace

double CpuUsage(const CpuTimes& first, const CpuTimes& second) {
  const uint64_t busy1 = first.total - first.idle;
  const uint64_t busy2 = second.total - second.idle;
  if (busy2 <= busy1) return 0;
  if (second.total <= first.total) return 100;
  const double usage =
      100.0 * static_cast<double>(busy2 - busy1) / static_cast<double>(second.total - first.total);
  return usage > 100 ? 100 : usage;
}

namespace {

// Two CPU samples `interval` apart, then the memory figures.
class CPUInfoCollector : public Collector {
 public:
  CPUInfoCollector(Backend& backend, std::chrono::milliseconds interval)
      : backend_(backend), interval_(interval) {}
  Result<std::string> Collect() override {
    Result<CpuTimes> first = backend_.Cpu();
    if (!first.ok()) return Error::Wrap("获取CPU使用率失败", first.error());
    std::this_thread::sleep_for(interval_);
    Result<CpuTimes> second = backend_.Cpu();
    if (!second.ok()) return Error::Wrap("获取CPU使用率失败", second.error());
    Result<MemoryStatus> mem = backend_.Memory();
    if (!mem.ok()) return Error::Wrap("获取内存信息失败", mem.error());
    const double total = static_cast<double>(mem->total);
    const double available = static_cast<double>(mem->available);
    CPUInfoData d;
    d.cpu_usage = CpuUsage(*first, *second);
    d.total_memory = total / 1e9;
    d.used_memory = (total - available) / 1e9;
    d.free_memory = available / 1e9;
    // The system's own load where it has one; else a whole number, as the
    // system's load is.
    if (mem->load) {
      d.memory_usage = *mem->load;
    } else {
      d.memory_usage = total > 0 ? std::round((total - available) / total * 100) : 0;
    }
    return Encode(d);
  }
  CollectorType GetType() const override { return CollectorType(kCpuInfo); }

 private:
  Backend& backend_;
  const std::chrono::milliseconds interval_;
};

// Processes whose name cannot be read are left out; every other field has
// its fallback already.
Result<std::vector<ProcessInfo>> CollectProcesses(Backend& backend) {
  Result<std::vector<ProcessInfo>> list = backend.Processes();
  if (!list.ok()) return Error::Wrap("获取进程列表失败", list.error());
  std::erase_if(*list, [](const ProcessInfo& p) { return p.name.empty(); });
  return list;
}

Result<std::vector<PortConnection>> CollectPorts(Backend& backend) {
  Result<std::vector<PortConnection>> list = backend.Endpoints();
  if (!list.ok()) return Error::Wrap("获取网络连接失败", list.error());
  return list;
}

// Every interface's counters, each with the state ("up" or "down") it was
// last listed in.
class NetworkStatsCollector : public Collector {
 public:
  explicit NetworkStatsCollector(Backend& backend) : backend_(backend) {}
  Result<std::string> Collect() override {
    Result<std::vector<InterfaceFacts>> ifaces = backend_.Interfaces();
    if (!ifaces.ok()) return Error::Wrap("获取网卡状态失败", ifaces.error());
    {
      wf::MutexLock lock(mu_);
      for (const InterfaceFacts& f : *ifaces) iface_state_map_[f.name] = f.up ? "up" : "down";
    }
    std::vector<NetworkStatsData> out;
    for (const InterfaceFacts& f : *ifaces) {
      Result<NetworkStatsData> d = backend_.Counters(f);
      if (!d.ok()) {
        // An interface removed since the listing is simply gone.
        if (!backend_.InterfaceExists(f)) continue;
        return Error::Wrap("获取网络IO统计失败", d.error());
      }
      d->iface = f.name;
      out.push_back(std::move(d).value());
    }
    {
      wf::MutexLock lock(mu_);
      for (NetworkStatsData& d : out) {
        auto it = iface_state_map_.find(d.iface);
        if (it != iface_state_map_.end()) d.operstate = it->second;
      }
    }
    return EncodeList(out);
  }
  CollectorType GetType() const override { return CollectorType(kNetworkStats); }

 private:
  Backend& backend_;
  wf::Mutex mu_;
  // Last state of every interface seen.
  std::unordered_map<std::string, std::string> iface_state_map_ WF_GUARDED_BY(mu_);
};

class BlockDeviceCollector : public DiskCollector {
 public:
  explicit BlockDeviceCollector(Backend& backend) : backend_(backend) {}
  Result<std::string> Collect() override { return BlockDevices(); }
  CollectorType GetType() const override { return CollectorType(kDiskDeviceInfo); }
  Result<std::string> BlockDevices() override {
    Result<std::vector<BlockDevice>> list = backend_.BlockDevices();
    if (!list.ok()) return list.error();
    return EncodeList(*list);
  }
  Result<std::string> FsSizes(const std::vector<std::string>& drives) override {
    Result<std::vector<FsSize>> list = backend_.FsSizes(drives.empty() ? "" : drives.front());
    if (!list.ok()) return list.error();
    return EncodeList(*list);
  }

 private:
  Backend& backend_;
};

// Every file system's size, from the disk collector.
class DiskSizeCollector : public Collector {
 public:
  explicit DiskSizeCollector(DiskCollector& disks) : disks_(disks) {}
  Result<std::string> Collect() override { return disks_.FsSizes({}); }
  CollectorType GetType() const override { return CollectorType(kDiskSizeInfo); }

 private:
  DiskCollector& disks_;
};

}  // namespace

std::unique_ptr<Manager> Manager::FromBackend(std::unique_ptr<Backend> backend,
                                              const ManagerOptions& options) {
  Backend& b = *backend;
  auto disk = std::make_unique<BlockDeviceCollector>(b);
  DiskCollector* disk_ptr = disk.get();
  std::vector<std::unique_ptr<Collector>> collectors;
  collectors.push_back(std::make_unique<ReaderCollector<SystemInfoData>>(
      kSystemInfo, [&b] { return CollectSystemInfo(b); }));
  collectors.push_back(std::make_unique<SystemUuidCollector>(b));
  collectors.push_back(std::make_unique<CPUInfoCollector>(b, options.cpu_interval));
  collectors.push_back(std::make_unique<ReaderCollector<std::vector<ProcessInfo>>>(
      kProcessInfo, [&b] { return CollectProcesses(b); }));
  collectors.push_back(std::make_unique<ReaderCollector<std::vector<PortConnection>>>(
      kPortInfo, [&b] { return CollectPorts(b); }));
  collectors.push_back(std::make_unique<NetworkStatsCollector>(b));
  collectors.push_back(std::make_unique<ReaderCollector<std::vector<UsbDevice>>>(
      kUsbDeviceInfo, [&b] { return b.UsbDevices(); }));
  collectors.push_back(std::make_unique<DiskSizeCollector>(*disk_ptr));
  collectors.push_back(std::move(disk));
  return std::make_unique<Manager>(std::move(backend), std::move(collectors), disk_ptr);
}

}  // namespace wf::system
