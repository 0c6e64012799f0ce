/*
 * Gives the forwarder tests loopback sockets, blocking client I/O with bounded waits, a chainable
 * FNV-1a hash, seeded random payloads and three kinds of peer. Every listener comes from Listen,
 * which takes numeric addresses only and lets the kernel pick the port. EchoServer serves all its
 * connections from one poll loop that a pipe byte ends. HashThenAnswerServer handles a single
 * connection on its own thread. StalledListener holds a backlog-0 listener full through
 * FillAcceptQueue, so new dials to it hang.
 */
#include "test_peers.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace wf::forward::testing {
namespace {

// Parses a numeric IPv4 address first and IPv6 second. A host name such as "localhost" returns
// false because no name lookup is done. The storage is zeroed first so fields not set here are
// zero, and len matches the family chosen.
bool MakeAddress(const std::string& host, uint16_t port, sockaddr_storage* addr, socklen_t* len) {
  std::memset(addr, 0, sizeof(*addr));
  auto* v4 = reinterpret_cast<sockaddr_in*>(addr);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(addr);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    *len = sizeof(sockaddr_in);
    return true;
  }
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    *len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

// Ten seconds in each direction makes a stuck recv or send return an error instead of hanging the
// test.
void SetTimeouts(int fd) {
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

}  // namespace

// The listener is closed again when the returned Fd goes out of scope, so only the bind is tested.
bool HaveIpv6Loopback() {
  uint16_t port = 0;
  return Listen("::1", 1, &port).valid();
}

// Returns the first IPv4 interface that is up and not loopback. It returns empty when there is
// none or when getifaddrs fails.
std::string NonLoopbackAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string found;
  for (ifaddrs* a = list; a != nullptr && found.empty(); a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    if ((a->ifa_flags & IFF_LOOPBACK) != 0 || (a->ifa_flags & IFF_UP) == 0) continue;
    char text[INET_ADDRSTRLEN];
    auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) != nullptr) found = text;
  }
  freeifaddrs(list);
  return found;
}

// Binds port 0 so the kernel chooses, then reads the chosen port back with getsockname. Any
// failing step returns an invalid Fd and leaves *port unchanged.
Fd Listen(const std::string& host, int backlog, uint16_t* port) {
  sockaddr_storage addr;
  socklen_t len;
  if (!MakeAddress(host, 0, &addr, &len)) return Fd();
  Fd fd(::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Fd();
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) return Fd();
  if (::listen(fd.get(), backlog) != 0) return Fd();
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return Fd();
  *port = ntohs(addr.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&addr)->sin_port
                                          : reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return fd;
}

// If Listen fails, port stays 0.
uint16_t ClosedPort() {
  uint16_t port = 0;
  Listen("127.0.0.1", 1, &port);  // closed again at once
  return port;
}

Fd Connect(const std::string& host, uint16_t port) {
  sockaddr_storage addr;
  socklen_t len;
  if (!MakeAddress(host, port, &addr, &len)) return Fd();
  Fd fd(::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  SetTimeouts(fd.get());
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) return Fd();
  return fd;
}

// Loops over partial sends and retries after EINTR. MSG_NOSIGNAL turns a closed peer into a false
// return instead of SIGPIPE. A send of 0 bytes also counts as failure.
bool SendAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Appends to out. A recv of 0 is the peer's end of stream; a time-out surfaces as a negative recv
// and gives false.
bool ReadToEnd(int fd, std::string* out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
  }
}

// out is resized to size up front, so after a false return it has the full length but is only
// partly filled. An early end of stream returns false.
bool ReadExactly(int fd, size_t size, std::string* out) {
  out->resize(size);
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::recv(fd, out->data() + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// Each byte is XORed in and then multiplied by the 64-bit FNV prime. Passing a previous result as
// hash continues over the concatenated input, which lets a reader hash chunk by chunk.
uint64_t Fnv1a(const void* data, size_t size, uint64_t hash) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
  return hash;
}

// The same seed always gives the same bytes. Full 8-byte words take one draw each, and each
// leftover byte takes one more draw, keeping its low byte. For size 10, one draw fills bytes 0 to
// 7 and two further draws fill bytes 8 and 9.
std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::string out(size, '\0');
  for (size_t i = 0; i + 8 <= size; i += 8) {
    uint64_t v = rng();
    std::memcpy(out.data() + i, &v, 8);
  }
  for (size_t i = size - size % 8; i < size; ++i) out[i] = static_cast<char>(rng());
  return out;
}

// ---------------------------------------------------------------------------

EchoServer::EchoServer(const std::string& host) {
  // The large backlog lets many clients connect at once. The thread is started last, so the
  // listener, port and pipe are all set before Loop reads them.
  listener_ = Listen(host, 4096, &port_);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) == 0) {
    wake_[0] = Fd(fds[0]);
    wake_[1] = Fd(fds[1]);
  }
  thread_ = std::thread([this] { Loop(); });
}

// One byte makes the pipe's read end ready, so Loop returns on its next poll and join can finish.
EchoServer::~EchoServer() {
  char c = 0;
  (void)::write(wake_[1].get(), &c, 1);
  thread_.join();
}

