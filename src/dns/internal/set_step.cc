/*
 * Shared SetDNS steps: finding the interface and checking the primary before any tool runs, and
 * turning a tool run's result into a log line and status.
 */
#include "dns/internal/set_step.h"

#include "core/log.h"
#include "dns/validate.h"

namespace wf::dns::internal {

Result<std::string> StartSetDNS(Manager& manager, const std::string& primary,
                                const std::string& secondary) {
  Result<std::string> iface = manager.GetDefaultInterface();
  if (!iface.ok()) return Error::Wrap("failed to get default interface", iface.error());
  core::Log("Setting DNS for interface {}: primary={}, secondary={}", *iface, primary, secondary);
  // The interface is looked up and logged before the check, so an invalid primary still leaves the
  // "Setting DNS" line; only the primary is checked here.
  if (wf::Status valid = ValidateDNSServer(primary); !valid.ok()) {
    return Error::Wrap("invalid primary DNS", valid.error());
  }
  return iface;
}

wf::Status CheckSetStep(SetStep step, const platform::ToolResult& run) {
  // Only the step's wording in logs and errors depends on `step`.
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
