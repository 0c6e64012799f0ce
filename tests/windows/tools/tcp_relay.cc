// A TCP relay for the Wine tests: a Windows process in the service's prefix
// through which the Linux test clients reach the service, since the service
// serves only callers that are Windows processes of its own user.
//
//   tcp_relay.exe LISTEN_PORT TARGET_PORT
//
// Listens on 127.0.0.1:LISTEN_PORT (0: any free port), prints
// "listening on PORT" on standard output once it accepts, and relays each
// connection to 127.0.0.1:TARGET_PORT byte for byte, both directions, the end
// of one direction passed on with shutdown(SD_SEND). Runs until it is killed.
// Two threads per connection: it carries a handful of test connections, and
// blocking sockets keep it obviously correct.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

struct Pair {
  SOCKET client;
  SOCKET target;
  ~Pair() {
    ::closesocket(client);
    ::closesocket(target);
  }
};

// Copies until `from` ends or fails, then ends the sending direction of `to`
// (a failure resets both sockets, so the other direction ends too).
void Copy(std::shared_ptr<Pair> pair, SOCKET from, SOCKET to) {
  static thread_local char buffer[64 * 1024];
  for (;;) {
    int n = ::recv(from, buffer, sizeof buffer, 0);
    if (n == 0) break;
    if (n < 0) {
      ::shutdown(to, SD_BOTH);
      ::shutdown(from, SD_BOTH);
      return;
    }
    for (int sent = 0; sent < n;) {
      int m = ::send(to, buffer + sent, n - sent, 0);
      if (m <= 0) {
        ::shutdown(from, SD_BOTH);
        return;
      }
      sent += m;
    }
  }
  ::shutdown(to, SD_SEND);
}

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tcp_relay LISTEN_PORT TARGET_PORT\n");
    return 2;
  }
  WSADATA wsa;
  if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
  const int target_port = std::atoi(argv[2]);
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in at = Loopback(std::atoi(argv[1]));
  if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(listener, SOMAXCONN) != 0) {
    std::fprintf(stderr, "listen: error %d\n", ::WSAGetLastError());
    return 1;
  }
  int len = sizeof at;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len);
  std::printf("listening on %d\n", ntohs(at.sin_port));
  std::fflush(stdout);
  for (;;) {
    SOCKET client = ::accept(listener, nullptr, nullptr);
    if (client == INVALID_SOCKET) continue;
    SOCKET target = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in to = Loopback(target_port);
    if (::connect(target, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::closesocket(target);
      ::closesocket(client);
      continue;
    }
    BOOL on = TRUE;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    ::setsockopt(target, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    std::shared_ptr<Pair> pair(new Pair{client, target});
    std::thread(Copy, pair, client, target).detach();
    std::thread(Copy, pair, target, client).detach();
  }
}
