// The DNS manager of every platform: the log lines, the error texts and the
// order of the steps, over a backend that talks to the system
// (internal/backend.h) and, on Linux, the record of the servers a link had
// before our first change (internal/record.h).
//
// The input was checked by the routes (validate.h) before it gets here.
#include "dns/manager.h"

#include <memory>
#include <utility>

#include "core/log.h"
#include "core/mutex.h"
#include "dns/internal/backend.h"
#include "dns/rules.h"

namespace wf::dns {
namespace internal {

namespace {

// What a backend answers by default for a step its platform never takes
// (see backend.h).
Error NotAsked(std::string_view step) {
  return Error(std::string(step) + ": not a step of this platform");
}

}  // namespace

Result<std::optional<std::string>> Backend::InterfaceWithAddress(const std::string&) {
  return NotAsked("find the interface holding an address");
}

Result<std::string> Backend::DefaultInterfaceByRoutes() {
  return NotAsked("read the routes again");
}

Run Backend::RestoreServers(const std::string&, const std::vector<std::string>&) {
  Run run;
  run.status = NotAsked("restore servers");
  run.exit_code = -1;
  return run;
}

namespace {

using Servers = std::optional<std::vector<std::string>>;

class NeutralManager : public Manager {
 public:
  NeutralManager(std::unique_ptr<Backend> backend, std::unique_ptr<Record> record)
      : backend_(std::move(backend)), record_(std::move(record)) {}

  Result<DNSStatus> GetDNSStatus(const std::string& name) override {
    core::Log("Getting DNS status for interface: {}", name);
    ShownServers shown = backend_->ShowServers(name);
    if (!shown.run.status.ok()) {
      core::Log("Failed to get DNS status: {}, output: {}", shown.run.status.error().text(),
                shown.run.output);
      return Error::Wrap("failed to get DNS status", shown.run.status.error());
    }
    DNSStatus status;
    status.InterfaceName = name;
    status.IsAuto = shown.from_dhcp;
    if (record_ != nullptr) {
      // Automatic unless a change of ours is in force.
      Result<Servers> saved = record_->Saved(name);
      if (!saved.ok()) {
        core::Log("Failed to get DNS status: {}", saved.error().text());
        return Error::Wrap("failed to get DNS status", saved.error());
      }
      status.IsAuto = !saved->has_value();
    }
    status.DNSServers = DottedQuads(shown.run.output);
    core::Log("DNS status retrieved: {}", DescribeStatus(status));
    return status;
  }

  Result<std::string> GetDefaultInterface() override {
    core::Log("Getting default network interface");
    RouteLookup lookup = backend_->FindDefaultRoute();
    if (!lookup.run.status.ok()) {
      core::Log("Failed to get routing table: {}, output: {}", lookup.run.status.error().text(),
                lookup.run.output);
      return Error::Wrap("failed to get routing table", lookup.run.status.error());
    }
    if (!lookup.route.has_value()) {
      core::Log("No default route found in routing table");
      return Error("no default route found");
    }
    if (!lookup.route->name.empty()) {
      core::Log("Found default interface: {}", lookup.route->name);
      return lookup.route->name;
    }
    const std::string& address = lookup.route->address;
    core::Log("Found default interface IP: {}", address);
    Result<std::optional<std::string>> holder = backend_->InterfaceWithAddress(address);
    if (!holder.ok()) {
      core::Log("Failed to get network interfaces: {}", holder.error().text());
      return Error::Wrap("failed to get network interfaces", holder.error());
    }
    if (holder->has_value()) {
      core::Log("Found default interface: {} (IP: {})", **holder, address);
      return **holder;
    }
    // Its answer is not logged.
    if (Result<std::string> routes = backend_->DefaultInterfaceByRoutes(); routes.ok()) {
      return routes;
    }
    core::Log("Failed to find interface with IP {}", address);
    return Error("failed to find interface with IP " + address);
  }

  Result<std::optional<std::vector<NetworkInterface>>> ListNetworkInterfaces() override {
    core::Log("Listing network interfaces");
    InterfaceList listed = backend_->ListInterfaces();
    if (!listed.run.status.ok()) {
      core::Log("Failed to list network interfaces: {}, output: {}",
                listed.run.status.error().text(), listed.run.output);
      return Error::Wrap("failed to list network interfaces", listed.run.status.error());
    }
    core::Log("Found {} network interfaces", listed.list.has_value() ? listed.list->size() : 0);
    return std::move(listed.list);
  }

