/*
 * Finds the uid that owns the other end of a connected socket on Linux. PeerUid picks the path
 * from the family of our own end: Unix sockets ask the kernel directly with SO_PEERCRED, while
 * IPv4 and IPv6 sockets send one sock_diag request over netlink for the socket whose ends mirror
 * ours. LookUpPeer turns the uid into a decimal string with pid 0. Every error text starts with
 * "peer uid:".
 */
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "http/peer_cred.h"

namespace wf::http {
namespace {

// Adds the strerror text of `err`. Callers read errno before `close`, which could overwrite it.
Error Fail(const std::string& what, int err) {
  return Error("peer uid: " + what + ": " + std::strerror(err));
}

Result<uid_t> UnixPeerUid(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return Fail("getsockopt SO_PEERCRED", errno);
  }
  return cred.uid;
}

// Copies a socket address's port and address into a diagnostics socket id.
void FillEnd(const sockaddr_storage& ss, __be16* port, __be32* addr) {
  if (ss.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(ss);
    *port = in.sin_port;
    std::memcpy(addr, &in.sin_addr, sizeof(in.sin_addr));
  } else {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(ss);
    *port = in6.sin6_port;
    std::memcpy(addr, &in6.sin6_addr, sizeof(in6.sin6_addr));
  }
}

// A v4-mapped IPv6 address (peer_cred.h) belongs to an IPv4 client socket:
// look it up as IPv4.
void UnmapV4(sockaddr_storage& ss) {
  if (ss.ss_family != AF_INET6) return;
  const auto& in6 = reinterpret_cast<const sockaddr_in6&>(ss);
  if (!IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) return;
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = in6.sin6_port;
  std::memcpy(&in.sin_addr, in6.sin6_addr.s6_addr + 12, 4);
  // Clears the whole storage so that no IPv6 bytes are left after the shorter sockaddr_in.
  std::memset(&ss, 0, sizeof(ss));
  std::memcpy(&ss, &in, sizeof(in));
}

// The peer's socket is the one whose source is our destination and whose
// destination is our source; an exact lookup (no dump) finds it.
Result<uid_t> TcpPeerUid(int fd) {
  sockaddr_storage local{};
  sockaddr_storage remote{};
  socklen_t llen = sizeof(local);
  socklen_t rlen = sizeof(remote);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &llen) != 0) {
    return Fail("getsockname", errno);
  }
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &rlen) != 0) {
    return Fail("getpeername", errno);
  }
  UnmapV4(local);
  UnmapV4(remote);
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } msg{};
  msg.nlh.nlmsg_len = sizeof(msg);
  msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nlh.nlmsg_flags = NLM_F_REQUEST;
  // The remote end's family, after unmapping, picks which kernel table is searched.
  msg.req.sdiag_family = static_cast<__u8>(remote.ss_family);
  msg.req.sdiag_protocol = IPPROTO_TCP;
  // Matches sockets in every TCP state, so the peer is found whatever state it is in.
  msg.req.idiag_states = ~0u;
  // The ends are swapped: the peer's source is our remote end and its destination is our local
  // end.
  FillEnd(remote, &msg.req.id.idiag_sport, msg.req.id.idiag_src);
  FillEnd(local, &msg.req.id.idiag_dport, msg.req.id.idiag_dst);
  // No cookie is known, so the kernel matches on addresses and ports alone.
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return Fail("sock_diag socket", errno);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl, &msg, sizeof(msg), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) <
      0) {
    int err = errno;
    ::close(nl);
    return Fail("sock_diag send", err);
  }
  alignas(nlmsghdr) char buf[8192];
  ssize_t n;
  do {
    // Retries when a signal interrupts the receive. Any other failure leaves `n` negative and is
    // reported below.
    n = ::recv(nl, buf, sizeof(buf), 0);
  } while (n < 0 && errno == EINTR);
  int err = errno;
  ::close(nl);
  if (n < 0) return Fail("sock_diag receive", err);
  auto* h = reinterpret_cast<nlmsghdr*>(buf);
  // Only the first message in the buffer is checked. An exact request gets a single answer.
  if (!NLMSG_OK(h, static_cast<unsigned>(n))) return Error("peer uid: sock_diag: short answer");
  if (h->nlmsg_type == NLMSG_ERROR) {
    auto* e = static_cast<nlmsgerr*>(NLMSG_DATA(h));
    // ENOENT means no socket has this four-tuple: the peer has closed, or it is not on this
    // machine.
    if (e->error == -ENOENT) return Error("peer uid: sock_diag: no such socket");
    return Fail("sock_diag", -e->error);
  }
  if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return Error("peer uid: sock_diag: unexpected answer");
  }
  // idiag_uid is the uid that owns the peer's socket.
  return static_cast<inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid;
}

Result<uid_t> PeerUid(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    return Fail("getsockname", errno);
  }
  switch (ss.ss_family) {
    case AF_UNIX:
      return UnixPeerUid(fd);
    case AF_INET:
    case AF_INET6:
      return TcpPeerUid(fd);
    default:
      return Error("peer uid: unsupported address family " + std::to_string(ss.ss_family));
  }
}

}  // namespace

Result<PeerOwner> LookUpPeer(uintptr_t socket) {
  Result<uid_t> uid = PeerUid(static_cast<int>(socket));
  if (!uid.ok()) return uid.error();
  // A Linux socket may be shared by several processes, so no pid is given.
  return PeerOwner{std::to_string(*uid), 0};
}

// The effective uid, in the same decimal form as peer uids.
Result<std::string> ProcessUser() { return std::to_string(::geteuid()); }

bool IsSystemUser(std::string_view user) { return user == "0"; }

}  // namespace wf::http
