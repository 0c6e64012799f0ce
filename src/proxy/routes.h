// The proxy routes on the router's root: POST /pac, POST /global, GET /off,
// POST /kill. Every answer has data null.
#pragma once

#include "http/route.h"
#include "proxy/manager.h"

namespace wf::proxy {

// Registers the four routes in that order. `manager` must outlive the router.
void RegisterProxyRoutes(http::Router& router, Manager& manager);

}  // namespace wf::proxy
