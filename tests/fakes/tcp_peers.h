// Loopback network peers for tests: listeners, blocking clients with
// bounded waits, servers to relay to, and datagrams. Everything binds to
// loopback (127.0.0.1 or ::1). Header-only; Linux (the tests' platform).
//
//   wf::testing::TcpListener listener;           // 127.0.0.1, kernel's port
//   wf::testing::Fd client = wf::testing::Connect("127.0.0.1", listener.port());
//   wf::testing::Fd server = listener.Accept();
//
// Thread-safe where a test needs it: each object belongs to its test; the
// servers run one thread each, joined by their destructors.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace wf::testing {

// An owned descriptor, closed on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.Release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The socket address of a textual IPv4 or IPv6 address and a port; false
// when `host` is neither.
inline bool MakeAddress(const std::string& host, uint16_t port, sockaddr_storage* addr,
                        socklen_t* len) {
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

// 10-second send and receive time-outs, so a blocking call never hangs a test.
inline void SetTimeouts(int fd) {
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

// A listening socket on `host` ("127.0.0.1", "::1") and `port` (0: the
// kernel picks); *port gets the port bound. Invalid on failure.
inline Fd Listen(const std::string& host, int backlog, uint16_t* port, uint16_t wanted = 0) {
  sockaddr_storage addr;
  socklen_t len = 0;
  if (!MakeAddress(host, wanted, &addr, &len)) return Fd();
  Fd fd(::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Fd();
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) return Fd();
  if (::listen(fd.get(), backlog) != 0) return Fd();
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return Fd();
  *port = ntohs(addr.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&addr)->sin_port
                                          : reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return fd;
}

// A TCP listener that accepts only when asked (Accept), so connections wait
// in its queue: by default on 127.0.0.1 and a port the kernel picks.
class TcpListener {
 public:
  explicit TcpListener(const std::string& host = "127.0.0.1", int backlog = 4096,
                       uint16_t port = 0)
      : port_(0), fd_(Listen(host, backlog, &port_, port)) {
    socklen_t len = 0;
    if (fd_.valid()) MakeAddress(host, port_, &addr_, &len);
    len_ = len;
  }
  bool ok() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  uint16_t port() const { return port_; }
  // Where it listens, for a connect(2) of the test's own.
  const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&addr_); }
  socklen_t address_length() const { return len_; }
  // The next connection from the queue (blocking); invalid on failure.
  Fd Accept() { return Fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC)); }
  // Hands the listening socket over.
  Fd Release() { return std::move(fd_); }

 private:
  uint16_t port_;  // before fd_: Listen sets it
  Fd fd_;
  sockaddr_storage addr_{};
  socklen_t len_ = 0;
};

// True when the host has the IPv6 loopback address.
inline bool HaveIpv6Loopback() { return TcpListener("::1", 1).ok(); }

// A non-loopback IPv4 address of this host ("192.0.2.2"), or empty when it
// has none.
inline std::string NonLoopbackAddress() {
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

// A port on 127.0.0.1 where nothing listens (bound once, then closed).
inline uint16_t ClosedPort() { return TcpListener("127.0.0.1", 1).port(); }

// A blocking client socket with 10-second send and receive time-outs;
// invalid (and errno set) when the connection fails.
inline Fd Connect(const std::string& host, uint16_t port) {
  sockaddr_storage addr;
  socklen_t len = 0;
  if (!MakeAddress(host, port, &addr, &len)) return Fd();
  Fd fd(::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  SetTimeouts(fd.get());
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) return Fd();
  return fd;
}

inline bool SendAll(int fd, const void* data, size_t size) {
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

// Reads until end of stream; false on an error or time-out.
inline bool ReadToEnd(int fd, std::string* out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
  }
}

inline bool ReadExactly(int fd, size_t size, std::string* out) {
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

// Sends one UDP datagram to `host`:`port`; false when it could not be sent.
inline bool SendDatagram(const std::string& host, uint16_t port, std::string_view payload) {
  sockaddr_storage addr;
  socklen_t len = 0;
  if (!MakeAddress(host, port, &addr, &len)) return false;
  Fd fd(::socket(addr.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  return ::sendto(fd.get(), payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&addr),
                  len) == static_cast<ssize_t>(payload.size());
}

inline uint64_t Fnv1a(const void* data, size_t size, uint64_t hash = 1469598103934665603ull) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
  return hash;
}

inline std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::string out(size, '\0');
  for (size_t i = 0; i + 8 <= size; i += 8) {
    uint64_t v = rng();
    std::memcpy(out.data() + i, &v, 8);
  }
  for (size_t i = size - size % 8; i < size; ++i) out[i] = static_cast<char>(rng());
  return out;
}

// Connects to a listener of backlog 0 until its accept queue is full; the
// kernel then drops further SYNs to it. The returned sockets hold the queue.
inline std::vector<Fd> FillAcceptQueue(const std::string& host, uint16_t port) {
  sockaddr_storage addr;
  socklen_t len = 0;
  MakeAddress(host, port, &addr, &len);
  // With a backlog of 0 one or two queued connections fill the accept queue;
  // after that the kernel drops new SYNs.
  std::vector<Fd> fillers;
  for (int i = 0; i < 3; ++i) {
    Fd fd(::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), len);
    fillers.push_back(std::move(fd));
  }
  // The handshakes complete in the kernel; give them a moment to fill it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return fillers;
}

