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

#include "http/internal/host.h"
#include "http/internal/server_state.h"
#include "http/internal/session_registry.h"

namespace wf::http::internal {

// `sessions` is the registry of the socket's I/O thread. `callers` decides
// whether the caller is served, on the socket's own thread as the session
// starts; a verdict that comes later does not hold up reading: the first
// request waits for it once read (outside any read deadline, which is not
// the client's delay), and a connection that closes first cancels its
// lookup. A refusal is who the caller is ("uid 65534"): every request is
// then answered 403 with that in its log line. `callers` outlives the
// session's I/O thread. `remote` is the client's address for the access log.
void ServeConnection(TcpSocket socket, std::shared_ptr<ServerState> state,
                     SessionRegistry& sessions, std::string remote, CallerCheck& callers);
void ServeConnection(UnixSocket socket, std::shared_ptr<ServerState> state,
                     SessionRegistry& sessions, CallerCheck& callers);

}  // namespace wf::http::internal
