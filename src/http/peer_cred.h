// Who is on the other end of a connected local socket.
//
// Linux: Unix sockets answer with the kernel's peer credentials
// (SO_PEERCRED); TCP sockets over loopback with the owner of the other end's
// socket, looked up in the kernel's socket diagnostics (netlink sock_diag) by
// the connection's four-tuple. Windows (TCP only): the process owning the
// other end, found in the system's TCP connection table by both endpoints,
// and the user of that process's access token. Both only see sockets of this
// machine. A v4-mapped IPv6 end ("::ffff:127.0.0.1", the IPv4 client of a
// dual-stack listener) is looked up as the IPv4 end it is.
//
// Thread-safe; each call opens and closes what it needs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace wf::http {

// The owner of the other end of a connection. `user` is a user as the
// platform names it: Linux the uid in decimal ("1000"), Windows the user's
// SID ("S-1-5-21-0-0-0-1000").
struct PeerOwner {
  std::string user;
  // The process holding the other end (Windows); 0 on Linux, where a socket
  // may be shared by several processes and only its owner uid is kept.
  uint32_t pid = 0;
};

// The owner of the peer of the connected stream socket `socket` (the native
// handle: a descriptor of AF_UNIX, AF_INET or AF_INET6 on Linux, a TCP
// SOCKET on Windows). Errors like "peer uid: getsockopt SO_PEERCRED: ...",
// "peer uid: sock_diag: no such socket" (the peer is gone or not local),
// "peer user: no process of this machine holds 127.0.0.1:50000" (Windows:
// the other end belongs to no Windows process).
Result<PeerOwner> LookUpPeer(uintptr_t socket);

// The user this process runs as, in the same terms.
Result<std::string> ProcessUser();

// The system's own all-powerful user, which may always call: root ("0"),
// LocalSystem ("S-1-5-18").
bool IsSystemUser(std::string_view user);

}  // namespace wf::http
