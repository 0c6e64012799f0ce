/*
 * Looks for an existing instance at the listen address on Linux. A TCP host:port or a Unix socket
 * path is connected to within 500 ms, and a connection that is accepted is judged by the peer's
 * uid against this process's effective uid. When nothing answers at a socket path, a leftover file
 * there is removed if this user owns it, and reported as another user's otherwise. A port outside
 * 0 to 65535, or a host that is not a numeric IPv4 or IPv6 address, yields kFree without a probe.
 */
#include "app/single_instance.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/server.h"
#include "http/peer_cred.h"

namespace wf::app {
namespace {

// Non-blocking connect bounded by `timeout_ms`; the connected socket, or -1.
int ConnectWithin(int family, const sockaddr* sa, socklen_t len, int timeout_ms) {
  // Non-blocking, so connect returns at once and poll bounds the wait.
  int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  bool ok = false;
  if (::connect(fd, sa, len) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS || errno == EAGAIN) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, timeout_ms) == 1) {
      int err = 0;
      socklen_t el = sizeof(err);
      // Becoming writable only means the connect finished. SO_ERROR tells success from failure,
      // for example ECONNREFUSED.
      ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) == 0 && err == 0;
    }
  }
  if (ok) return fd;
  ::close(fd);
  return -1;
}

// Something answered at `what` on the connected `fd`: ours or someone else's.
InstanceCheck Answered(int fd, const std::string& what) {
  // The peer is looked up before the close, while the connection is still open.
  Result<http::PeerOwner> peer = http::LookUpPeer(static_cast<uintptr_t>(fd));
  ::close(fd);
  if (!peer.ok()) {
    return {InstanceCheck::kOtherUser, what + " is held by an unknown user: " + peer.error().text()};
  }
  // The uid is compared as decimal text; an euid of 1000 is matched against "1000".
  if (peer->user != std::to_string(::geteuid())) {
    return {InstanceCheck::kOtherUser, what + " is held by uid " + peer->user};
  }
  return AlreadyInUse(what);
}

}  // namespace

InstanceCheck EnsureSingleInstance(const std::string& addr) {
  std::string host;
  int64_t port = 0;
  if (IsTcpAddress(addr, &host, &port)) {
    if (port < 0 || port > 65535) return {};
    sockaddr_in sa4{};
    sockaddr_in6 sa6{};
    int fd = -1;
    // The host must be numeric: IPv4 is tried first, then IPv6. IsTcpAddress already strips
    // brackets, so "[::1]:80" reaches the IPv6 branch.
    if (::inet_pton(AF_INET, host.c_str(), &sa4.sin_addr) == 1) {
      sa4.sin_family = AF_INET;
      sa4.sin_port = htons(static_cast<uint16_t>(port));
      fd = ConnectWithin(AF_INET, reinterpret_cast<sockaddr*>(&sa4), sizeof(sa4), 500);
    } else if (::inet_pton(AF_INET6, host.c_str(), &sa6.sin6_addr) == 1) {
      sa6.sin6_family = AF_INET6;
      sa6.sin6_port = htons(static_cast<uint16_t>(port));
      fd = ConnectWithin(AF_INET6, reinterpret_cast<sockaddr*>(&sa6), sizeof(sa6), 500);
    }
    if (fd >= 0) return Answered(fd, TcpAddressText(addr));
    return {};
  }
  sockaddr_un su{};
  su.sun_family = AF_UNIX;
  // sun_path needs room for the terminating NUL. A longer path skips the connect and goes straight
  // to the file check.
  if (addr.size() < sizeof(su.sun_path)) {
    std::memcpy(su.sun_path, addr.c_str(), addr.size() + 1);
    int fd = ConnectWithin(AF_UNIX, reinterpret_cast<sockaddr*>(&su), sizeof(su), 500);
    if (fd >= 0) return Answered(fd, "unix socket " + addr);
  }
  struct stat st {};
  // lstat examines a symlink itself rather than its target, so the owner compared is the link's
  // own.
  if (::lstat(addr.c_str(), &st) == 0) {
    // A leftover of another user is not ours to delete (a service running as
    // root, or in a folder it owns, could): refused like a live listener of
    // that user.
    if (st.st_uid != ::geteuid()) {
      return {InstanceCheck::kOtherUser,
              "unix socket " + addr + " is held by uid " + std::to_string(st.st_uid)};
    }
    std::error_code ec;
    // A failed removal is ignored; the result is kFree either way.
    std::filesystem::remove(addr, ec);
  }
  return {};
}

}  // namespace wf::app
