// The Linux backend: the readers of linux_sources.h over a root directory,
// and the port owners' name cache.
#include <net/if.h>
#include <unistd.h>

#include <unordered_map>
#include <unordered_set>

#include "core/mutex.h"
#include "system/backend.h"
#include "system/linux_sources.h"
#include "system/manager.h"

namespace wf::system {
namespace {

class LinuxBackend : public Backend {
 public:
  explicit LinuxBackend(std::string root) : root_(std::move(root)) {}

  std::string PlatformName() const override { return "linux"; }
  Result<SystemInfoData> Host() override { return ReadHostFacts(root_); }
  Result<MemoryStatus> Memory() override { return ReadMemory(root_); }
  Result<ProcessorFacts> Processor() override { return ReadProcessor(root_); }
  Result<CpuTimes> Cpu() override { return ReadCpuTimes(root_); }
  Result<std::string> ProductUuid() override { return ReadSystemUuid(root_); }
  Result<std::vector<ProcessInfo>> Processes() override {
    return ReadProcesses(root_, &SystemUserName);
  }
  Result<std::vector<PortConnection>> Endpoints() override;

  Result<std::vector<InterfaceFacts>> Interfaces() override {
    Result<std::vector<LinuxInterface>> list = ReadInterfaces(root_);
    if (!list.ok()) return list.error();
    std::vector<InterfaceFacts> out;
    out.reserve(list->size());
    for (const LinuxInterface& i : *list) {
      out.push_back(InterfaceFacts{i.name, (i.flags & IFF_UP) != 0, static_cast<uint64_t>(i.index)});
    }
    return out;
  }
  Result<NetworkStatsData> Counters(const InterfaceFacts& iface) override {
    return ReadInterfaceCounters(root_, iface.name);
  }
  bool InterfaceExists(const InterfaceFacts& iface) override {
    return ::access((root_ + "/sys/class/net/" + iface.name).c_str(), F_OK) == 0;
  }
  Result<std::vector<std::string>> AdapterNames(std::string_view pattern) override {
    return MatchAdapters(root_, pattern);
  }

  Result<std::vector<BlockDevice>> BlockDevices() override { return ReadBlockDevices(root_); }
  Result<std::vector<FsSize>> FsSizes(std::string_view drive) override {
    return ReadFsSizes(root_, drive);
  }
  Result<std::vector<UsbDevice>> UsbDevices() override { return ReadUsbDevices(root_); }

 private:
  struct CachedName {
    uint64_t start_time = 0;
    std::string name;
  };

  std::string ProcessName(int32_t pid);
  void Forget(const std::unordered_set<int32_t>& live);

  const std::string root_;
  wf::Mutex mu_;
  // Owner names by pid, each valid while the process holding the pid is
  // the one that started at the cached time.
  std::unordered_map<int32_t, CachedName> pid_name_cache_ WF_GUARDED_BY(mu_);
};

Result<std::vector<PortConnection>> LinuxBackend::Endpoints() {
  Result<std::vector<Endpoint>> endpoints = ReadEndpoints(root_);
  if (!endpoints.ok()) return endpoints.error();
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
  std::vector<PortConnection> out;
  out.reserve(endpoints->size());
  for (Endpoint& e : *endpoints) {
    PortConnection& c = e.conn;
    if (auto it = owners.find(e.inode); e.inode != 0 && it != owners.end()) c.pid = it->second;
    if (c.pid > 0) {
      auto it = names.find(c.pid);
      if (it == names.end()) it = names.emplace(c.pid, ProcessName(c.pid)).first;
      c.process = it->second;
    }
    out.push_back(std::move(c));
  }
  if (scanned) Forget(live);
  return out;
}

// The cached name holds only while the process with that pid is the one
// that started at the cached time; a reused pid gets its own name.
std::string LinuxBackend::ProcessName(int32_t pid) {
  std::optional<uint64_t> start = ReadStartTime(root_, pid);
  if (!start) return "";
  {
    wf::MutexLock lock(mu_);
    auto it = pid_name_cache_.find(pid);
    if (it != pid_name_cache_.end() && it->second.start_time == *start) return it->second.name;
  }
  std::optional<ProcessIdentity> id = ReadProcessIdentity(root_, pid);
  if (!id) return "";
  wf::MutexLock lock(mu_);
  pid_name_cache_[pid] = CachedName{id->start_time, id->name};
  return id->name;
}

// Drops the entries of processes that no longer exist, so the cache stays
// as large as the process table at most.
void LinuxBackend::Forget(const std::unordered_set<int32_t>& live) {
  wf::MutexLock lock(mu_);
  for (auto it = pid_name_cache_.begin(); it != pid_name_cache_.end();) {
    it = live.count(it->first) ? std::next(it) : pid_name_cache_.erase(it);
  }
}

}  // namespace

std::unique_ptr<Manager> Manager::NewManager(const ManagerOptions& options) {
  return FromBackend(std::make_unique<LinuxBackend>(options.root), options);
}

}  // namespace wf::system
