// The /process routes: start, stop, list, info, and the WebSocket stream of
// one process's events.
#pragma once

#include "http/route.h"
#include "process/hub.h"
#include "process/manager.h"

namespace wf::process {

// Registers, in this order: POST /process/start, POST /process/stop,
// GET /process/list, GET /process/:id, GET /process/:id/ws. `manager` and
// `hub` must outlive the router.
void RegisterProcessRoutes(http::Router& router, Manager& manager, Hub& hub);

// The JSON of an Info record, keys in declared order:
// id, name, command, args, pid, status, startTime, endTime, exitCode, workingDir.
std::string EncodeInfo(const Info& info);

}  // namespace wf::process