// out holds bytes read but not yet echoed, and eof marks the client's end of stream. Index 0 of
// the poll set is the pipe, index 1 is the listener, and connection i sits at index i + 2.
void EchoServer::Loop() {
  struct Conn {
    Fd fd;
    std::string out;
    bool eof = false;
  };
  std::vector<Conn> conns;
  std::vector<pollfd> fds;
  char buf[65536];
  for (;;) {
    fds.clear();
    fds.push_back({wake_[0].get(), POLLIN, 0});
    fds.push_back({listener_.get(), POLLIN, 0});
    for (Conn& c : conns) {
      short events = 0;
      // Reading stops once 1 MiB waits to be echoed, so a client that never reads cannot grow the
      // buffer without bound.
      if (!c.eof && c.out.size() < (1u << 20)) events |= POLLIN;
      if (!c.out.empty()) events |= POLLOUT;
      fds.push_back({c.fd.get(), events, 0});
    }
    // A 1000 ms time-out just starts another round; only a poll error other than EINTR ends the
    // loop.
    if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
    for (size_t i = 0; i < conns.size(); ++i) {
      Conn& c = conns[i];
      // This pairing holds because conns is only erased from and appended to after this loop.
      short ev = fds[i + 2].revents;
      // A hang-up or error also triggers a recv, so the end of stream or the failure is seen even
      // without POLLIN.
      if ((ev & (POLLIN | POLLHUP | POLLERR)) && !c.eof) {
        ssize_t n = ::recv(c.fd.get(), buf, sizeof(buf), MSG_DONTWAIT);
        if (n > 0) c.out.append(buf, static_cast<size_t>(n));
        if (n == 0) c.eof = true;
        if (n < 0 && errno != EAGAIN) c.fd = Fd();
      }
      if (c.fd.valid() && !c.out.empty() && (ev & POLLOUT)) {
        ssize_t n = ::send(c.fd.get(), c.out.data(), c.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) c.out.erase(0, static_cast<size_t>(n));
        if (n < 0 && errno != EAGAIN) c.fd = Fd();
      }
      // This passes the half-close on: the write side is ended only after the client's end of
      // stream and once every byte has been echoed.
      if (c.fd.valid() && c.eof && c.out.empty()) {
        ::shutdown(c.fd.get(), SHUT_WR);
        c.fd = Fd();
      }
    }
    // Connections marked invalid above are removed only now, which keeps the indices aligned
    // during the loop.
    std::erase_if(conns, [](const Conn& c) { return !c.fd.valid(); });
    if (fds[1].revents & POLLIN) {
      // A connection accepted here joins the poll set at the start of the next round.
      int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        accepted_.fetch_add(1);
        conns.push_back(Conn{Fd(fd)});
      }
    }
  }
}

HashThenAnswerServer::HashThenAnswerServer(std::string answer) : answer_(std::move(answer)) {
  listener_ = Listen("127.0.0.1", 16, &port_);
  // Accepts exactly one connection. A recv error ends the thread without answering, and the answer
  // is sent only if the 8-byte digest went out in full.
  thread_ = std::thread([this] {
    Fd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn.valid()) return;
    SetTimeouts(conn.get());
    uint64_t hash = Fnv1a(nullptr, 0);
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(conn.get(), buf, sizeof(buf), 0);
      if (n <= 0) {
        if (n < 0) return;
        break;
      }
      hash = Fnv1a(buf, static_cast<size_t>(n), hash);
    }
    char digest[8];
    // The digest is copied in the host's byte order.
    std::memcpy(digest, &hash, 8);
    if (SendAll(conn.get(), digest, 8)) SendAll(conn.get(), answer_.data(), answer_.size());
  });
}

HashThenAnswerServer::~HashThenAnswerServer() {
  // Unblocks an accept that never got its client.
  ::shutdown(listener_.get(), SHUT_RDWR);
  // The join can still wait for a connected client's recv, which the 10-second time-out bounds.
  thread_.join();
}

std::vector<Fd> FillAcceptQueue(const std::string& host, uint16_t port) {
  sockaddr_storage addr;
  socklen_t len;
  MakeAddress(host, port, &addr, &len);
  // With a backlog of 0 one or two queued connections fill the accept queue;
  // after that the kernel drops new SYNs.
  std::vector<Fd> fillers;
  for (int i = 0; i < 3; ++i) {
    // A non-blocking socket makes connect return at once, so a dropped SYN does not block here.
    // The results of connect and MakeAddress are ignored.
    Fd fd(::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), len);
    fillers.push_back(std::move(fd));
  }
  return fillers;
}

// Counts the entries of /proc/self/fd. It returns 0 when that directory cannot be opened.
int OpenDescriptors() {
  int n = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++n;
    ::closedir(dir);
    n -= 3;  // ".", ".." and the directory's own descriptor
  }
  return n;
}

StalledListener::StalledListener() {
  // Backlog 0 with no accept call. The fillers are kept as a member so the queue stays full for
  // the object's lifetime.
  listener_ = Listen("127.0.0.1", 0, &port_);
  fillers_ = FillAcceptQueue("127.0.0.1", port_);
}

}  // namespace wf::forward::testing
