// The Windows backend's reading and decisions: netstat and netsh run through
// a tool runner with argument vectors, their English output read by the
// rules of rules.h, the default route's address matched against the adapter
// list. Built on every platform: the Windows build gives it
// platform::RunTool and GetAdaptersAddresses (backend_windows.cc), the tests
// a fake runner and adapter list, so what Windows does with each tool's
// answer, a failure or an unexpected text included, runs in the Linux tests.
//
// Every caller value reaches netsh as one argument ("name=<interface>", an
// address): the runner never builds a command line a value could split.
//
// Thread-safe when the runner and the lister are.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "dns/internal/backend.h"
#include "platform/run_tool.h"

namespace wf::dns::internal {

// Runs one tool to its end (platform::RunTool).
using ToolRunner = std::function<Result<platform::ToolResult>(const platform::ToolCommand&)>;

struct Adapter {
  std::string name;                    // the friendly name, the name netsh takes
  std::vector<std::string> addresses;  // unicast addresses, in text form
};

// The system's adapters in its order (GetAdaptersAddresses).
using AdapterLister = std::function<Result<std::vector<Adapter>>()>;

std::unique_ptr<Backend> NewNetshBackend(ToolRunner run, AdapterLister adapters);

}  // namespace wf::dns::internal
