// How a tool run that set the servers of the default interface ended, told
// the same way by every platform's SetDNS.
#pragma once

#include "core/error.h"
#include "platform/run_tool.h"

namespace wf::dns::internal {

enum class SetStep { kPrimary, kSecondary };

// Logs "Failed to set <step> DNS: <error>, output: <output>" and returns
// "failed to set <step> DNS: <error>" when `run` failed; otherwise logs
// "<Step> DNS set successfully: <output>" and returns OK.
[[nodiscard]] wf::Status CheckSetStep(SetStep step, const platform::ToolResult& run);

}  // namespace wf::dns::internal
