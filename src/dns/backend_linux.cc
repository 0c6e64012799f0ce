// The Linux side of DNS control: systemd-resolved through resolvectl, the
// default interface from the kernel's route table, the interface list from
// getifaddrs (which, unlike /sys/class/net, follows the network namespace),
// and the record of the servers a link had before our first change.
#include <ifaddrs.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dns/internal/backend.h"
#include "dns/internal/link_record.h"
#include "dns/manager.h"
#include "dns/rules.h"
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

using internal::Run;

// A run that failed before any tool: what a system call answered.
Run SystemFailure(const std::string& text) {
  Run run;
  run.status = Error(text);
  run.exit_code = -1;
  return run;
}

class LinuxBackend : public internal::Backend {
 public:
  explicit LinuxBackend(LinuxOptions options) : options_(std::move(options)) {}

  internal::RouteLookup FindDefaultRoute() override {
    std::ifstream in(options_.route_table, std::ios::binary);
    if (!in) {
      return {
          .run = SystemFailure("open " + options_.route_table + ": " + platform::ErrnoText(errno))};
    }
    std::stringstream table;
    table << in.rdbuf();
    internal::RouteLookup lookup;
    if (std::optional<std::string> iface = platform::DefaultRouteInterface(table.str())) {
      lookup.route = internal::DefaultRoute{.name = std::move(*iface)};
    }
    return lookup;
  }

  internal::ShownServers ShowServers(const std::string& name) override {
    internal::ShownServers shown{.run = Resolvectl({"dns", "--", name})};
    if (shown.run.status.ok()) shown.servers = linux_text::LinkServers(shown.run.output);
    return shown;
  }

  Run SetPrimary(const std::string& iface, const std::string& primary) override {
    return Resolvectl({"dns", "--", iface, primary});
  }

  // resolvectl sets a link's whole list at once.
  Run AddSecondary(const std::string& iface, const std::string& primary,
                   const std::string& secondary) override {
    return Resolvectl({"dns", "--", iface, primary, secondary});
  }

  Run Revert(const std::string& iface) override { return Resolvectl({"revert", "--", iface}); }

  Run RestoreServers(const std::string& iface, const std::vector<std::string>& servers) override {
    std::vector<std::string> args = {"dns", "--", iface};
    args.insert(args.end(), servers.begin(), servers.end());
    return Resolvectl(std::move(args));
  }

  // Every interface but loopback, in index order.
  internal::InterfaceList ListInterfaces() override {
    ifaddrs* addrs = nullptr;
    if (::getifaddrs(&addrs) != 0) {
      return {.run = SystemFailure("getifaddrs: " + platform::ErrnoText(errno))};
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
    internal::InterfaceList listed;
    if (entries.empty()) return listed;
    listed.list.emplace();
    for (Entry& e : entries) listed.list->push_back(std::move(e.nic));
    return listed;
  }

 private:
  // A resolvectl that could not start fails like one that ended badly.
  // "--" ends resolvectl's options, so an interface name or a server can
  // never be read as one.
  Run Resolvectl(std::vector<std::string> args) {
    return platform::Flatten(
        platform::RunTool({.program = options_.resolvectl, .args = std::move(args)}));
  }

  // Immutable after construction.
  const LinuxOptions options_;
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
  std::string record = options.record_path.empty() ? RecordPath(config) : options.record_path;
  return internal::NewManagerOver(std::make_unique<LinuxBackend>(std::move(options)),
                                  std::make_unique<internal::LinkRecord>(std::move(record)));
}

std::unique_ptr<Manager> NewManager(const core::Config& config) {
  return NewLinuxManager(config, LinuxOptions{});
}

}  // namespace wf::dns
