#include "http/peer_cred.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "fakes/tcp_peers.h"

namespace wf::http {
namespace {

constexpr uid_t kNobody = 65534;

struct Listener {
  int fd = -1;
  sockaddr_storage addr{};
  socklen_t len = 0;
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
};

// A TCP listener on 127.0.0.1 and an ephemeral port.
void ListenTcp(Listener& l) {
  wf::testing::TcpListener tcp("127.0.0.1", 8);
  ASSERT_TRUE(tcp.ok());
  l.len = tcp.address_length();
  std::memcpy(&l.addr, tcp.address(), l.len);
  l.fd = tcp.Release().Release();
}

// A Unix listener in the abstract namespace: reachable for every uid.
void ListenUnix(Listener& l) {
  l.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto& un = reinterpret_cast<sockaddr_un&>(l.addr);
  un.sun_family = AF_UNIX;
  std::string name = "wf-peer-cred-test-" + std::to_string(::getpid());
  std::memcpy(un.sun_path + 1, name.data(), name.size());
  l.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  ASSERT_EQ(::bind(l.fd, reinterpret_cast<sockaddr*>(&l.addr), l.len), 0);
  ASSERT_EQ(::listen(l.fd, 8), 0);
}

void Listen(Listener& l, bool tcp) {
  if (tcp) {
    ListenTcp(l);
  } else {
    ListenUnix(l);
  }
}

// Connects to `l` from a child process running as `uid` (or as ourselves
// when uid is -1); returns the accepted socket and the child's pid. The
// child stays connected until the returned pipe is closed.
struct Caller {
  int accepted = -1;
  int client = -1;  // our end when connecting in-process
  pid_t pid = -1;
  int hold = -1;
  ~Caller() {
    if (accepted >= 0) ::close(accepted);
    if (client >= 0) ::close(client);
    if (hold >= 0) ::close(hold);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
};

void ConnectAs(const Listener& l, uid_t uid, Caller& c) {
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  c.pid = ::fork();
  ASSERT_GE(c.pid, 0);
  if (c.pid == 0) {
    ::close(pipefd[1]);
    if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(2);
    int fd = ::socket(l.addr.ss_family, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&l.addr), l.len) != 0) ::_exit(3);
    char b;
    while (::read(pipefd[0], &b, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(pipefd[0]);
  c.hold = pipefd[1];
  c.accepted = ::accept(l.fd, nullptr, nullptr);
  ASSERT_GE(c.accepted, 0);
}

TEST(PeerOwnerTest, OwnConnectionsOnBothFamilies) {
  for (bool tcp : {true, false}) {
    SCOPED_TRACE(tcp ? "tcp" : "unix");
    Listener l;
    Listen(l, tcp);
    Caller c;
    c.client = ::socket(l.addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(c.client, reinterpret_cast<sockaddr*>(&l.addr), l.len), 0);
    c.accepted = ::accept(l.fd, nullptr, nullptr);
    // Both directions: the server sees the caller, the caller the listener.
    for (int fd : {c.accepted, c.client}) {
      Result<PeerOwner> peer = LookUpPeer(static_cast<uintptr_t>(fd));
      ASSERT_TRUE(peer.ok()) << peer.error().text();
      EXPECT_EQ(peer->user, std::to_string(::geteuid()));
    }
  }
}

TEST(PeerOwnerTest, CallerUnderAnotherUidIsSeenAsSuch) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client under another uid";
  for (bool tcp : {true, false}) {
    SCOPED_TRACE(tcp ? "tcp" : "unix");
    Listener l;
    Listen(l, tcp);
    Caller c;
    ConnectAs(l, kNobody, c);
    Result<PeerOwner> peer = LookUpPeer(static_cast<uintptr_t>(c.accepted));
    ASSERT_TRUE(peer.ok()) << peer.error().text();
    EXPECT_EQ(peer->user, std::to_string(kNobody));
  }
}

TEST(PeerOwnerTest, GonePeerIsAnError) {
  Listener l;
  ListenTcp(l);
  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&l.addr), l.len), 0);
  int accepted = ::accept(l.fd, nullptr, nullptr);
  // An abortive close removes the client's socket at once.
  linger lg{1, 0};
  ::setsockopt(client, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
  ::close(client);
  Result<PeerOwner> peer = LookUpPeer(static_cast<uintptr_t>(accepted));
  EXPECT_FALSE(peer.ok());
  ::close(accepted);
}

}  // namespace
}  // namespace wf::http
