#include "process/validate.h"

namespace wf::process {

Status ValidateProcessName(std::string_view name) {
  if (name.empty()) return Error("process name cannot be empty");
  if (name.find_first_of("&|;`$(){}[]<>\\\"'") != std::string_view::npos) {
    return Error("process name contains illegal characters");
  }
  return OkStatus();
}

}  // namespace wf::process
