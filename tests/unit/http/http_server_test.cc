/*
 * Tests HttpServer end to end over a Unix socket in a fresh temporary directory: each test
 * registers its routes (and sometimes middleware) on the server the fixture created, then calls
 * ListenUnix, then sends requests with testing::Get and checks the raw answer text. Together they
 * cover a throwing handler, percent-decoding of path parameters, a middleware that answers in
 * place of the handler, blocked handlers next to quick ones, Shutdown with short and long
 * deadlines, and the error texts of failed listens. In every test, routes and middleware are added
 * before ListenUnix.
 */
#include "http/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "fakes/temp_dir.h"
#include "fakes/unix_client.h"

namespace wf::http {
namespace {

using testing::Get;

// The server is created in SetUp with the argument 2; TearDown resets it before the temporary
// directory that holds the socket goes away.
class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override { server_ = HttpServer::Create(2); }
  void TearDown() override { server_.reset(); }
  testing::TempDir dir_{"wf-http-"};
  const std::string sock_ = dir_.Path("s.sock");
  std::unique_ptr<HttpServer> server_;
};

// A handler that throws must still produce a complete answer: status 500 with an empty body. The
// exception text and the request line must reach standard error. A following request on a new
// connection must be served normally.
TEST_F(HttpServerTest, ThrowingHandlerAnswers500WithEmptyBodyAndServiceGoesOn) {
  server_->Add("GET", "/boom", [](const Request&, Response&) { throw std::runtime_error("kaput"); });
  server_->Add("GET", "/ok", [](const Request&, Response& res) { res.Envelope(200, "fine"); });
  ASSERT_TRUE(server_->ListenUnix(sock_).ok());
  ::testing::internal::CaptureStderr();
  std::string boom = Get(sock_, "/boom");
  // The report is written before the answer goes out.
  std::string report = ::testing::internal::GetCapturedStderr();
  // rfind with position 0 only matches at the start, so this checks that the answer begins with
  // the 500 status line.
  EXPECT_EQ(boom.rfind("HTTP/1.1 500", 0), 0u) << boom;
  EXPECT_NE(boom.find("Content-Length: 0"), std::string::npos) << boom;
  EXPECT_NE(report.find("kaput"), std::string::npos) << report;
  EXPECT_NE(report.find("GET /boom"), std::string::npos) << report;
  std::string ok = Get(sock_, "/ok");
  // The envelope of a normal answer is the JSON object with code, data set to null, and the
  // message given to Envelope.
  EXPECT_NE(ok.find(R"({"code":200,"data":null,"message":"fine"})"), std::string::npos) << ok;
}

// Only %XX escapes with two hex digits are decoded. For example, "%2D" becomes "-" and "%25"
// becomes "%", while "%zz" and a cut "%4" are kept as written and "+" stays a plus.
TEST_F(HttpServerTest, PathParametersArePercentDecoded) {
  server_->Add("GET", "/status/:name", [](const Request& req, Response& res) {
    res.Envelope(200, req.Param("name"));
  });
  ASSERT_TRUE(server_->ListenUnix(sock_).ok());
  struct Case {
    const char* target;
    const char* message;
  } cases[] = {
      {"/status/Wi%2DFi", "Wi-Fi"},
      {"/status/a%27b", "a'b"},
      {"/status/a+b", "a+b"},            // a plus is not a blank in a path
      {"/status/100%25", "100%"},
      {"/status/bad%zz", "bad%zz"},      // malformed escapes stay as written
      {"/status/cut%4", "cut%4"},
      {"/status/q%3F?x=1", "q?"},        // the query is split off first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::string out = Get(sock_, c.target);
    EXPECT_NE(out.find(std::string("\"message\":\"") + c.message + "\""), std::string::npos)
        << out;
  }
  // An encoded slash is not decoded into a value containing "/"; this target is expected to find
  // no route, so the answer contains 404.
  EXPECT_NE(Get(sock_, "/status/a%2Fb").find("404"), std::string::npos);
}

// A middleware that fills the response and returns false replaces the handler, so handled stays 0.
// Returning true lets the request through to the handler.
TEST_F(HttpServerTest, MiddlewareCanAnswerInsteadOfTheHandler) {
  std::atomic<int> handled{0};
  server_->Add("GET", "/x", [&](const Request&, Response& res) {
    ++handled;
    res.Envelope(200, "x");
  });
  server_->SetMiddleware([](const Request& req, Response& res) {
    if (req.Query("deny")) {
      res.Envelope(500, "Failed to recreate socket: nope");
      return false;
    }
    return true;
  });
  ASSERT_TRUE(server_->ListenUnix(sock_).ok());
  EXPECT_NE(Get(sock_, "/x?deny=1").find("Failed to recreate socket: nope"), std::string::npos);
  EXPECT_EQ(handled.load(), 0);
  EXPECT_NE(Get(sock_, "/x").find("HTTP/1.1 200"), std::string::npos);
  EXPECT_EQ(handled.load(), 1);
}

// Four requests are held inside the /slow handler until the promise is set, and /fast must still
// be answered while they wait. After release, each slow request gets its own answer.
TEST_F(HttpServerTest, SlowHandlerDelaysNeitherOthersNorItself) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  server_->Add("GET", "/slow", [released](const Request&, Response& res) {
    released.wait();
    res.Envelope(200, "slow");
  });
  server_->Add("GET", "/fast", [](const Request&, Response& res) { res.Envelope(200, "fast"); });
  ASSERT_TRUE(server_->ListenUnix(sock_).ok());
  std::vector<std::future<std::string>> slow;
  for (int i = 0; i < 4; ++i) slow.push_back(std::async(std::launch::async, Get, sock_, "/slow"));
  EXPECT_NE(Get(sock_, "/fast").find("\"fast\""), std::string::npos);
  release.set_value();
  for (auto& f : slow) EXPECT_NE(f.get().find("\"slow\""), std::string::npos);
}

