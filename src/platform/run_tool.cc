// The platform-neutral part of run_tool.h.
#include "platform/run_tool.h"

#include <fmt/format.h>

namespace wf::platform {

Error ToolTimedOut(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return Error(fmt::format("timed out after {}s", limit.count() / 1000));
  return Error(fmt::format("timed out after {}ms", limit.count()));
}

}  // namespace wf::platform
