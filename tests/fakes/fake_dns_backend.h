// In-memory stand-ins for the DNS manager's backend and record
// (src/dns/internal/backend.h, record.h), so the manager's own behaviour
// (log lines, error texts, the order of the steps) is tested without tools.
//
// FakeDnsBackend keeps each link's servers as a resolver would: SetPrimary
// and AddSecondary replace them, Revert empties them (as resolved does; set
// `revert_gives` for what a DHCP source gives back instead), RestoreServers
// sets them. Every call is recorded as one text ("SetPrimary eth0 1.1.1.1").
// A step named in `failures` answers that run instead and changes nothing.
//
// Neither is thread-safe; one per test.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dns/internal/backend.h"
#include "dns/internal/record.h"

namespace wf::testing {

class FakeDnsBackend : public dns::internal::Backend {
 public:
  using Run = dns::internal::Run;
  using Servers = std::vector<std::string>;

  // A failed run as a tool answers it.
  static Run Failed(std::string output, std::string error = "exit status 1") {
    Run run;
    run.status = Error(std::move(error));
    run.exit_code = 1;
    run.output = std::move(output);
    return run;
  }
  static Run Ok(std::string output = "") {
    Run run;
    run.output = std::move(output);
    return run;
  }

  // --- What the system is like.
  // The route table's default route; nullopt: the table has none.
  std::optional<dns::internal::DefaultRoute> route =
      dns::internal::DefaultRoute{.name = "eth0"};
  // Which interface holds an address (asked only for an address route).
  std::map<std::string, std::string> holders;
  Result<std::string> by_routes = Error("no default route found");
  std::map<std::string, Servers> links;
  // ShowServers says the servers come from DHCP for these links.
  std::map<std::string, bool> from_dhcp;
  // Revert gives the link these servers (default: none).
  std::map<std::string, Servers> revert_gives;
  std::optional<std::vector<dns::NetworkInterface>> interfaces;
  // What a successful change step prints.
  std::string change_output;
  // Step name (as in `calls`, first word) -> the failed run it answers.
  std::map<std::string, Run> failures;
  // InterfaceWithAddress fails with this.
  std::optional<Error> adapters_error;

  std::vector<std::string> calls;

  std::vector<std::string> TakeCalls() { return std::exchange(calls, {}); }

  dns::internal::RouteLookup FindDefaultRoute() override {
    calls.push_back("FindDefaultRoute");
    if (auto f = failures.find("FindDefaultRoute"); f != failures.end()) return {.run = f->second};
    return {.run = Ok(), .route = route};
  }

  Result<std::optional<std::string>> InterfaceWithAddress(const std::string& address) override {
    calls.push_back("InterfaceWithAddress " + address);
    if (adapters_error.has_value()) return *adapters_error;
    auto it = holders.find(address);
    if (it == holders.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }

  Result<std::string> DefaultInterfaceByRoutes() override {
    calls.push_back("DefaultInterfaceByRoutes");
    return by_routes;
  }

  dns::internal::ShownServers ShowServers(const std::string& name) override {
    calls.push_back("ShowServers " + name);
    if (auto f = failures.find("ShowServers"); f != failures.end()) return {.run = f->second};
    auto it = links.find(name);
    if (it == links.end()) return {.run = Failed("no such link: " + name)};
    std::string output = "Link " + name + ":";
    for (const std::string& s : it->second) output += " " + s;
    return {.run = Ok(output), .from_dhcp = from_dhcp[name], .servers = it->second};
  }

  Run SetPrimary(const std::string& iface, const std::string& primary) override {
    return Change("SetPrimary " + iface + " " + primary, iface, {primary});
  }
  Run AddSecondary(const std::string& iface, const std::string& primary,
                   const std::string& secondary) override {
    return Change("AddSecondary " + iface + " " + primary + " " + secondary, iface,
                  {primary, secondary});
  }
  Run Revert(const std::string& iface) override {
    return Change("Revert " + iface, iface, revert_gives[iface]);
  }
  Run RestoreServers(const std::string& iface, const Servers& servers) override {
    std::string call = "RestoreServers " + iface;
    for (const std::string& s : servers) call += " " + s;
    return Change(call, iface, servers);
  }

  dns::internal::InterfaceList ListInterfaces() override {
    calls.push_back("ListInterfaces");
    if (auto f = failures.find("ListInterfaces"); f != failures.end()) return {.run = f->second};
    return {.run = Ok(), .list = interfaces};
  }

 private:
  Run Change(std::string call, const std::string& iface, Servers servers) {
    const std::string step = call.substr(0, call.find(' '));
    calls.push_back(std::move(call));
    if (auto f = failures.find(step); f != failures.end()) return f->second;
    links[iface] = std::move(servers);
    return Ok(change_output);
  }
};

class FakeDnsRecord : public dns::internal::Record {
 public:
  std::map<std::string, std::vector<std::string>> saved;
  // Every operation fails with this (a record that cannot be trusted).
  std::optional<Error> broken;
  // Remember/Forget fail with this (a record that cannot be written).
  std::optional<Error> unwritable;

  Result<std::optional<std::vector<std::string>>> Saved(const std::string& link) override {
    if (broken.has_value()) return *broken;
    auto it = saved.find(link);
    if (it == saved.end()) return std::optional<std::vector<std::string>>();
    return std::optional<std::vector<std::string>>(it->second);
  }
  wf::Status Remember(const std::string& link, std::vector<std::string> servers) override {
    if (broken.has_value()) return *broken;
    if (unwritable.has_value()) return *unwritable;
    saved[link] = std::move(servers);
    return OkStatus();
  }
  wf::Status Forget(const std::string& link) override {
    if (broken.has_value()) return *broken;
    if (unwritable.has_value()) return *unwritable;
    saved.erase(link);
    return OkStatus();
  }
};

}  // namespace wf::testing