// Shutdown with a 200 ms deadline gives up while a handler is still blocked and returns the error
// text "context deadline exceeded". The running request is still answered once released, and after
// Shutdown a new connection cannot be made at all.
TEST_F(HttpServerTest, ShutdownWaitsForRunningRequestsUntilTheDeadline) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  server_->Add("GET", "/slow", [&entered, released](const Request&, Response& res) {
    entered.set_value();
    released.wait();
    res.Envelope(200, "slow");
  });
  ASSERT_TRUE(server_->ListenUnix(sock_).ok());
  auto pending = std::async(std::launch::async, Get, sock_, "/slow");
  entered.get_future().wait();
  Status s = server_->Shutdown(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "context deadline exceeded");
  release.set_value();
  EXPECT_NE(pending.get().find("\"slow\""), std::string::npos);
  // Nothing is accepted after shutdown began.
  EXPECT_EQ(Get(sock_, "/slow"), "connect failed");
}

// A handler that finishes in about 100 ms fits well inside the 10 s deadline, so Shutdown returns
// ok and the pending client still receives its answer.
TEST_F(HttpServerTest, ShutdownReturnsOnceRequestsAreAnswered) {
  std::promise<void> entered;
  server_->Add("GET", "/brief", [&entered](const Request&, Response& res) {
    entered.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    res.Envelope(200, "brief");
  });
  ASSERT_TRUE(server_->ListenUnix(sock_).ok());
  auto pending = std::async(std::launch::async, Get, sock_, "/brief");
  entered.get_future().wait();
  EXPECT_TRUE(server_->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(10)).ok());
  EXPECT_NE(pending.get().find("\"brief\""), std::string::npos);
}

TEST_F(HttpServerTest, ListenErrors) {
  // 70000 is above the largest TCP port (65535), so ListenTcp fails before binding, with the exact
  // text checked below.
  Status s = server_->ListenTcp("127.0.0.1", 70000);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "listen tcp: address 70000: invalid port");
  ASSERT_TRUE(server_->ListenUnix(sock_).ok());
  // A second ListenUnix on a path already bound fails at bind; only the prefix is compared,
  // because the system's error text follows it.
  Status again = server_->ListenUnix(sock_);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text().rfind("listen unix " + sock_ + ": bind: ", 0), 0u)
      << again.error().text();
}

}  // namespace
}  // namespace wf::http
