#include <execinfo.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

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

// A service pinned to one core runs one I/O thread: more would only take
// turns on that core, each turn a context switch.
int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) {
    return CPU_COUNT(&set);
  }
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Half the open-file limit (raised to the hard limit at start-up), so
// clients cannot take every descriptor.
size_t DefaultMaxConnections() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 4096;
  return std::clamp<size_t>(limit.rlim_cur / 2, 64, 4096);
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
