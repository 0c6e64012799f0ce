// The capture routes: POST /pcap/start, POST /pcap/reload, POST /pcap/stop,
// GET /pcap/status, registered in that order. None of them logs.
#pragma once

#include "capture/manager.h"
#include "http/route.h"

namespace wf::capture {

// `manager` must outlive the router's use of the routes.
void RegisterCaptureRoutes(http::Router& router, Manager& manager);

}  // namespace wf::capture
