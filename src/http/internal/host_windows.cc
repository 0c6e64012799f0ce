#include <winsock2.h>
#include <windows.h>

#include <cinttypes>
#include <cstdio>

#include "http/internal/host.h"
#include "http/peer_cred.h"

namespace wf::http::internal {

// Return addresses only: symbol names need dbghelp and the PDB-less mingw
// build has none worth the cost.
std::string StackTrace() {
  void* frames[64];
  USHORT n = ::RtlCaptureStackBackTrace(0, 64, frames, nullptr);
  std::string out;
  char line[32];
  for (USHORT i = 0; i < n; ++i) {
    std::snprintf(line, sizeof line, "  0x%016" PRIxPTR "\n", reinterpret_cast<uintptr_t>(frames[i]));
    out += line;
  }
  return out;
}

void PrepareTcpListener(uintptr_t socket) {
  BOOL on = TRUE;
  ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&on), sizeof on);
}

void PrepareWebSocketTcp(uintptr_t) {}

int64_t SocketOutQueue(uintptr_t) { return -1; }

// A service whose own user cannot be read serves only LocalSystem's callers:
// an empty name matches no caller's SID.
CallerCheck::CallerCheck() {
  Result<std::string> user = ProcessUser();
  if (user.ok()) owner_ = std::move(*user);
}

// Only processes of the service's own user and LocalSystem may call; the
// process is found by the connection's two ends, so a caller that is no
// Windows process (or is gone) is refused too.
std::string CallerCheck::Refusal(uintptr_t socket) const {
#ifdef WF_BENCH_NO_CALLER_CHECK
  // The benchmark build without the check (src/http/CMakeLists.txt).
  return "";
#endif
  Result<PeerOwner> peer = LookUpPeer(socket);
  if (!peer.ok()) return peer.error().text();
  if ((!owner_.empty() && peer->user == owner_) || IsSystemUser(peer->user)) return "";
  return "user " + peer->user + ", process " + std::to_string(peer->pid);
}

}  // namespace wf::http::internal
