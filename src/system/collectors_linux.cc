// The nine collectors over Linux's own sources, and the registry that holds
// them.
#include <net/if.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/mutex.h"
#include "system/internal/collectors.h"
#include "system/linux_sources.h"
#include "system/manager.h"
#include "system/records.h"

namespace wf::system {
namespace {

using internal::DiskSizeCollector;
using internal::NetworkStatsCollector;
using internal::ReaderCollector;
using internal::SystemUuidCollector;

// Derives CPU usage from two CPU-time snapshots taken interval_ apart. It then reads memory once
// and reports the sizes in decimal gigabytes.
class CPUInfoCollector : public Collector {
 public:
  CPUInfoCollector(std::string root, std::chrono::milliseconds interval)
      : root_(std::move(root)), interval_(interval) {}
  // Blocks the calling thread for interval_ between the two reads, so each collection takes at
  // least that long. A failure in any of the three reads fails the whole collection.
  Result<std::string> Collect() override {
    Result<CpuTimes> first = ReadCpuTimes(root_);
    if (!first.ok()) return Error::Wrap("获取CPU使用率失败", first.error());
    std::this_thread::sleep_for(interval_);
    Result<CpuTimes> second = ReadCpuTimes(root_);
    if (!second.ok()) return Error::Wrap("获取CPU使用率失败", second.error());
    Result<MemoryStatus> mem = ReadMemory(root_);
    if (!mem.ok()) return Error::Wrap("获取内存信息失败", mem.error());
    // Byte counts as doubles; dividing by 1e9 turns a total of 8000000000 bytes into 8.0.
    const double total = static_cast<double>(mem->total);
    const double available = static_cast<double>(mem->available);
    CPUInfoData d;
    d.cpu_usage = CpuUsage(*first, *second);
    d.total_memory = total / 1e9;
    d.used_memory = (total - available) / 1e9;
    d.free_memory = available / 1e9;
    // A whole number, as the system's memory load is elsewhere.
    d.memory_usage = total > 0 ? std::round((total - available) / total * 100) : 0;
    return Encode(d);
  }
  CollectorType GetType() const override { return CollectorType(kCpuInfo); }

 private:
  const std::string root_;
  const std::chrono::milliseconds interval_;
};

// Lists socket endpoints and maps each socket inode to its owning pid. Each pid is named through a
// cache that is checked against the process start time.
class PortInfoCollector : public Collector {
 public:
  explicit PortInfoCollector(std::string root) : root_(std::move(root)) {}

  // The owner scan runs at most once per collection, and only if some endpoint has a nonzero
  // inode. scanned records whether live was filled by that scan.
  Result<std::string> Collect() override {
    Result<std::vector<Endpoint>> endpoints = ReadEndpoints(root_);
    if (!endpoints.ok()) return Error::Wrap("获取网络连接失败", endpoints.error());
    std::unordered_map<uint64_t, int32_t> owners;
    std::unordered_set<int32_t> live;
    bool scanned = false;
    for (const Endpoint& e : *endpoints) {
      if (e.inode != 0) {
        owners = ReadSocketOwners(root_, &live);
        scanned = true;
        break;
      }
    }
    // One name lookup per owning process and collection, however many
    // sockets it holds.
    std::unordered_map<int32_t, std::string> names;
    for (Endpoint& e : *endpoints) {
      PortConnection& c = e.conn;
      // An endpoint keeps the pid it came with unless its nonzero inode has a known owner.
      if (auto it = owners.find(e.inode); e.inode != 0 && it != owners.end()) c.pid = it->second;
      if (c.pid > 0) {
        auto it = names.find(c.pid);
        // The first endpoint of a pid fills names; later sockets of the same pid reuse that entry.
        if (it == names.end()) it = names.emplace(c.pid, GetProcessName(c.pid)).first;
        c.process = it->second;
      }
    }
    // Pruning happens only after a scan, because without one live is empty and would wipe the
    // whole cache.
    if (scanned) Forget(live);
    // No endpoints at all is answered as the JSON literal null rather than an empty array.
    if (endpoints->empty()) return std::string("null");
    json::Writer w;
    w.BeginArray();
    for (const Endpoint& e : *endpoints) Write(w, e.conn);
    w.EndArray();
    return w.Take();
  }
  CollectorType GetType() const override { return CollectorType(kPortInfo); }

 private:
  // The start time tells a process apart from a later one that reuses the same pid.
  struct CachedName {
    uint64_t start_time = 0;
    std::string name;
  };

  // The cached name holds only while the process with that pid is the one
  // that started at the cached time; a reused pid gets its own name.
  std::string GetProcessName(int32_t pid) {
    // A pid whose start time cannot be read gets an empty name and leaves the cache unchanged.
    std::optional<uint64_t> start = ReadStartTime(root_, pid);
    if (!start) return "";
    {
      // The lock covers only the lookup, so the identity read below happens without holding mu_.
      wf::MutexLock lock(mu_);
      auto it = pid_name_cache_.find(pid);
      if (it != pid_name_cache_.end() && it->second.start_time == *start) return it->second.name;
    }
    std::optional<ProcessIdentity> id = ReadProcessIdentity(root_, pid);
    if (!id) return "";
    wf::MutexLock lock(mu_);
    // Stores the start time from the identity read itself, replacing any stale entry for this pid.
    pid_name_cache_[pid] = CachedName{id->start_time, id->name};
    return id->name;
  }

