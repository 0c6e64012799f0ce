#include <execinfo.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "http/internal/host.h"
#include "http/peer_cred.h"

namespace wf::http::internal {
namespace {

// Unsent bytes the kernel may hold for a WebSocket subscriber on TCP before
// it stops taking more (it wakes the writer again below half of it).
constexpr int kWebSocketUnsentLimit = 128 << 10;

}  // namespace

std::string StackTrace() {
  void* frames[64];
  int n = backtrace(frames, 64);
  char** symbols = backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n && symbols != nullptr; ++i) out += std::string("  ") + symbols[i] + "\n";
  free(symbols);
  return out;
}

void PrepareTcpListener(uintptr_t socket) {
  int on = 1;
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

void PrepareWebSocketTcp(uintptr_t socket) {
  int lowat = kWebSocketUnsentLimit;
  ::setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowat, sizeof lowat);
}

int64_t SocketOutQueue(uintptr_t socket) {
  int n = 0;
  if (::ioctl(static_cast<int>(socket), SIOCOUTQ, &n) != 0) return -1;
  return n;
}

namespace {

class LinuxCallerCheck : public CallerCheck {
 public:
  // Only the service's own user and root may call.
  std::optional<std::string> Check(uintptr_t socket, Verdict, uint64_t*) override {
    Result<PeerOwner> peer = LookUpPeer(socket);
    if (!peer.ok()) return peer.error().text();
    if (peer->user == owner_ || IsSystemUser(peer->user)) return "";
    return "uid " + peer->user;
  }
  void Cancel(uint64_t) override {}
  void Stop() override {}

 private:
  const std::string owner_ = std::to_string(::geteuid());
};

}  // namespace

std::unique_ptr<CallerCheck> NewCallerCheck() { return std::make_unique<LinuxCallerCheck>(); }

}  // namespace wf::http::internal
