// The /nvr routes: start, stop, status, start-all and stop-all of the port
// forwarders.
#pragma once

#include "forward/nvr_manager.h"
#include "http/route.h"

namespace wf::forward {

// Registers, in this order: POST /nvr/start-all, POST /nvr/stop-all,
// POST /nvr/start, POST /nvr/stop, POST /nvr/status. `manager` must outlive
// the router.
void RegisterNvrRoutes(http::Router& router, NvrManager& manager);

}  // namespace wf::forward
