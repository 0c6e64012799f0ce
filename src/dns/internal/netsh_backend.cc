#include "dns/internal/netsh_backend.h"

#include <utility>

#include "dns/rules.h"

namespace wf::dns::internal {
namespace {

class NetshBackend : public Backend {
 public:
  NetshBackend(ToolRunner run, AdapterLister adapters)
      : run_(std::move(run)), adapters_(std::move(adapters)) {}

  RouteLookup FindDefaultRoute() override {
    RouteLookup lookup{.run = Tool("netstat", {"-r"})};
    if (!lookup.run.status.ok()) return lookup;
    if (std::optional<std::string> address =
            windows::NetstatDefaultRouteAddress(lookup.run.output)) {
      lookup.route = DefaultRoute{.address = std::move(*address)};
    }
    return lookup;
  }

  Result<std::optional<std::string>> InterfaceWithAddress(const std::string& address) override {
    Result<std::vector<Adapter>> adapters = adapters_();
    if (!adapters.ok()) return adapters.error();
    for (const Adapter& adapter : *adapters) {
      for (const std::string& text : adapter.addresses) {
        if (text == address) return std::optional<std::string>(adapter.name);
      }
    }
    return std::optional<std::string>();
  }

  // The last field of netsh's first default route: a gateway address or the
  // last word of an interface name, as netsh prints them.
  Result<std::string> DefaultInterfaceByRoutes() override {
    Run run = Tool("netsh", {"interface", "ipv4", "show", "route"});
    if (!run.status.ok()) return Error::Wrap("failed to get interface routes", run.status.error());
    std::optional<std::string> last = windows::NetshDefaultRoute(run.output);
    if (!last.has_value()) return Error("no default route found");
    return *last;
  }

  ShownServers ShowServers(const std::string& name) override {
    ShownServers shown{.run = Tool("netsh", {"interface", "ip", "show", "dns", "name=" + name})};
    if (shown.run.status.ok()) shown.from_dhcp = windows::NetshDnsFromDhcp(shown.run.output);
    return shown;
  }

  // Replaces the interface's list by the primary alone.
  Run SetPrimary(const std::string& iface, const std::string& primary) override {
    return Tool("netsh", {"interface", "ip", "set", "dns", "name=" + iface, "static", primary});
  }

  Run AddSecondary(const std::string& iface, const std::string&,
                   const std::string& secondary) override {
    return Tool("netsh", {"interface", "ip", "add", "dns", "name=" + iface, secondary, "index=2"});
  }

  // DHCP gives the adapter its servers back: no record is needed.
  Run Revert(const std::string& iface) override {
    return Tool("netsh", {"interface", "ip", "set", "dns", "name=" + iface, "source=dhcp"});
  }

  InterfaceList ListInterfaces() override {
    InterfaceList listed{.run = Tool("netsh", {"interface", "show", "interface"})};
    if (listed.run.status.ok()) listed.list = windows::ParseNetshInterfaces(listed.run.output);
    return listed;
  }

 private:
  // A tool that could not start fails like one that ended badly; its output
  // (standard error included) is kept raw, in the console's code page.
  Run Tool(const char* program, std::vector<std::string> args) {
    return platform::Flatten(run_({.program = program, .args = std::move(args)}));
  }

  // Immutable after construction.
  const ToolRunner run_;
  const AdapterLister adapters_;
};

}  // namespace

std::unique_ptr<Backend> NewNetshBackend(ToolRunner run, AdapterLister adapters) {
  return std::make_unique<NetshBackend>(std::move(run), std::move(adapters));
}

}  // namespace wf::dns::internal
