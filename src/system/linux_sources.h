// Readers of Linux's own sources of system information: /proc, /sys,
// /etc/os-release, /etc/machine-id and statvfs. No child process, no shell.
//
// Every reader takes `root`, the directory it treats as "/" ("" for the real
// one), so tests run them over small fake trees. Readers are stateless and
// thread-safe; errors are plain "open <path>: <reason>" style texts that the
// collectors wrap with their own messages.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.h"
#include "system/backend.h"
#include "system/records.h"

namespace wf::system {

// --- host -----------------------------------------------------------------

[[nodiscard]] Result<MemoryStatus> ReadMemory(const std::string& root);
// Aggregate CPU time of /proc/stat in clock ticks; `total` excludes the
// guest times, which the kernel already counts in user time; `idle` is
// idle + iowait.
[[nodiscard]] Result<CpuTimes> ReadCpuTimes(const std::string& root);

// /etc/machine-id as a lower-case 8-4-4-4-12 UUID. Not 32 hex digits:
// "HostID incorrect: <quoted value>\n".
[[nodiscard]] Result<std::string> ReadMachineUuid(const std::string& root);

// Hostname, distro, kernel release, architecture, machine id, uptime.
[[nodiscard]] Result<SystemInfoData> ReadHostFacts(const std::string& root);
// /proc/cpuinfo: the first package's vendor, model and logical processors,
// the physical cores as distinct (package, core) pairs; the maximum clock
// from cpufreq, else "cpu MHz". No processor: "no processor in
// /proc/cpuinfo".
[[nodiscard]] Result<ProcessorFacts> ReadProcessor(const std::string& root);

// DMI product UUID when readable and valid, else the machine id as a UUID;
// lower case.
[[nodiscard]] Result<std::string> ReadSystemUuid(const std::string& root);

// --- processes ------------------------------------------------------------

// Account name of a uid, nullopt when it has none.
using UserNameFn = std::function<std::optional<std::string>(uint32_t uid)>;
// The system's account database (getpwuid_r).
std::optional<std::string> SystemUserName(uint32_t uid);

// Every process of /proc, in directory order. A process whose name cannot
// be read (it ended meanwhile) is skipped. Fails only when /proc cannot be
// listed.
[[nodiscard]] Result<std::vector<ProcessInfo>> ReadProcesses(const std::string& root,
                                                             const UserNameFn& user_name);

// Start time (clock ticks after boot) and name of one process; nullopt when
// it no longer exists. The name is the executable's file name, or the
// kernel's short name when the executable cannot be read (kernel threads,
// other users' processes without privileges).
struct ProcessIdentity {
  uint64_t start_time = 0;
  std::string name;
};
std::optional<ProcessIdentity> ReadProcessIdentity(const std::string& root, int32_t pid);
// Only the start time (one read of /proc/<pid>/stat).
std::optional<uint64_t> ReadStartTime(const std::string& root, int32_t pid);

// --- ports ----------------------------------------------------------------

struct Endpoint {
  PortConnection conn;  // everything but pid and process
  uint64_t inode = 0;   // socket inode, 0 when unknown
};
// /proc/net/tcp, tcp6, udp, udp6 in that order; local port 0 left out. A
// missing table (IPv6 disabled) counts as empty; any other read error fails.
[[nodiscard]] Result<std::vector<Endpoint>> ReadEndpoints(const std::string& root);

// Socket inode -> owning pid from every readable /proc/<pid>/fd. Fills
// `live_pids` with every process seen.
std::unordered_map<uint64_t, int32_t> ReadSocketOwners(const std::string& root,
                                                       std::unordered_set<int32_t>* live_pids);

// Linux TCP state number (include/net/tcp_states.h) -> name used in answers.
std::string_view TcpStateName(int state);

// --- network interfaces ---------------------------------------------------

struct LinuxInterface {
  std::string name;
  std::string alias;  // ifalias, may be empty
  int64_t index = 0;
  uint32_t flags = 0;  // IFF_*
};
// /sys/class/net, ordered by interface index.
[[nodiscard]] Result<std::vector<LinuxInterface>> ReadInterfaces(const std::string& root);
// The six counters of one interface (statistics/*).
[[nodiscard]] Result<NetworkStatsData> ReadInterfaceCounters(const std::string& root,
                                                             const std::string& name);

// Names of interfaces whose name or alias matches `pattern` as
// LIKE '%pattern%'.
[[nodiscard]] Result<std::vector<std::string>> MatchAdapters(const std::string& root,
                                                            std::string_view pattern);

// --- disks and USB --------------------------------------------------------

// Disks of /sys/block and their partitions, size 0 left out.
[[nodiscard]] Result<std::vector<BlockDevice>> ReadBlockDevices(const std::string& root);
// Device-backed mounts of /proc/self/mountinfo with statvfs figures; `drive`
// non-empty keeps only the mount whose mount point or device equals it.
[[nodiscard]] Result<std::vector<FsSize>> ReadFsSizes(const std::string& root,
                                                      std::string_view drive);
// Devices of /sys/bus/usb/devices (interfaces are folded into their device).
[[nodiscard]] Result<std::vector<UsbDevice>> ReadUsbDevices(const std::string& root);

// One USB interface's class triple and whether it has an IN endpoint.
struct UsbInterface {
  int cls = 0;
  int subclass = 0;
  int protocol = 0;
  bool has_in_endpoint = false;
};
// The type name from the device class, its interfaces and its name:
// "Storage", "Hub", "Controller" (root hubs), "Keyboard", "Mouse",
// "Microphone", or "".
std::string LinuxUsbType(bool root_hub, int device_class,
                         const std::vector<UsbInterface>& interfaces, std::string_view name);

}  // namespace wf::system
