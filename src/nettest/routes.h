// The /network routes: POST /network/test runs a connectivity test.
#pragma once

#include "http/route.h"
#include "nettest/tester.h"

namespace wf::nettest {

// Registers POST /network/test. `manager` must outlive the router.
void RegisterNetworkRoutes(http::Router& router, Manager& manager);

// The JSON of a TestResponse: results (error and details left out when
// empty), summary, timestamp.
std::string EncodeTestResponse(const TestResponse& response);

}  // namespace wf::nettest
