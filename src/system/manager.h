// The collector registry: nine collectors, each producing one JSON value on
// demand, found by their type name.
//
// Threading: a Manager and its collectors are built once and then used from
// any number of request threads at the same time. The collectors that keep
// state across requests (the UUID cache, the port owner names, the interface
// states) guard it with locks of their own, held only for the map or field
// access, never across a file read. CollectAll runs the collectors
// concurrently, one thread each, and joins them before it returns.
//
// Errors: a collector's failure is an error value whose text is what the
// client sees after the route's prefix; nothing is thrown.
//
// The collectors are platform-neutral (collectors.cc) over a narrow
// Backend (backend.h) that only reads the system; NewManager picks this
// platform's backend, FromBackend takes any (tests hand in a fake).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace wf::system {

using CollectorType = std::string;

inline constexpr std::string_view kSystemInfo = "system_info";
inline constexpr std::string_view kSystemUuid = "system_uuid";
inline constexpr std::string_view kCpuInfo = "cpu_info";
inline constexpr std::string_view kProcessInfo = "process_info";
inline constexpr std::string_view kPortInfo = "port_info";
inline constexpr std::string_view kNetworkStats = "network_stats";
inline constexpr std::string_view kUsbDeviceInfo = "usb_device_info";
inline constexpr std::string_view kDiskDeviceInfo = "disk_device_info";
inline constexpr std::string_view kDiskSizeInfo = "disk_size_info";

// One source of system information. Collect returns the value as JSON text
// (an empty list as "null") or an error; it may run on several threads at
// once.
class Collector {
 public:
  virtual ~Collector() = default;
  [[nodiscard]] virtual Result<std::string> Collect() = 0;
  virtual CollectorType GetType() const = 0;
};

// The block-device collector also answers two listings directly.
class DiskCollector : public Collector {
 public:
  // The block devices (what Collect returns).
  [[nodiscard]] virtual Result<std::string> BlockDevices() = 0;
  // File-system sizes; only the first text of `drives` is used, as an exact
  // filter on the mount point or the device (empty: no filter).
  [[nodiscard]] virtual Result<std::string> FsSizes(const std::vector<std::string>& drives) = 0;
};

class Backend;

struct ManagerOptions {
  // The directory the Linux readers treat as "/" (tests point it at a fake
  // tree). Empty means the real root.
  std::string root;
  // Between the two CPU time samples.
  std::chrono::milliseconds cpu_interval{1000};
};

class Manager {
 public:
  // Builds the nine collectors over this platform's backend.
  static std::unique_ptr<Manager> NewManager(const ManagerOptions& options = {});
  // The nine collectors over `backend`; options.root is not used.
  static std::unique_ptr<Manager> FromBackend(std::unique_ptr<Backend> backend,
                                              const ManagerOptions& options = {});

  // The collector of `type`, run on the calling thread. Unknown type:
  // "收集器类型 <type> 不存在".
  [[nodiscard]] Result<std::string> Collect(std::string_view type);
  // Every collector, concurrently; failures are left out silently. Keys in
  // ascending order.
  std::map<CollectorType, std::string> CollectAll();
  // The nine types (order not part of the contract).
  std::vector<CollectorType> Types() const;

  DiskCollector& disks() { return *disk_; }

  // Names of the network adapters whose name or alias contains `pattern`
  // (SQL LIKE between two '%', case-insensitive), joined by "\n"; empty
  // when none matches.
  [[nodiscard]] Result<std::string> CheckNetworkAdapter(std::string_view pattern);

  Manager(std::unique_ptr<Backend> backend, std::vector<std::unique_ptr<Collector>> collectors,
          DiskCollector* disk);
  ~Manager();

 private:
  // Immutable after construction. The collectors use the backend, so it
  // is declared first and destroyed last.
  std::unique_ptr<Backend> backend_;
  std::map<CollectorType, std::unique_ptr<Collector>, std::less<>> collectors_;
  DiskCollector* disk_;  // owned by collectors_
};

}  // namespace wf::system
