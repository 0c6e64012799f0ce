// The seam between the manager and the system's side of a start: the
// service starts children with SupervisedChild::Start; tests hand the
// manager a starter of their own (tests/fakes/fake_process_starter.h), for
// instance one that holds a start while the test looks at the registry.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/config.h"
#include "core/error.h"
#include "process/internal/supervised_child.h"
#include "process/manager.h"

namespace wf::process::internal {

// Starts one child as SupervisedChild::Start does (same arguments, same
// errors). Called by StartProcess without the registry lock, on the calling
// thread.
using ChildStarter = std::function<Result<std::shared_ptr<SupervisedChild>>(
    const LaunchPlan& plan, Info info, std::vector<ProcessEventHandler> handlers,
    SupervisedChild::ExitCallback on_exit)>;

// The DefaultManager with `starter` in place of SupervisedChild::Start.
std::unique_ptr<Manager> NewManager(const core::Config& config, ChildStarter starter);

}  // namespace wf::process::internal