// The number of descriptors this process has open.
inline int OpenDescriptors() {
  int n = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++n;
    ::closedir(dir);
    n -= 3;  // ".", ".." and the directory's own descriptor
  }
  return n;
}

// A listener on 127.0.0.1 whose accept queue is full and which never
// accepts: a new connection to it stays in its dial (the SYN is dropped and
// retried) until the caller gives up or the system's connect time-out,
// minutes away, without a packet leaving the machine.
class StalledListener {
 public:
  explicit StalledListener(uint16_t port = 0) : listener_("127.0.0.1", 0, port) {
    fillers_ = FillAcceptQueue("127.0.0.1", listener_.port());
  }
  bool ok() const { return listener_.ok(); }
  uint16_t port() const { return listener_.port(); }

 private:
  TcpListener listener_;
  std::vector<Fd> fillers_;
};

// Echoes every connection (many at once, on one thread) and passes a
// half-close on: after the client's end of stream it ends its own sending
// side once everything read was written back.
class EchoServer {
 public:
  explicit EchoServer(const std::string& host = "127.0.0.1");
  ~EchoServer();
  uint16_t port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  void Loop();
  Fd listener_;
  Fd wake_[2];  // pipe that ends Loop
  uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// One connection at a time: reads until the client ends its sending side,
// then answers the FNV-1a hash of what it read (8 bytes, little endian)
// followed by `answer`, and closes.
class HashThenAnswerServer {
 public:
  explicit HashThenAnswerServer(std::string answer);
  ~HashThenAnswerServer();
  uint16_t port() const { return port_; }

 private:
  Fd listener_;
  uint16_t port_ = 0;
  std::string answer_;
  std::thread thread_;
};

inline EchoServer::EchoServer(const std::string& host) {
  listener_ = Listen(host, 4096, &port_);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) == 0) {
    wake_[0] = Fd(fds[0]);
    wake_[1] = Fd(fds[1]);
  }
  thread_ = std::thread([this] { Loop(); });
}

inline EchoServer::~EchoServer() {
  char c = 0;
  (void)::write(wake_[1].get(), &c, 1);
  thread_.join();
}

inline void EchoServer::Loop() {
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
      if (!c.eof && c.out.size() < (1u << 20)) events |= POLLIN;
      if (!c.out.empty()) events |= POLLOUT;
      fds.push_back({c.fd.get(), events, 0});
    }
    if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
    for (size_t i = 0; i < conns.size(); ++i) {
      Conn& c = conns[i];
      short ev = fds[i + 2].revents;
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
      if (c.fd.valid() && c.eof && c.out.empty()) {
        ::shutdown(c.fd.get(), SHUT_WR);
        c.fd = Fd();
      }
    }
    std::erase_if(conns, [](const Conn& c) { return !c.fd.valid(); });
    if (fds[1].revents & POLLIN) {
      int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        accepted_.fetch_add(1);
        conns.push_back(Conn{Fd(fd)});
      }
    }
  }
}

inline HashThenAnswerServer::HashThenAnswerServer(std::string answer) : answer_(std::move(answer)) {
  listener_ = Listen("127.0.0.1", 16, &port_);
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
    std::memcpy(digest, &hash, 8);
    if (SendAll(conn.get(), digest, 8)) SendAll(conn.get(), answer_.data(), answer_.size());
  });
}

inline HashThenAnswerServer::~HashThenAnswerServer() {
  // Unblocks an accept that never got its client.
  ::shutdown(listener_.get(), SHUT_RDWR);
  thread_.join();
}

}  // namespace wf::testing