  // Drops the entries of processes that no longer exist, so the cache stays
  // as large as the process table at most.
  void Forget(const std::unordered_set<int32_t>& live) {
    wf::MutexLock lock(mu_);
    // erase returns the following iterator, so the loop advances on both branches.
    for (auto it = pid_name_cache_.begin(); it != pid_name_cache_.end();) {
      it = live.count(it->first) ? std::next(it) : pid_name_cache_.erase(it);
    }
  }

  const std::string root_;
  wf::Mutex mu_;
  // Guarded by mu_.
  std::unordered_map<int32_t, CachedName> pid_name_cache_ WF_GUARDED_BY(mu_);
};

// Collect and BlockDevices give the same answer. File-system sizes are served only through
// FsSizes.
class LinuxDiskCollector : public DiskCollector {
 public:
  explicit LinuxDiskCollector(std::string root) : root_(std::move(root)) {}
  Result<std::string> Collect() override { return BlockDevices(); }
  CollectorType GetType() const override { return CollectorType(kDiskDeviceInfo); }
  Result<std::string> BlockDevices() override {
    Result<std::vector<BlockDevice>> list = ReadBlockDevices(root_);
    if (!list.ok()) return list.error();
    return EncodeList(*list);
  }
  Result<std::string> FsSizes(const std::vector<std::string>& drives) override {
    // Only the first drive is used. An empty list passes "", which ReadFsSizes treats as every
    // device-backed mount.
    Result<std::vector<FsSize>> list = ReadFsSizes(root_, drives.empty() ? "" : drives.front());
    if (!list.ok()) return list.error();
    return EncodeList(*list);
  }

 private:
  const std::string root_;
};

}  // namespace

// Builds the nine collectors in a fixed order, all reading beneath options.root. Each lambda
// captures root by value, so it does not depend on options outliving the call.
std::unique_ptr<Manager> Manager::NewManager(const ManagerOptions& options) {
  const std::string& root = options.root;
  auto disk = std::make_unique<LinuxDiskCollector>(root);
  // The raw pointer is taken before disk is moved into the vector. It stays valid for as long as
  // the manager owns that vector.
  DiskCollector* disk_ptr = disk.get();
  std::vector<std::unique_ptr<Collector>> collectors;
  collectors.push_back(std::make_unique<ReaderCollector<SystemInfoData>>(
      kSystemInfo, [root] { return ReadSystemInfo(root); }));
  collectors.push_back(
      std::make_unique<SystemUuidCollector>([root] { return ReadSystemUuid(root); }, "linux"));
  collectors.push_back(std::make_unique<CPUInfoCollector>(root, options.cpu_interval));
  collectors.push_back(std::make_unique<ReaderCollector<std::vector<ProcessInfo>>>(
      kProcessInfo, [root]() -> Result<std::vector<ProcessInfo>> {
        // SystemUserName is handed to the reader to turn user ids into names.
        Result<std::vector<ProcessInfo>> list = ReadProcesses(root, &SystemUserName);
        if (!list.ok()) return Error::Wrap("获取进程列表失败", list.error());
        return list;
      }));
  collectors.push_back(std::make_unique<PortInfoCollector>(root));
  using NetworkStats = NetworkStatsCollector<InterfaceFacts>;
  collectors.push_back(std::make_unique<NetworkStats>(NetworkStats::Source{
      .list = [root] { return ReadInterfaces(root); },
      .name = [](const InterfaceFacts& f) { return f.name; },
      .up = [](const InterfaceFacts& f) { return (f.flags & IFF_UP) != 0; },
      .counters = [root](const InterfaceFacts& f) { return ReadInterfaceCounters(root, f.name); },
      .exists =
          [root](const InterfaceFacts& f) {
            // Only existence is checked (F_OK), under the same root as the other reads.
            return ::access((root + "/sys/class/net/" + f.name).c_str(), F_OK) == 0;
          },
  }));
  collectors.push_back(std::make_unique<ReaderCollector<std::vector<UsbDevice>>>(
      kUsbDeviceInfo, [root] { return ReadUsbDevices(root); }));
  // The size collector and the manager both get the same disk collector, which the vector owns
  // once it is pushed just below.
  collectors.push_back(std::make_unique<DiskSizeCollector>(*disk_ptr));
  collectors.push_back(std::move(disk));
  // The third argument matches adapter names against a pattern, reading under the same root.
  return std::make_unique<Manager>(
      std::move(collectors), disk_ptr,
      [root](std::string_view pattern) { return MatchAdapters(root, pattern); });
}

}  // namespace wf::system
