#include <winsock2.h>
#include <windows.h>

#include <cinttypes>
#include <cstdio>

#include "http/internal/host.h"
#include "http/internal/owner_lookups.h"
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

namespace {

// Lookups waiting at once, at most: the connection cap, since each belongs
// to an open connection.
constexpr size_t kMaxWaitingLookups = 4096;

// A service whose own user cannot be read serves only LocalSystem's callers:
// an empty name matches no caller's SID.
std::string ServiceUser() {
  Result<std::string> user = ProcessUser();
  return user.ok() ? std::move(*user) : std::string();
}

// Only unrestricted processes of the service's own user and LocalSystem may
// call; the process is found by the connection's two ends, so a caller that
// is no Windows process (or is gone) is refused too.
class WindowsCallerCheck : public CallerCheck {
 public:
  WindowsCallerCheck() : lookups_(NewSystemPeerTable(), ServiceUser(), kMaxWaitingLookups) {}

  std::optional<std::string> Check(uintptr_t socket, Verdict later, uint64_t* ticket) override {
#ifdef WF_BENCH_NO_CALLER_CHECK
    // The benchmark build without the check (src/http/CMakeLists.txt).
    return std::string();
#endif
    Result<ConnectionEnds> ends = ConnectionEndsOf(socket);
    if (!ends.ok()) return ends.error().text();
    Result<uint64_t> queued = lookups_.Submit(std::move(*ends), std::move(later));
    if (!queued.ok()) return queued.error().text();
    *ticket = *queued;
    return std::nullopt;
  }
  void Cancel(uint64_t ticket) override { lookups_.Cancel(ticket); }
  void Stop() override { lookups_.Stop(); }

 private:
  OwnerLookups lookups_;
};

}  // namespace

std::unique_ptr<CallerCheck> NewCallerCheck() { return std::make_unique<WindowsCallerCheck>(); }

}  // namespace wf::http::internal
