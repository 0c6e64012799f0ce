// The Linux DNS manager: systemd-resolved through resolvectl, the default
// interface from the kernel's route table, the interface list from
// getifaddrs (which, unlike /sys/class/net, follows the network namespace).
#include <ifaddrs.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/log.h"
#include "core/mutex.h"
#include "dns/internal/link_record.h"
#include "dns/internal/set_step.h"
#include "dns/manager.h"
#include "dns/rules.h"
#include "dns/validate.h"
#include "platform/route_table.h"
#include "platform/run_tool.h"
#include "platform/spawn.h"

namespace wf::dns {
namespace {

#ifndef IFF_LOWER_UP
constexpr unsigned kLowerUp = 0x10000;  // carrier present
#else
constexpr unsigned kLowerUp = IFF_LOWER_UP;
#endif

class LinuxManager : public Manager {
 public:
  LinuxManager(const core::Config& config, LinuxOptions options)
      : config_(config),
        options_(std::move(options)),
        record_(options_.record_path.empty() ? RecordPath(config) : options_.record_path) {}

  Result<DNSStatus> GetDNSStatus(const std::string& name) override {
    core::Log("Getting DNS status for interface: {}", name);
    if (wf::Status valid = ValidateInterfaceName(name); !valid.ok()) {
      return Error::Wrap("invalid interface name", valid.error());
    }
    platform::ToolResult run = Resolvectl({"dns", "--", name});
    if (!run.status.ok()) {
      core::Log("Failed to get DNS status: {}, output: {}", run.status.error().text(), run.output);
      return Error::Wrap("failed to get DNS status", run.status.error());
    }
    // Automatic unless a change of ours is in force (resolved's output does
    // not tell where the servers came from).
    Result<std::optional<std::vector<std::string>>> saved = record_.Saved(name);
    if (!saved.ok()) {
      core::Log("Failed to get DNS status: {}", saved.error().text());
      return Error::Wrap("failed to get DNS status", saved.error());
    }
    DNSStatus status;
    status.InterfaceName = name;
    status.IsAuto = !saved->has_value();
    status.DNSServers = DottedQuads(run.output);
    core::Log("DNS status retrieved: {}", DescribeStatus(status));
    return status;
  }

  Result<std::string> GetDefaultInterface() override {
    core::Log("Getting default network interface");
    std::ifstream in(options_.route_table, std::ios::binary);
    if (!in) {
      Error err("open " + options_.route_table + ": " + platform::ErrnoText(errno));
      core::Log("Failed to get routing table: {}, output: ", err.text());
      return Error::Wrap("failed to get routing table", err);
    }
    std::stringstream table;
    table << in.rdbuf();
    std::optional<std::string> iface = platform::DefaultRouteInterface(table.str());
    if (!iface.has_value()) {
      core::Log("No default route found in routing table");
      return Error("no default route found");
    }
    core::Log("Found default interface: {}", *iface);
    return *iface;
  }

  Result<std::optional<std::vector<NetworkInterface>>> ListNetworkInterfaces() override {
    core::Log("Listing network interfaces");
    ifaddrs* addrs = nullptr;
    if (::getifaddrs(&addrs) != 0) {
      Error err("getifaddrs: " + platform::ErrnoText(errno));
      core::Log("Failed to list network interfaces: {}, output: ", err.text());
      return Error::Wrap("failed to list network interfaces", err);
    }
    struct Entry {
      unsigned index;
      NetworkInterface nic;
    };
    std::vector<Entry> entries;
    for (ifaddrs* a = addrs; a != nullptr; a = a->ifa_next) {
      if (a->ifa_name == nullptr || (a->ifa_flags & IFF_LOOPBACK) != 0) continue;
      std::string name = a->ifa_name;
      // One entry per interface (each address repeats it); the flags are the link's.
      if (std::any_of(entries.begin(), entries.end(),
                      [&name](const Entry& e) { return e.nic.Name == name; })) {
        continue;
      }
      NetworkInterface nic;
      nic.Name = name;
      nic.DisplayName = name;
      nic.IsActive = (a->ifa_flags & IFF_UP) != 0 && (a->ifa_flags & kLowerUp) != 0;
      entries.push_back(Entry{::if_nametoindex(name.c_str()), std::move(nic)});
    }
    ::freeifaddrs(addrs);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.index < b.index; });
    core::Log("Found {} network interfaces", entries.size());
    if (entries.empty()) return std::optional<std::vector<NetworkInterface>>();
    std::vector<NetworkInterface> list;
    for (Entry& e : entries) list.push_back(std::move(e.nic));
    return std::optional<std::vector<NetworkInterface>>(std::move(list));
  }

