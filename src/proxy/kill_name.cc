/*
 * Accepts a kill name only if ValidateProcessName does and the name holds some character besides
 * '*' and '?'.
 */
#include "proxy/kill_name.h"

#include "input/checks.h"

namespace wf::proxy {

Status ValidateKillName(std::string_view name) {
  if (Status valid = input::ValidateProcessName(name); !valid.ok()) return valid;
  if (name.find_first_not_of("*?") == std::string_view::npos) {
    return Error("process name cannot be only wildcards");
  }
  return OkStatus();
}

}  // namespace wf::proxy
