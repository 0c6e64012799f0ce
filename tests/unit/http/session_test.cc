// One HTTP session against its I/O thread's bookkeeping, driven step by
// step: the thread is started only when the test has put the deadline sweep
// where it wants it.
#include "http/internal/session.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "http/internal/io_thread.h"

namespace wf::http::internal {
namespace {

using namespace std::chrono_literals;

// A connected Unix socket pair: the server end served by a session, the
// client end a plain descriptor with a receive timeout.
class Connection {
 public:
  explicit Connection(IoThread& io) : server_(io.context()) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    client_ = fds[0];
    timeval tv{10, 0};
    ::setsockopt(client_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    boost::system::error_code ec;
    server_.assign(boost::asio::local::stream_protocol(), fds[1], ec);
    EXPECT_FALSE(ec) << ec.message();
  }
  ~Connection() { ::close(client_); }

  UnixSocket TakeServerEnd() { return std::move(server_); }

  // Sends `request` and reads until the server closes (or 10 s pass).
  std::string Exchange(const std::string& request) {
    if (::send(client_, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      return "(send failed)";
    }
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(client_, buf, sizeof(buf), 0)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  UnixSocket server_;
  int client_ = -1;
};

std::shared_ptr<ServerState> StateWithOkRoute() {
  auto state = std::make_shared<ServerState>(HttpServer::Options{});
  state->routes.Add(
      "GET", "/ok",
      HttpRoute{[](const Request&, Response& res) { res.Envelope(200, "ok"); }, Exec::kInline});
  return state;
}

// A connection is accepted on the listener's thread and served on its own;
// the sweep of its own thread may run before the session's first step there.
// It must not take the fresh connection for one whose deadline has passed.
TEST(SessionTest, ASweepBeforeTheFirstReadLeavesAFreshConnectionAlone) {
  auto state = StateWithOkRoute();
  IoThread io(1s);
  Connection conn(io);
  ServeConnection(conn.TakeServerEnd(), state, io.sessions(), "");
  io.Sweep(Clock::now());
  io.Start();
  const std::string answer =
      conn.Exchange("GET /ok HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK") << answer;
  io.Stop();
  io.Join();
}

}  // namespace
}  // namespace wf::http::internal
