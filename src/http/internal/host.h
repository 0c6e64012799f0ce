// What the HTTP server asks of the operating system, one implementation per
// platform (host_linux.cc, host_windows.cc).
//
// Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace wf::http::internal {

// The calling thread's stack, one frame per line ("  <frame>\n"); "" where
// the platform gives none.
std::string StackTrace();

// Socket options for the TCP listener, set between open and bind. Linux:
// SO_REUSEADDR, so a restart binds while old connections linger in
// TIME_WAIT. Windows: SO_EXCLUSIVEADDRUSE, so no other process can bind the
// same address and take our connections (SO_REUSEADDR there would let it).
// Best effort.
void PrepareTcpListener(uintptr_t socket);

// Socket options for an upgraded WebSocket connection on TCP, so the
// kernel holds little unsent data in front of a slow reader (instead of a
// send buffer autotuned to megabytes) and the service's own count of what
// a subscriber has not taken stays close to the truth. Linux:
// TCP_NOTSENT_LOWAT. Windows: nothing. Best effort.
void PrepareWebSocketTcp(uintptr_t socket);

// Bytes the socket took and its peer has not yet taken from the kernel
// (Linux: SIOCOUTQ, unsent and unacknowledged on TCP, unread on a Unix
// socket); -1 where the platform does not tell. A value that goes down
// while a write waits for room shows a reader that reads, slowly, in front
// of a full socket buffer.
int64_t SocketOutQueue(uintptr_t socket);

// Decides whether the peer of a freshly accepted local connection may be
// served (its owner runs as the service's user or as the system's own user,
// http/peer_cred.h; on Windows with a token that is not restricted,
// http/caller_rule.h): "" when it may, otherwise who it is for the 403's log
// line ("uid 65534", "user S-1-5-21-0-0-0-1001, process 300") or why it could
// not be told.
//
// Linux decides at once (one kernel query, cheaper than a hand-off).
// Windows hands the lookup to a thread of its own (owner_lookups.h), so no
// I/O thread waits on the connection table, and answers later.
//
// Thread-safe.
class CallerCheck {
 public:
  using Verdict = std::function<void(std::string refusal)>;
  virtual ~CallerCheck() = default;
  // The verdict on the connection on `socket` (the native handle), when it
  // is known now. Otherwise nullopt with `*ticket` set: `later` is then
  // called once, from another thread, unless Cancel(*ticket) or Stop comes
  // first (then it is dropped).
  virtual std::optional<std::string> Check(uintptr_t socket, Verdict later, uint64_t* ticket) = 0;
  // The connection closed: its lookup is not needed any more.
  virtual void Cancel(uint64_t ticket) = 0;
  // Drops the lookups not done yet; called before the I/O threads go.
  virtual void Stop() = 0;
};

// The platform's check; takes the service's own identity.
std::unique_ptr<CallerCheck> NewCallerCheck();

}  // namespace wf::http::internal
