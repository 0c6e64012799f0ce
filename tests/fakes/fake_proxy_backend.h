// A stand-in for the proxy manager's backend (proxy/internal/backend.h) that
// plays either platform's system: it records every call in order and answers
// as the test set it up, so the manager's texts, order and handling of
// failures are tested without touching the machine's settings or processes.
//
//   auto owned = std::make_unique<FakeProxyBackend>(proxy::internal::System::kWindows);
//   FakeProxyBackend& fake = *owned;
//   fake.write_status = Error("InternetSetOption(Refresh): Win32 error 5");
//   auto manager = proxy::internal::NewManagerOn(config, std::move(owned));
//
// Set or change the answers only while no call runs; calls may come from
// any thread (a lock guards the record).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "proxy/internal/backend.h"

namespace wf::testing {

class FakeProxyBackend final : public proxy::internal::Backend {
 public:
  // A process of the fake's table.
  struct Process {
    std::string id;
    std::string name;                // its executable name
    Status end_status = OkStatus();  // what ending it answers
  };

  explicit FakeProxyBackend(proxy::internal::System system) : system_(system) {}

  // The answers.
  Status write_status = OkStatus();  // of every settings write
  bool has_powershell = false;
  platform::ToolResult script_result;  // of the kill script
  Status list_status = OkStatus();     // of reading the process table
  std::vector<Process> processes;

  // The calls so far, in order: "pac <url>", "global <host> <port> <bypass>",
  // "off", "look for powershell", "script <name>", "list", "end <id>".
  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }

  proxy::internal::System system() const override { return system_; }

  Status WritePac(std::string_view url) override {
    Record("pac " + std::string(url));
    return write_status;
  }
  Status WriteGlobal(std::string_view host, std::string_view port,
                     std::string_view bypass) override {
    Record("global " + std::string(host) + " " + std::string(port) + " " + std::string(bypass));
    return write_status;
  }
  Status WriteOff() override {
    Record("off");
    return write_status;
  }

  bool HasPowerShell() override {
    Record("look for powershell");
    return has_powershell;
  }
  platform::ToolResult RunKillScript(std::string_view name) override {
    Record("script " + std::string(name));
    return script_result;
  }

  Result<std::vector<std::unique_ptr<proxy::internal::FoundProcess>>> FindProcesses(
      const NameFilter& wanted) override {
    Record("list");
    if (!list_status.ok()) return list_status.error();
    std::vector<std::unique_ptr<proxy::internal::FoundProcess>> found;
    for (const Process& p : processes) {
      if (wanted(p.name)) found.push_back(std::make_unique<Found>(this, p));
    }
    return found;
  }

 private:
  class Found final : public proxy::internal::FoundProcess {
   public:
    Found(FakeProxyBackend* owner, Process process) : owner_(owner), process_(std::move(process)) {}
    const std::string& id() const override { return process_.id; }
    Status End() override {
      owner_->Record("end " + process_.id);
      return process_.end_status;
    }

   private:
    FakeProxyBackend* const owner_;
    const Process process_;
  };

  void Record(std::string call) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(std::move(call));
  }

  const proxy::internal::System system_;
  mutable std::mutex mu_;
  std::vector<std::string> calls_;  // guarded by mu_
};

}  // namespace wf::testing
