// The steps every platform's SetDNS shares: finding the interface and
// checking the primary before anything runs, and telling how a tool run
// that set the servers ended.
#pragma once

#include <string>

#include "core/error.h"
#include "dns/manager.h"
#include "platform/run_tool.h"

namespace wf::dns::internal {

// The default interface of `manager`, once the request is logged ("Setting
// DNS for interface ...") and the primary checked. Errors: "failed to get
// default interface: ...", "invalid primary DNS: ...".
[[nodiscard]] Result<std::string> StartSetDNS(Manager& manager, const std::string& primary,
                                              const std::string& secondary);

enum class SetStep { kPrimary, kSecondary };

// Logs "Failed to set <step> DNS: <error>, output: <output>" and returns
// "failed to set <step> DNS: <error>" when `run` failed; otherwise logs
// "<Step> DNS set successfully: <output>" and returns OK.
[[nodiscard]] wf::Status CheckSetStep(SetStep step, const platform::ToolResult& run);

}  // namespace wf::dns::internal
