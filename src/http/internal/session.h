// Serving one accepted HTTP connection.
//
// The connection is read and answered on its socket's io_context: requests
// one after another (keep-alive, pipelining), blocking handlers on the
// worker pool, WebSocket upgrades handed to a WsSession. It ends when the
// client leaves, a deadline passes (the sweep of its I/O thread), it is
// evicted past the connection cap, or the server shuts down.
//
// May be called from any thread.
#pragma once

#include <memory>
#include <string>

#include "http/internal/server_state.h"
#include "http/internal/session_registry.h"

namespace wf::http::internal {

// `sessions` is the registry of the socket's I/O thread. `refusal` is empty
// for a caller we serve; otherwise who the caller is ("uid 65534"), and
// every request is answered 403 with that in its log line. `remote` is the
// client's address for the access log.
void ServeConnection(TcpSocket socket, std::shared_ptr<ServerState> state,
                     SessionRegistry& sessions, std::string remote, std::string refusal);
void ServeConnection(UnixSocket socket, std::shared_ptr<ServerState> state,
                     SessionRegistry& sessions, std::string refusal);

}  // namespace wf::http::internal
