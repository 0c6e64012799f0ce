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
#include <optional>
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
  // Windows: the mandatory integrity level of the process's token (its
  // label's last sub-authority: 0x1000 low, 0x2000 medium, 0x3000 high,
  // 0x4000 system). None where the platform has no such levels (Linux).
  std::optional<uint32_t> integrity;
  // Windows: the token is an AppContainer's (a sandbox such as a browser's
  // renderer), which runs as its user but with less than the user's rights.
  bool app_container = false;
};

// The owner of the peer of the connected stream socket `socket` (the native
// handle: a descriptor of AF_UNIX, AF_INET or AF_INET6 on Linux, a TCP
// SOCKET on Windows). Errors like "peer uid: getsockopt SO_PEERCRED: ...",
// "peer uid: sock_diag: no such socket" (the peer is gone or not local),
// "peer user: no process of this machine holds 127.0.0.1:50000" (Windows:
// the other end belongs to no Windows process). Windows looks at the
// connection table up to kOwnerLooks times (http/caller_rule.h), pausing in
// between, so it may block for that long: the server's own check runs on a
// thread of its own (http/internal/owner_lookups.h), not this call.
Result<PeerOwner> LookUpPeer(uintptr_t socket);

// Windows only (the single-instance probe): the owner of the listener that
// `socket`, connected a moment ago, reached: the process whose socket
// listens at its remote address (or at the any-address on that port), as
// found in the connection table, with the same looks and errors as
// LookUpPeer. Wine shows no owner for a listening socket.
Result<PeerOwner> LookUpListener(uintptr_t socket);

// The user this process runs as, in the same terms.
Result<std::string> ProcessUser();

// The system's own all-powerful user, which may always call: root ("0"),
// LocalSystem ("S-1-5-18").
bool IsSystemUser(std::string_view user);

}  // namespace wf::http
