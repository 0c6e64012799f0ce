// The narrow interface between the collectors and the operating system.
//
// The collectors (collectors.cc, platform-neutral) own what a caller sees:
// the error wording, the order of the steps, the CPU sample's wait, the
// figures computed from raw values, the caches and their locks. A backend
// only reads the system and answers raw facts; its errors are the system's
// own texts ("open /proc/stat: ...", "GetSystemTimes: ...", "ExecQuery:
// ..."), which the collectors wrap. Twins: backend_linux.cc (/proc, /sys,
// /etc), backend_windows.cc (Win32, the IP Helper, the registry, WMI and
// PowerShell); tests/fakes/fake_system_backend.h answers scripted facts.
//
// Threading: every method may be called from several request threads at
// once; a backend that keeps state (the Linux port owner cache) guards it
// itself. Methods block (a WMI query, a PowerShell run) and never run on an
// I/O thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "system/records.h"

namespace wf::system {

struct MemoryStatus {
  uint64_t total = 0;      // physical bytes
  uint64_t available = 0;  // bytes
  // The system's own memory load in percent, where it reports one.
  std::optional<uint32_t> load;
};

// The first processor package as the system describes it, and the count of
// physical cores over every package.
struct ProcessorFacts {
  std::string vendor;
  std::string model;
  double mhz = 0;  // the maximum clock where known
  int32_t logical = 0;
  int64_t physical_cores = 0;
};

// Aggregate CPU time since boot in the system's units: `total` counts every
// state, `idle` the idle ones.
struct CpuTimes {
  uint64_t total = 0;
  uint64_t idle = 0;
};

// Busy share between two samples in percent, clamped to 0..100: 0 when
// busy time did not grow, 100 when it grew but the total did not.
double CpuUsage(const CpuTimes& first, const CpuTimes& second);

struct InterfaceFacts {
  std::string name;
  bool up = false;
  uint64_t id = 0;  // the system's key for the counters (index, LUID)
};

class Backend {
 public:
  virtual ~Backend() = default;

  // "linux" or "windows": the UUID answer's "platform".
  virtual std::string PlatformName() const = 0;

  // The host part of the system information: hostname, distro, platform,
  // kernel, arch, release, build and uptime (the memory and CPU fields are
  // the collector's to fill).
  [[nodiscard]] virtual Result<SystemInfoData> Host() = 0;
  [[nodiscard]] virtual Result<MemoryStatus> Memory() = 0;
  [[nodiscard]] virtual Result<ProcessorFacts> Processor() = 0;
  [[nodiscard]] virtual Result<CpuTimes> Cpu() = 0;
  // The machine's product UUID, lower case.
  [[nodiscard]] virtual Result<std::string> ProductUuid() = 0;

  // Every process in the system's order; a process whose name cannot be
  // read has an empty name (the collector leaves it out).
  [[nodiscard]] virtual Result<std::vector<ProcessInfo>> Processes() = 0;
  // TCP then UDP endpoints, IPv4 before IPv6, local port 0 left out, each
  // with its owner's pid and name where known.
  [[nodiscard]] virtual Result<std::vector<PortConnection>> Endpoints() = 0;

  // The interfaces in the system's order.
  [[nodiscard]] virtual Result<std::vector<InterfaceFacts>> Interfaces() = 0;
  // The six counters of one interface; iface and operstate left empty.
  [[nodiscard]] virtual Result<NetworkStatsData> Counters(const InterfaceFacts& iface) = 0;
  // Whether the interface is still there (asked after its counters could
  // not be read); true when that cannot be told.
  virtual bool InterfaceExists(const InterfaceFacts& iface) = 0;
  // Names of the adapters whose name (or alias) matches LIKE '%pattern%'.
  [[nodiscard]] virtual Result<std::vector<std::string>> AdapterNames(std::string_view pattern) = 0;

  [[nodiscard]] virtual Result<std::vector<BlockDevice>> BlockDevices() = 0;
  // `drive` non-empty: only the file system it names.
  [[nodiscard]] virtual Result<std::vector<FsSize>> FsSizes(std::string_view drive) = 0;
  [[nodiscard]] virtual Result<std::vector<UsbDevice>> UsbDevices() = 0;
};

}  // namespace wf::system
