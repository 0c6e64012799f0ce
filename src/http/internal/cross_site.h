// Checks that keep web pages in the user's browser from driving the local API
// (cross-site requests and DNS rebinding). Native clients send none of the
// headers involved and pass.
#pragma once

#include <string>
#include <string_view>

#include "http/route.h"

namespace wf::http::internal {

// True when `origin` is empty (absent) or its host[:port] equals `host`,
// compared without regard to ASCII case.
bool OriginMatchesHost(std::string_view origin, std::string_view host);

// True when `host` (a Host header value) names 127.0.0.1, localhost or [::1],
// in any letter case, optionally with a port.
bool IsLoopbackHost(std::string_view host);

// Why a request is not a valid WebSocket opening handshake, in the texts
// clients know ("websocket: the client is not using the websocket protocol:
// ..."); empty when it is valid.
std::string UpgradeProblem(const Request& req);

// All three rules: loopback Host on the TCP listener, Origin matching Host,
// and Sec-Fetch-Site "same-origin" or "none" when present.
bool CrossSiteAllowed(const Request& req, bool tcp_listener);

}  // namespace wf::http::internal
