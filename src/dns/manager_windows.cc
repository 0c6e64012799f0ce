// The Windows DNS manager: netstat and netsh run with argument vectors
// through the tool runner (no shell, no console window, a time limit), their
// English output read by the rules of rules.h; the adapter list, whose
// friendly names are the names netsh takes, from GetAdaptersAddresses.
// Stateless: concurrent calls run their tools independently.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>
#include <vector>

#include "core/log.h"
#include "core/win32.h"
#include "dns/internal/set_step.h"
#include "dns/manager.h"
#include "dns/rules.h"
#include "dns/validate.h"
#include "platform/run_tool.h"

namespace wf::dns {
namespace {

struct Adapter {
  std::string name;  // the friendly name
  std::vector<std::string> addresses;  // unicast addresses, in text form
};

// The text form of a unicast address: dotted quad for IPv4, RFC 5952 for
// IPv6 (a zone, which netstat's IPv4 column never holds, left out).
std::string AddressText(const SOCKADDR* sa) {
  char text[INET6_ADDRSTRLEN] = "";
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  } else if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
  }
  return text;
}

// The system's adapters in its order with their unicast addresses (each of
// which carries its on-link prefix length). The table can grow between the
// size query and the call, so the call is repeated while it asks for more.
Result<std::vector<Adapter>> ListAdapters() {
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 5 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buf.assign(size, 0);
    rc = ::GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  std::vector<Adapter> adapters;
  if (rc == ERROR_NO_DATA) return adapters;
  if (rc != NO_ERROR) return Error("GetAdaptersAddresses: " + core::Win32ErrorText(rc));
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a != nullptr; a = a->Next) {
    Adapter adapter;
    adapter.name = a->FriendlyName != nullptr ? core::Narrow(a->FriendlyName) : std::string();
    for (IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      if (u->Address.lpSockaddr == nullptr) continue;
      std::string text = AddressText(u->Address.lpSockaddr);
      if (!text.empty()) adapter.addresses.push_back(std::move(text));
    }
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

// A tool that could not start fails like one that ended badly; its output
// (standard error included) is kept raw, in the console's code page.
platform::ToolResult Run(const char* program, std::vector<std::string> args) {
  return platform::Flatten(platform::RunTool({.program = program, .args = std::move(args)}));
}

class WindowsManager : public Manager {
 public:
  explicit WindowsManager(const core::Config& config) : config_(config) {}

  Result<DNSStatus> GetDNSStatus(const std::string& name) override {
    core::Log("Getting DNS status for interface: {}", name);
    if (wf::Status valid = ValidateInterfaceName(name); !valid.ok()) {
      return Error::Wrap("invalid interface name", valid.error());
    }
    platform::ToolResult run = Run("netsh", {"interface", "ip", "show", "dns", "name=" + name});
    if (!run.status.ok()) {
      core::Log("Failed to get DNS status: {}, output: {}", run.status.error().text(), run.output);
      return Error::Wrap("failed to get DNS status", run.status.error());
    }
    DNSStatus status = windows::ParseNetshDnsStatus(name, run.output);
    core::Log("DNS status retrieved: {}", DescribeStatus(status));
    return status;
  }

  Result<std::string> GetDefaultInterface() override {
    core::Log("Getting default network interface");
    platform::ToolResult run = Run("netstat", {"-r"});
    if (!run.status.ok()) {
      core::Log("Failed to get routing table: {}, output: {}", run.status.error().text(),
                run.output);
      return Error::Wrap("failed to get routing table", run.status.error());
    }
    std::optional<std::string> address = windows::NetstatDefaultRouteAddress(run.output);
    if (!address.has_value()) {
      core::Log("No default route found in routing table");
      return Error("no default route found");
    }
    core::Log("Found default interface IP: {}", *address);
    Result<std::vector<Adapter>> adapters = ListAdapters();
    if (!adapters.ok()) {
      core::Log("Failed to get network interfaces: {}", adapters.error().text());
      return Error::Wrap("failed to get network interfaces", adapters.error());
    }
    for (const Adapter& adapter : *adapters) {
      for (const std::string& text : adapter.addresses) {
        if (text == *address) {
          core::Log("Found default interface: {} (IP: {})", adapter.name, *address);
          return adapter.name;
        }
      }
    }
    if (Result<std::string> fallback = DefaultInterfaceByNetsh(); fallback.ok()) return fallback;
    core::Log("Failed to find interface with IP {}", *address);
    return Error("failed to find interface with IP " + *address);
  }

  Result<std::optional<std::vector<NetworkInterface>>> ListNetworkInterfaces() override {
    core::Log("Listing network interfaces");
    platform::ToolResult run = Run("netsh", {"interface", "show", "interface"});
    if (!run.status.ok()) {
      core::Log("Failed to list network interfaces: {}, output: {}", run.status.error().text(),
                run.output);
      return Error::Wrap("failed to list network interfaces", run.status.error());
    }
    std::optional<std::vector<NetworkInterface>> list = windows::ParseNetshInterfaces(run.output);
    core::Log("Found {} network interfaces", list.has_value() ? list->size() : 0);
    return list;
  }

  wf::Status SetAutoDNS() override {
    Result<std::string> iface = GetDefaultInterface();
    if (!iface.ok()) return Error::Wrap("failed to get default interface", iface.error());
    core::Log("Setting auto DNS for interface: {}", *iface);
    platform::ToolResult run =
        Run("netsh", {"interface", "ip", "set", "dns", "name=" + *iface, "source=dhcp"});
    if (!run.status.ok()) {
      core::Log("Failed to set auto DNS: {}, output: {}", run.status.error().text(), run.output);
      return Error::Wrap("failed to set auto DNS", run.status.error());
    }
    core::Log("Auto DNS set successfully: {}", run.output);
    return OkStatus();
  }

  wf::Status SetDNS(const std::string& primary, const std::string& secondary) override {
    Result<std::string> iface = internal::StartSetDNS(*this, primary, secondary);
    if (!iface.ok()) return iface.error();
    // Replaces the interface's list by the primary alone.
    if (wf::Status set = internal::CheckSetStep(
            internal::SetStep::kPrimary,
            Run("netsh", {"interface", "ip", "set", "dns", "name=" + *iface, "static", primary}));
        !set.ok()) {
      return set;
    }
    if (!secondary.empty()) {
      if (wf::Status valid = ValidateDNSServer(secondary); !valid.ok()) {
        return Error::Wrap("invalid secondary DNS", valid.error());
      }
      // The primary stays set when this fails: nothing is rolled back.
      if (wf::Status set = internal::CheckSetStep(
              internal::SetStep::kSecondary,
              Run("netsh",
                  {"interface", "ip", "add", "dns", "name=" + *iface, secondary, "index=2"}));
          !set.ok()) {
        return set;
      }
    }
    core::Log("Successfully set DNS for interface: {}", *iface);
    return OkStatus();
  }

 private:
  // When no adapter holds netstat's address: the last field of netsh's
  // first default route (a gateway address or the last word of an
  // interface name, as netsh prints them). Logs nothing.
  Result<std::string> DefaultInterfaceByNetsh() {
    platform::ToolResult run = Run("netsh", {"interface", "ipv4", "show", "route"});
    if (!run.status.ok()) return Error::Wrap("failed to get interface routes", run.status.error());
    std::optional<std::string> last = windows::NetshDefaultRoute(run.output);
    if (!last.has_value()) return Error("no default route found");
    return *last;
  }

  // No operation reads the Config.
  [[maybe_unused]] const core::Config& config_;
};

}  // namespace

std::unique_ptr<Manager> NewManager(const core::Config& config) {
  return std::make_unique<WindowsManager>(config);
}

}  // namespace wf::dns
