// Checks of a forwarder's target made before anything starts: a target that
// can never be dialled is refused up front instead of failing every client
// connection later.
//
// Thread-safe: a pure function.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"

namespace wf::forward {

// Fails for a remote port outside 1..65535 or a NUL inside the remote host
// (the resolver would cut the name there and dial the rest). The error text
// has one line per failing field, in the request-validation form, joined by
// "\n", e.g.
// "Key: 'StartForwardRequest.RemotePort' Error:Field validation for
// 'RemotePort' failed on the 'max' tag". `record` names the request record.
[[nodiscard]] Status CheckTarget(std::string_view record, std::string_view remote_host,
                                 int64_t remote_port);

}  // namespace wf::forward
