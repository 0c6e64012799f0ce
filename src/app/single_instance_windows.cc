#include <winsock2.h>
#include <ws2tcpip.h>

#include "app/server.h"
#include "app/single_instance.h"
#include "http/peer_cred.h"

namespace wf::app {
namespace {

// A socket connected to host:port within `timeout_ms` (non-blocking
// connect, then select on writability), or INVALID_SOCKET when nothing
// accepts.
SOCKET ConnectWithin(const std::string& host, int64_t port, int timeout_ms) {
  SOCKET connected = INVALID_SOCKET;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return INVALID_SOCKET;
  SOCKET s = ::socket(found->ai_family, SOCK_STREAM, IPPROTO_TCP);
  if (s != INVALID_SOCKET) {
    u_long nonblocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonblocking);
    bool accepted = false;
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
    if (accepted) {
      connected = s;
    } else {
      ::closesocket(s);
    }
  }
  ::freeaddrinfo(found);
  return connected;
}

}  // namespace

// Windows listens on TCP only. Whose the listener is that accepted the
// probe is asked while the probe is connected, of the same table the caller
// check reads.
InstanceCheck EnsureSingleInstance(const std::string& addr) {
  std::string host;
  int64_t port = 0;
  if (!IsTcpAddress(addr, &host, &port) || port < 0 || port > 65535) return {};
  WSADATA wsa;
  if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return {};
  InstanceCheck check;
  if (SOCKET s = ConnectWithin(host, port, 500); s != INVALID_SOCKET) {
    Result<http::PeerOwner> owner = http::LookUpListener(static_cast<uintptr_t>(s));
    ::closesocket(s);
    Result<std::string> own = http::ProcessUser();
    check = JudgeTcpListener(addr, owner, own.ok() ? *own : std::string());
  }
  ::WSACleanup();
  return check;
}

}  // namespace wf::app
