// One HTTP session against its I/O thread's bookkeeping, driven step by
// step: the thread is started only when the test has put the deadline sweep
// where it wants it.
#include "http/internal/session.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "fakes/fake_http_caller_check.h"
#include "fakes/log_capture.h"
#include "http/internal/io_thread.h"

namespace wf::http::internal {
namespace {

using namespace std::chrono_literals;
using wf::testing::FakeCallerCheck;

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
    if (!Send(request)) return "(send failed)";
    return ReadToEnd();
  }
  bool Send(const std::string& request) {
    return ::send(client_, request.data(), request.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(request.size());
  }
  std::string ReadToEnd() {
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
  FakeCallerCheck serve_all("");
  ServeConnection(conn.TakeServerEnd(), state, io.sessions(), serve_all);
  io.Sweep(Clock::now());
  io.Start();
  const std::string answer =
      conn.Exchange("GET /ok HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK") << answer;
  io.Stop();
  io.Join();
}

// A caller's verdict that comes after its request was read: the request
// waits for it, past its read deadline (the lookup is not the client's
// delay), and is then answered as the verdict says; meanwhile the thread
// serves others.
TEST(SessionTest, ARequestReadBeforeItsVerdictWaitsForIt) {
  struct Case {
    std::string refusal;
    std::string status_line;
  } cases[] = {
      {"", "HTTP/1.1 200 OK"},
      {"user S-1-5-21-1-2-3-1000, process 300, in an AppContainer", "HTTP/1.1 403 Forbidden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status_line);
    wf::testing::LogCapture log;
    HttpServer::Options options;
    options.read_timeout = 50ms;
    auto state = std::make_shared<ServerState>(options);
    state->routes.Add(
        "GET", "/ok",
        HttpRoute{[](const Request&, Response& res) { res.Envelope(200, "ok"); }, Exec::kInline});
    IoThread io(1s);
    FakeCallerCheck pending;
    FakeCallerCheck serve_all("");
    Connection waiting(io);
    Connection other(io);
    ServeConnection(waiting.TakeServerEnd(), state, io.sessions(), pending);
    io.Start();
    ASSERT_TRUE(waiting.Send("GET /ok HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
    for (int i = 0; i < 1000 && pending.waiting() == 0; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(pending.waiting(), 1u);
    // Served while the first waits; then its read deadline passes.
    ServeConnection(other.TakeServerEnd(), state, io.sessions(), serve_all);
    const std::string answer =
        other.Exchange("GET /ok HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK") << answer;
    std::this_thread::sleep_for(100ms);
    boost::asio::post(io.context(), [&io] { io.Sweep(Clock::now() + 1h); });
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(pending.Settle(c.refusal), 1u);
    const std::string waited = waiting.ReadToEnd();
    EXPECT_EQ(waited.substr(0, waited.find("\r\n")), c.status_line) << waited;
    if (!c.refusal.empty()) {
      EXPECT_NE(waited.find(R"({"code":403,"data":null,"message":"Forbidden: caller is not the service's user"})"),
                std::string::npos)
          << waited;
      EXPECT_NE(log.Text().find("Refused request from " + c.refusal +
                                ": GET /ok: caller is not the service's user"),
                std::string::npos)
          << log.Text();
    }
    io.Stop();
    io.Join();
  }
}

// A connection that closes before its verdict (a flood of connect-and-close)
// cancels its lookup, which then costs nothing more.
TEST(SessionTest, AConnectionThatClosesBeforeItsVerdictCancelsTheLookup) {
  auto state = StateWithOkRoute();
  IoThread io(1s);
  FakeCallerCheck pending;
  auto conn = std::make_unique<Connection>(io);
  ServeConnection(conn->TakeServerEnd(), state, io.sessions(), pending);
  io.Start();
  for (int i = 0; i < 1000 && pending.waiting() == 0; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(pending.waiting(), 1u);
  conn.reset();
  for (int i = 0; i < 1000 && pending.waiting() != 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(pending.waiting(), 0u);
  EXPECT_EQ(pending.cancelled().size(), 1u);
  io.Stop();
  io.Join();
}

}  // namespace
}  // namespace wf::http::internal
