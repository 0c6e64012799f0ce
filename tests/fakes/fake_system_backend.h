// A system backend answering scripted facts: each method is a replaceable
// function, set to plausible facts by default, so a test of the collectors
// changes only what it looks at (a failure, an odd answer, a call count).
// The functions are set before the manager is used and not changed while
// it runs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "system/backend.h"

namespace wf::testing {

// Each override below calls the public field of the same name on every call, so a test replaces
// one lambda to script one fact: returning an Error makes that call fail, and a lambda that bumps
// a counter sees each call the code under test makes. A field set to an empty std::function makes
// its call throw std::bad_function_call.
class FakeSystemBackend : public system::Backend {
 public:
  // A no-argument function yielding Result<T>; the default lambdas return a plain T, which
  // converts to Result<T> when the std::function is built.
  template <typename T>
  using Answer = std::function<Result<T>()>;

  // Returned as is by PlatformName.
  std::string platform = "fake";
  // A complete host answer, filled in positionally in the member order of SystemInfoData.
  Answer<system::SystemInfoData> host = [] {
    return system::SystemInfoData{"box", "Distro 1", "", "1.0", "x86_64", "1.0", "build-1", 60};
  };
  // A memory answer with its last member left as std::nullopt.
  Answer<system::MemoryStatus> memory = [] {
    return system::MemoryStatus{16'000'000'000, 12'000'000'000, std::nullopt};
  };
  Answer<system::ProcessorFacts> processor = [] {
    return system::ProcessorFacts{"Vendor", "Model", 2000, 4, 2};
  };
  Answer<system::CpuTimes> cpu = [] { return system::CpuTimes{1000, 500}; };
  Answer<std::string> uuid = [] { return std::string("00000000-0000-0000-0000-000000000001"); };
  Answer<std::vector<system::ProcessInfo>> processes = [] {
    return std::vector<system::ProcessInfo>{};
  };
  Answer<std::vector<system::PortConnection>> endpoints = [] {
    return std::vector<system::PortConnection>{};
  };
  Answer<std::vector<system::InterfaceFacts>> interfaces = [] {
    return std::vector<system::InterfaceFacts>{};
  };
  // Receives the interface being asked about, so a test can answer differently per interface; by
  // default each one gets value-initialized stats.
  std::function<Result<system::NetworkStatsData>(const system::InterfaceFacts&)> counters =
      [](const system::InterfaceFacts&) { return system::NetworkStatsData{}; };
  // By default every interface is reported as existing.
  std::function<bool(const system::InterfaceFacts&)> exists = [](const system::InterfaceFacts&) {
    return true;
  };
  // Receives the pattern handed to AdapterNames unchanged; by default no adapter matches.
  std::function<Result<std::vector<std::string>>(std::string_view)> adapters =
      [](std::string_view) { return std::vector<std::string>{}; };
  Answer<std::vector<system::BlockDevice>> block_devices = [] {
    return std::vector<system::BlockDevice>{};
  };
  // Receives the drive handed to FsSizes unchanged; by default it reports no sizes.
  std::function<Result<std::vector<system::FsSize>>(std::string_view)> fs_sizes =
      [](std::string_view) { return std::vector<system::FsSize>{}; };
  Answer<std::vector<system::UsbDevice>> usb = [] { return std::vector<system::UsbDevice>{}; };

  std::string PlatformName() const override { return platform; }
  Result<system::SystemInfoData> Host() override { return host(); }
  Result<system::MemoryStatus> Memory() override { return memory(); }
  Result<system::ProcessorFacts> Processor() override { return processor(); }
  Result<system::CpuTimes> Cpu() override { return cpu(); }
  Result<std::string> ProductUuid() override { return uuid(); }
  Result<std::vector<system::ProcessInfo>> Processes() override { return processes(); }
  Result<std::vector<system::PortConnection>> Endpoints() override { return endpoints(); }
  Result<std::vector<system::InterfaceFacts>> Interfaces() override { return interfaces(); }
  Result<system::NetworkStatsData> Counters(const system::InterfaceFacts& iface) override {
    return counters(iface);
  }
  bool InterfaceExists(const system::InterfaceFacts& iface) override { return exists(iface); }
  Result<std::vector<std::string>> AdapterNames(std::string_view pattern) override {
    return adapters(pattern);
  }
  Result<std::vector<system::BlockDevice>> BlockDevices() override { return block_devices(); }
  Result<std::vector<system::FsSize>> FsSizes(std::string_view drive) override {
    return fs_sizes(drive);
  }
  Result<std::vector<system::UsbDevice>> UsbDevices() override { return usb(); }
};

}  // namespace wf::testing
