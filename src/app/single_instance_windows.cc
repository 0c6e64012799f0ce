#include <winsock2.h>
#include <ws2tcpip.h>

#include "app/server.h"
#include "app/single_instance.h"

namespace wf::app {
namespace {

// True when something accepts a TCP connection at host:port within
// `timeout_ms` (non-blocking connect, then select on writability).
bool Accepts(const std::string& host, int64_t port, int timeout_ms) {
  WSADATA wsa;
  if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return false;
  bool accepted = false;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) == 0) {
    SOCKET s = ::socket(found->ai_family, SOCK_STREAM, IPPROTO_TCP);
    if (s != INVALID_SOCKET) {
      u_long nonblocking = 1;
      ::ioctlsocket(s, FIONBIO, &nonblocking);
      if (::connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0) {
        accepted = true;
      } else if (::WSAGetLastError() == WSAEWOULDBLOCK) {
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        // A refused connect shows in the exception set, not as writable.
        accepted = ::select(0, nullptr, &writable, &failed, &tv) > 0 && FD_ISSET(s, &writable);
      }
      ::closesocket(s);
    }
    ::freeaddrinfo(found);
  }
  ::WSACleanup();
  return accepted;
}

}  // namespace

// Windows listens on TCP only. Whose process answers is not told apart yet
// (ARCHITECTURE.md, "Windows build"): any listener counts as our instance.
InstanceCheck EnsureSingleInstance(const std::string& addr) {
  std::string host;
  int64_t port = 0;
  if (!IsTcpAddress(addr, &host, &port) || port < 0 || port > 65535) return {};
  if (Accepts(host, port, 500)) return AlreadyInUse(TcpAddressText(addr));
  return {};
}

}  // namespace wf::app