  wf::Status SetAutoDNS() override {
    wf::MutexLock change(change_mu_);
    Result<std::string> iface = GetDefaultInterface();
    if (!iface.ok()) return Error::Wrap("failed to get default interface", iface.error());
    core::Log("Setting auto DNS for interface: {}", *iface);
    // Read before anything changes: a record that cannot be trusted stops
    // the change, so the servers it saved are not lost to a revert.
    Result<std::optional<std::vector<std::string>>> saved = record_.Saved(*iface);
    if (!saved.ok()) {
      core::Log("Failed to set auto DNS: {}", saved.error().text());
      return Error::Wrap("failed to set auto DNS", saved.error());
    }
    platform::ToolResult run = Resolvectl({"revert", "--", *iface});
    std::string output = run.output;
    if (run.status.ok()) {
      // revert leaves the link without servers until its DHCP client
      // pushes them again, which NetworkManager does only on reconnect.
      if (saved->has_value() && !(*saved)->empty()) {
        std::vector<std::string> args = {"dns", "--", *iface};
        args.insert(args.end(), (*saved)->begin(), (*saved)->end());
        run = Resolvectl(args);
        output += run.output;
      }
    }
    if (!run.status.ok()) {
      core::Log("Failed to set auto DNS: {}, output: {}", run.status.error().text(), output);
      return Error::Wrap("failed to set auto DNS", run.status.error());
    }
    if (wf::Status s = record_.Forget(*iface); !s.ok()) {
      Error err = Error::Wrap("failed to save DNS servers", s.error());
      core::Log("Failed to set auto DNS: {}, output: {}", err.text(), output);
      return Error::Wrap("failed to set auto DNS", err);
    }
    core::Log("Auto DNS set successfully: {}", output);
    return OkStatus();
  }

  wf::Status SetDNS(const std::string& primary, const std::string& secondary) override {
    wf::MutexLock change(change_mu_);
    Result<std::string> iface = internal::StartSetDNS(*this, primary, secondary);
    if (!iface.ok()) return iface.error();
    Result<std::optional<std::vector<std::string>>> saved = record_.Saved(*iface);
    if (!saved.ok()) {
      core::Log("Failed to save DNS servers: {}", saved.error().text());
      return Error::Wrap("failed to save DNS servers", saved.error());
    }
    const bool first_change = !saved->has_value();
    if (first_change) {
      if (wf::Status s = SaveCurrentServers(*iface); !s.ok()) return s;
    }
    if (wf::Status set = internal::CheckSetStep(internal::SetStep::kPrimary,
                                                Resolvectl({"dns", "--", *iface, primary}));
        !set.ok()) {
      // Nothing of ours is in force when the first change did not happen.
      if (first_change) (void)record_.Forget(*iface);
      return set;
    }
    if (!secondary.empty()) {
      if (wf::Status valid = ValidateDNSServer(secondary); !valid.ok()) {
        return Error::Wrap("invalid secondary DNS", valid.error());
      }
      if (wf::Status set = internal::CheckSetStep(
              internal::SetStep::kSecondary, Resolvectl({"dns", "--", *iface, primary, secondary}));
          !set.ok()) {
        return set;
      }
    }
    core::Log("Successfully set DNS for interface: {}", *iface);
    return OkStatus();
  }

 private:
  // A resolvectl that could not start fails like one that ended badly.
  platform::ToolResult Resolvectl(std::vector<std::string> args) {
    // "--" ends resolvectl's options, so an interface name can never be
    // read as one.
    return platform::Flatten(
        platform::RunTool({.program = options_.resolvectl, .args = std::move(args)}));
  }

  wf::Status SaveCurrentServers(const std::string& iface) {
    platform::ToolResult run = Resolvectl({"dns", "--", iface});
    if (!run.status.ok()) {
      core::Log("Failed to save DNS servers: {}, output: {}", run.status.error().text(),
                run.output);
      return Error::Wrap("failed to save DNS servers", run.status.error());
    }
    if (wf::Status s = record_.Remember(iface, linux_text::LinkServers(run.output)); !s.ok()) {
      core::Log("Failed to save DNS servers: {}", s.error().text());
      return Error::Wrap("failed to save DNS servers", s.error());
    }
    return OkStatus();
  }

  // Immutable after construction. No operation reads the Config.
  [[maybe_unused]] const core::Config& config_;
  const LinuxOptions options_;
  // Thread-safe on its own.
  internal::LinkRecord record_;
  // Serialises SetDNS and SetAutoDNS, tool runs included, so the record is
  // taken before the first change and given back once. Taken before the
  // record's own lock; nothing else is locked under it.
  wf::Mutex change_mu_;
};

}  // namespace

std::string RecordPath(const core::Config& config) {
  Result<std::string> logs = config.GetLogDir();
  if (logs.ok()) return (std::filesystem::path(*logs).parent_path() / "dns-links.json").string();
  // The temporary folder is writable by everyone, which the record refuses:
  // a folder of our own inside it.
  return (std::filesystem::path(*config.GetTempDir()) /
          (config.AppName + "-dns-" + std::to_string(::geteuid())) / "dns-links.json")
      .string();
}

std::unique_ptr<Manager> NewLinuxManager(const core::Config& config, LinuxOptions options) {
  return std::make_unique<LinuxManager>(config, std::move(options));
}

std::unique_ptr<Manager> NewManager(const core::Config& config) {
  return NewLinuxManager(config, LinuxOptions{});
}

}  // namespace wf::dns
