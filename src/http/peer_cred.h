// Who is on the other end of a connected local socket.
//
// Unix sockets answer with the kernel's peer credentials (SO_PEERCRED); TCP
// sockets over loopback with the owner of the other end's socket, looked up
// in the kernel's socket diagnostics (netlink sock_diag) by the connection's
// four-tuple. Both only see sockets of this machine.
//
// Thread-safe; each call opens and closes what it needs.
#pragma once

#include <sys/types.h>

#include "core/error.h"

namespace wf::http {

// The uid owning the peer of the connected stream socket `fd` (AF_UNIX,
// AF_INET or AF_INET6). Errors like "peer uid: getsockopt SO_PEERCRED: ..."
// or "peer uid: sock_diag: no such socket" (the peer is gone or not local).
Result<uid_t> PeerUid(int fd);

}  // namespace wf::http
