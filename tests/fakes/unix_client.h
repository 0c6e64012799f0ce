// A raw client connection over a Unix socket, for tests that send bytes no
// HTTP client would (split, partial, oversized or hostile requests) and look
// at exactly what comes back. Every read waits at most 10 s.
#pragma once

#include <errno.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <string_view>

namespace wf::testing {

class UnixConn {
 public:
  explicit UnixConn(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof(sa.sun_path), "%s", path.c_str());
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  ~UnixConn() { ::close(fd_); }
  UnixConn(const UnixConn&) = delete;
  UnixConn& operator=(const UnixConn&) = delete;

  bool connected() const { return connected_; }

  // False once the server has closed the connection.
  bool Send(std::string_view data) {
    return ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
  }
  // Everything until the server closes (or 10 s pass without a byte).
  std::string ReadAll() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd_, buf, sizeof(buf), 0)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  // One answer on a kept-alive connection: the head and Content-Length bytes.
  std::string ReadAnswer() {
    std::string out;
    char c;
    while (out.find("\r\n\r\n") == std::string::npos && ::recv(fd_, &c, 1, 0) == 1) out += c;
    std::smatch m;
    size_t length = 0;
    if (std::regex_search(out, m, std::regex("Content-Length: (\\d+)"))) length = std::stoul(m[1]);
    while (length > 0 && ::recv(fd_, &c, 1, 0) == 1) {
      out += c;
      --length;
    }
    return out;
  }
  // True when the server closed the connection within 10 s.
  bool ClosedByPeer() {
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd_, buf, sizeof(buf), 0)) > 0) {
    }
    return n == 0 || errno == ECONNRESET;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Sends `request` on a connection of its own and reads until the server
// closes; "connect failed" when nothing accepts at `path`.
inline std::string Exchange(const std::string& path, std::string_view request) {
  UnixConn c(path);
  if (!c.connected()) return "connect failed";
  c.Send(request);
  return c.ReadAll();
}

// A GET of `target` that asks the server to close afterwards.
inline std::string Get(const std::string& path, const std::string& target) {
  return Exchange(path, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
}

}  // namespace wf::testing