  wf::Status SetAutoDNS() override {
    wf::MutexLock change(change_mu_);
    Result<std::string> iface = GetDefaultInterface();
    if (!iface.ok()) return Error::Wrap("failed to get default interface", iface.error());
    core::Log("Setting auto DNS for interface: {}", *iface);
    Servers saved;
    if (record_ != nullptr) {
      // Read before anything changes: a record that cannot be trusted stops
      // the change, so the servers it saved are not lost to a revert.
      Result<Servers> record = record_->Saved(*iface);
      if (!record.ok()) {
        core::Log("Failed to set auto DNS: {}", record.error().text());
        return Error::Wrap("failed to set auto DNS", record.error());
      }
      // No change of ours is in force, so the link is automatic already. A
      // revert would drop servers that another program gave it at run time
      // (NetworkManager, a DHCP client), and there is nothing to give back.
      if (!record->has_value()) {
        core::Log("No DNS change to revert for interface: {}", *iface);
        return OkStatus();
      }
      saved = std::move(*record);
    }
    Run run = backend_->Revert(*iface);
    std::string output = run.output;
    // Revert leaves a Linux link without servers until its DHCP client
    // pushes them again, which NetworkManager does only on reconnect.
    if (run.status.ok() && saved.has_value() && !saved->empty()) {
      run = backend_->RestoreServers(*iface, *saved);
      output += run.output;
    }
    if (!run.status.ok()) {
      core::Log("Failed to set auto DNS: {}, output: {}", run.status.error().text(), output);
      return Error::Wrap("failed to set auto DNS", run.status.error());
    }
    if (record_ != nullptr) {
      if (wf::Status s = record_->Forget(*iface); !s.ok()) {
        Error err = Error::Wrap("failed to save DNS servers", s.error());
        core::Log("Failed to set auto DNS: {}, output: {}", err.text(), output);
        return Error::Wrap("failed to set auto DNS", err);
      }
    }
    core::Log("Auto DNS set successfully: {}", output);
    return OkStatus();
  }

  wf::Status SetDNS(const std::string& primary, const std::string& secondary) override {
    wf::MutexLock change(change_mu_);
    Result<std::string> iface = GetDefaultInterface();
    if (!iface.ok()) return Error::Wrap("failed to get default interface", iface.error());
    core::Log("Setting DNS for interface {}: primary={}, secondary={}", *iface, primary, secondary);
    bool first_change = false;
    if (record_ != nullptr) {
      Result<Servers> saved = record_->Saved(*iface);
      if (!saved.ok()) {
        core::Log("Failed to save DNS servers: {}", saved.error().text());
        return Error::Wrap("failed to save DNS servers", saved.error());
      }
      first_change = !saved->has_value();
      if (first_change) {
        if (wf::Status s = SaveCurrentServers(*iface); !s.ok()) return s;
      }
    }
    if (wf::Status set = CheckStep(Step::kPrimary, backend_->SetPrimary(*iface, primary));
        !set.ok()) {
      // Nothing of ours is in force when the first change did not happen.
      if (first_change) (void)record_->Forget(*iface);
      return set;
    }
    if (!secondary.empty()) {
      // The primary stays set when this fails: nothing is rolled back.
      if (wf::Status set =
              CheckStep(Step::kSecondary, backend_->AddSecondary(*iface, primary, secondary));
          !set.ok()) {
        return set;
      }
    }
    core::Log("Successfully set DNS for interface: {}", *iface);
    return OkStatus();
  }

 private:
  enum class Step { kPrimary, kSecondary };

  // Logs "Failed to set <step> DNS: <error>, output: <output>" and returns
  // "failed to set <step> DNS: <error>" when `run` failed; otherwise logs
  // "<Step> DNS set successfully: <output>".
  static wf::Status CheckStep(Step step, const Run& run) {
    const bool primary = step == Step::kPrimary;
    if (!run.status.ok()) {
      const std::string which = primary ? "primary" : "secondary";
      core::Log("Failed to set {} DNS: {}, output: {}", which, run.status.error().text(),
                run.output);
      return Error::Wrap("failed to set " + which + " DNS", run.status.error());
    }
    core::Log("{} DNS set successfully: {}", primary ? "Primary" : "Secondary", run.output);
    return OkStatus();
  }

  wf::Status SaveCurrentServers(const std::string& iface) WF_REQUIRES(change_mu_) {
    ShownServers shown = backend_->ShowServers(iface);
    if (!shown.run.status.ok()) {
      core::Log("Failed to save DNS servers: {}, output: {}", shown.run.status.error().text(),
                shown.run.output);
      return Error::Wrap("failed to save DNS servers", shown.run.status.error());
    }
    if (wf::Status s = record_->Remember(iface, std::move(shown.servers)); !s.ok()) {
      core::Log("Failed to save DNS servers: {}", s.error().text());
      return Error::Wrap("failed to save DNS servers", s.error());
    }
    return OkStatus();
  }

  // Immutable after construction; each thread-safe on its own.
  const std::unique_ptr<Backend> backend_;
  const std::unique_ptr<Record> record_;  // nullptr where none is kept
  // Changes take turns: SetDNS and SetAutoDNS hold it across every step, so
  // the record is taken before the first change and given back once, and
  // two changes never interleave their tool runs. Taken before the record's
  // own locks. Reads (status, default interface, list) take no lock and run
  // alongside a change; the manager has no state of its own for a lock to
  // guard.
  wf::Mutex change_mu_;
};

}  // namespace

std::unique_ptr<Manager> NewManagerOver(std::unique_ptr<Backend> backend,
                                        std::unique_ptr<Record> record) {
  return std::make_unique<NeutralManager>(std::move(backend), std::move(record));
}

}  // namespace internal
}  // namespace wf::dns
