#include "dns/internal/set_step.h"

#include <string>

#include "core/log.h"

namespace wf::dns::internal {

wf::Status CheckSetStep(SetStep step, const platform::ToolResult& run) {
  const bool primary = step == SetStep::kPrimary;
  if (!run.status.ok()) {
    const char* which = primary ? "primary" : "secondary";
    core::Log("Failed to set {} DNS: {}, output: {}", which, run.status.error().text(), run.output);
    return Error::Wrap(std::string("failed to set ") + which + " DNS", run.status.error());
  }
  core::Log("{} DNS set successfully: {}", primary ? "Primary" : "Secondary", run.output);
  return OkStatus();
}

}  // namespace wf::dns::internal
