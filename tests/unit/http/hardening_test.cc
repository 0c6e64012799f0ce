// The server against careless and hostile clients: oversized and ambiguous
// headers, slow and idle connections, too many connections, a full worker
// queue.
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <regex>
#include <thread>

#include "core/log.h"
#include "fakes/temp_dir.h"
#include "fakes/unix_client.h"
#include "http/http_server.h"

namespace wf::http {
namespace {

using namespace std::chrono_literals;

using Conn = testing::UnixConn;

// Each test starts its own server through Serve, with the options it needs, and reaches it over a
// Unix socket in a fresh temporary directory. TearDown destroys the server before the directory
// member goes.
class HardeningTest : public ::testing::Test {
 protected:
  void TearDown() override { server_.reset(); }
  // io_threads is forced to 2 whatever the caller passed. more_routes runs before the fixed routes
  // /ok, /echo and /p/:name are added, so a test can register extra handlers such as /block.
  void Serve(HttpServer::Options options = {}, std::function<void(HttpServer&)> more_routes = {}) {
    options.io_threads = 2;
    server_ = HttpServer::Create(options);
    if (more_routes) more_routes(*server_);
    server_->Add("GET", "/ok", [](const Request&, Response& res) { res.Envelope(200, "ok"); });
    server_->Add("POST", "/echo", [](const Request& req, Response& res) {
      res.content_type = "text/plain";
      res.body = req.body;
    });
    server_->Add("GET", "/p/:name",
                 [](const Request& req, Response& res) { res.Envelope(200, req.Param("name")); });
    ASSERT_TRUE(server_->ListenUnix(sock_).ok());
  }
  // Sends one request to the fixture's socket through testing::Exchange and returns the text that
  // came back.
  std::string Exchange(const std::string& request) { return testing::Exchange(sock_, request); }

  testing::TempDir dir_{"wf-harden-"};
  const std::string sock_ = dir_.Path("s.sock");
  std::unique_ptr<HttpServer> server_;
};

// Repeats one header line n times; for example, Fields(3, "A:\r\n") gives "A:\r\nA:\r\nA:\r\n", 12
// bytes.
std::string Fields(int n, std::string_view field) {
  std::string out;
  for (int i = 0; i < n; ++i) out.append(field);
  return out;
}

// Returns the text before the first CRLF. When there is none, find gives npos and the whole answer
// is returned unchanged.
std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// The head already carries two fields (Host and Connection). So 98 more make 100 fields in all and
// are served, while 99 more make 101 and are refused with 431. The long-field case totals 60 ×
// 2010 = 120,600 bytes.
TEST_F(HardeningTest, HeaderBytesAndFieldsAreCounted) {
  Serve();
  const std::string head = "GET /ok HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
  struct Case {
    const char* name;
    std::string fields;
    const char* status;
  } cases[] = {
      {"98 more fields (100 in all)", Fields(98, "X-A: 1\r\n"), "HTTP/1.1 200 OK"},
      {"99 more fields", Fields(99, "X-A: 1\r\n"), "HTTP/1.1 431 Request Header Fields Too Large"},
      {"empty fields past the cap", Fields(5000, "A:\r\n"),
       "HTTP/1.1 431 Request Header Fields Too Large"},
      // Each field alone is small; together they pass the byte limit.
      {"many long fields", Fields(60, "X-Long: " + std::string(2000, 'v') + "\r\n"),
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"one huge field", "X-Huge: " + std::string(70000, 'v') + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The final "\r\n" is the blank line that ends the head.
    EXPECT_EQ(StatusLine(Exchange(head + c.fields + "\r\n")), c.status);
  }
  // A stream of empty fields that never ends is cut off, not buffered.
  Conn flood(sock_);
  flood.Send("GET /ok HTTP/1.1\r\n");
  std::string chunk = Fields(16384, "A:\r\n");
  bool cut = false;
  for (int i = 0; i < 320 && !cut; ++i) cut = !flood.Send(chunk);  // up to 20 MB
  EXPECT_TRUE(cut);
}

// A repeated Host field is refused with 400. Any Transfer-Encoding other than one single chunked
// is refused with 501; this includes gzip, identity, and chunked given twice. "Chunked" in another
// letter case is accepted.
TEST_F(HardeningTest, AmbiguousFramingAndHostAreRefused) {
  Serve();
  struct Case {
    const char* name;
    std::string request;
    const char* status;
  } cases[] = {
      {"two Host fields", "GET /ok HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"gzip", "POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\nxyz",
       "HTTP/1.1 501 Not Implemented"},
      {"gzip then chunked",
       "POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, "
       "chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 501 Not Implemented"},
      {"chunked twice",
       "POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
       "chunked\r\n"
       "\r\n3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 501 Not Implemented"},
      {"identity", "POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: identity\r\n\r\n",
       "HTTP/1.1 501 Not Implemented"},
      {"plain chunked",
       "POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: Chunked\r\nConnection: close\r\n\r\n"
       "3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer = Exchange(c.request);
    EXPECT_EQ(StatusLine(answer), c.status) << answer;
    // For the accepted case, the echoed chunked body "abc" must end the answer. Every refusal must
    // also announce that the connection is closed.
    if (std::string_view(c.status).find("200") != std::string_view::npos) {
      EXPECT_EQ(answer.substr(answer.size() - 3), "abc");
    } else {
      EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
    }
  }
}

// Several requests in one write must each get their own answer, in order. So must a request
// delivered in two pieces.
TEST_F(HardeningTest, PipelinedAndSplitRequestsAreEachAnswered) {
  Serve();
  Conn c(sock_);
  // Two requests in one write, the second with a chunked body.
  c.Send(
      "GET /ok HTTP/1.1\r\nHost: a\r\n\r\n"
      "POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n");
  EXPECT_EQ(StatusLine(c.ReadAnswer()), "HTTP/1.1 200 OK");
  // The second answer echoes the chunked body "hi", which must be the last two bytes.
  std::string echoed = c.ReadAnswer();
  EXPECT_EQ(echoed.substr(echoed.size() - 2), "hi") << echoed;
  // A request cut at every awkward place, including inside "\r\n\r\n".
  const std::string request = "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nxyz";
  // The head ends at byte 51 of this 54-byte request, with "\r\n\r\n" at bytes 47–50. Cuts 48, 49
  // and 50 fall inside that terminator, 51 falls just after it, and 52 falls inside the body
  // "xyz". Cut 1 splits the method and cut 18 splits the version.
  for (size_t cut : {1ul, 18ul, 48ul, 49ul, 50ul, 51ul, 52ul}) {
    SCOPED_TRACE(cut);
    c.Send(request.substr(0, cut));
    // The pause lets the server see the first piece before the rest arrives.
    std::this_thread::sleep_for(20ms);
    c.Send(request.substr(cut));
    std::string answer = c.ReadAnswer();
    EXPECT_EQ(answer.substr(answer.size() - 3), "xyz") << answer;
  }
}

// A target with a trailing slash is redirected to the same path without the slash. Percent escapes
// stay encoded in Location, and a query is kept after the path. A decoded CR LF must not start a
// new header, and decoded angle brackets must not appear in the answer.
TEST_F(HardeningTest, TrailingSlashRedirectEscapesThePath) {
  Serve();
  struct Case {
    const char* target;
    const char* location;
  } cases[] = {
      {"/p/%3Cb%3E%22x/", "/p/%3Cb%3E%22x"},
      {"/p/a%0D%0ASet-Cookie:%20x/", "/p/a%0D%0ASet-Cookie:%20x"},
      {"/p/100%25/?q=%3Ci%3E", "/p/100%25?q=%3Ci%3E"},
      {"/p/plain/", "/p/plain"},
  };
  ::testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::string answer = Exchange(std::string("GET ") + c.target +
                                  " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    size_t body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << answer;
    // The head is kept up to and including the last header's CRLF, so the search can require a
    // CRLF on both sides of Location.
    std::string head = answer.substr(0, body + 2);
    EXPECT_NE(head.find(std::string("\r\nLocation: ") + c.location + "\r\n"), std::string::npos)
        << answer;
    EXPECT_EQ(head.find("\nSet-Cookie"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("<b>"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("<i>"), std::string::npos) << answer;
  }
  core::FlushLog();
  std::string log = ::testing::internal::GetCapturedStderr();
  // The access log keeps one line per request.
  EXPECT_EQ(log.find("\nSet-Cookie"), std::string::npos) << log;
  // In the log, the decoded target is quoted and its CR and LF are written as the two-character
  // escapes \r and \n.
  EXPECT_NE(log.find(R"("/p/a\r\nSet-Cookie: x/")"), std::string::npos) << log;
}

// Both requests are refused before any handler runs: 200 empty fields exceed the 100-field cap,
// and a doubled Host gives 400. Each must leave one access-log record whose latency is below a
// whole second.
TEST_F(HardeningTest, EarlyRefusalsLogTheirOwnLatency) {
  Serve();
  // Without a log file every record goes to standard error.
  ::testing::internal::CaptureStderr();
  Exchange("GET /ok HTTP/1.1\r\n" + Fields(200, "A:\r\n") + "\r\n");
  Exchange("GET /ok HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n");
  core::FlushLog();
  std::string log = ::testing::internal::GetCapturedStderr();
  // Matches a record such as "| 431 |   1.2ms |": group 1 is the status, group 2 is the number and
  // group 3 is the unit.
  std::regex line(R"(\| (\d{3}) \|\s+([0-9.]+)(ns|µs|ms|s) \|)");
  int seen = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
       ++it) {
    SCOPED_TRACE((*it)[0].str());
    ++seen;
    EXPECT_NE((*it)[3].str(), "s") << "latency counted from before the request";
  }
  // Exactly two records must match, one for each refused request.
  EXPECT_EQ(seen, 2) << log;
}

// The slow header is 18 + 9 + 20 × 6 + 2 = 149 bytes. Sent 50 ms apart, it would take about 7.4 s,
// far past the 300 ms read timeout.
TEST_F(HardeningTest, SlowAndIdleClientsAreDropped) {
  HttpServer::Options options;
  options.read_timeout = 300ms;
  options.idle_timeout = 500ms;
  Serve(options);

  // Never sends anything.
  Conn idle(sock_);
  // Sends a header one byte at a time, never finishing within the deadline.
  Conn slow(sock_);
  auto slowloris = std::async(std::launch::async, [&slow] {
    std::string header = "GET /ok HTTP/1.1\r\nHost: a\r\n" + Fields(20, "X: y\r\n") + "\r\n";
    for (char c : header) {
      // A failed send means the server dropped the connection, which the task reports as true.
      if (!slow.Send(std::string_view(&c, 1))) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  });
  // Keeps its connection after one answer, then goes quiet.
  Conn kept(sock_);
  kept.Send("GET /ok HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(StatusLine(kept.ReadAnswer()), "HTTP/1.1 200 OK");
  // A body that keeps arriving slowly outlives the read timeout.
  Conn upload(sock_);
  upload.Send("POST /echo HTTP/1.1\r\nHost: a\r\nConnection: close\r\nContent-Length: 8\r\n\r\n");
  // Each byte of the body arrives 100 ms after the previous one, inside the 300 ms read timeout,
  // although the whole body takes about 800 ms. That wait is also longer than the 500 ms idle
  // timeout, which the idle and kept connections must have hit by the checks below.
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(100ms);
    upload.Send("b");
  }
  std::string uploaded = upload.ReadAll();

  EXPECT_TRUE(idle.ClosedByPeer());
  EXPECT_TRUE(kept.ClosedByPeer());
  EXPECT_TRUE(slowloris.get()) << "the slow header was never cut off";
  EXPECT_EQ(StatusLine(uploaded), "HTTP/1.1 200 OK") << uploaded;
}

// With a cap of 3, three kept-alive connections are answered and left idle. A fourth is then still
// served, by evicting the one idle the longest, while the second stays usable.
TEST_F(HardeningTest, PastTheCapTheOldestIdleConnectionGoes) {
  HttpServer::Options options;
  options.max_connections = 3;
  Serve(options);
  std::vector<std::unique_ptr<Conn>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<Conn>(sock_));
    idle.back()->Send("GET /ok HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_EQ(StatusLine(idle.back()->ReadAnswer()), "HTTP/1.1 200 OK");
  }
  // The fourth is served; the first (idle the longest) makes room.
  Conn fresh(sock_);
  fresh.Send("GET /ok HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(StatusLine(fresh.ReadAnswer()), "HTTP/1.1 200 OK");
  EXPECT_TRUE(idle[0]->ClosedByPeer());
  idle[1]->Send("GET /ok HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(StatusLine(idle[1]->ReadAnswer()), "HTTP/1.1 200 OK");
}

// At the cap with every connection busy there is nobody to evict: the new
// connection is closed unanswered, and the log says so.
TEST_F(HardeningTest, AtTheCapWithNobodyIdleTheRefusalIsLogged) {
  // The single allowed connection is held inside /block, so no idle connection exists to evict.
  HttpServer::Options options;
  options.max_connections = 1;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> entered{0};
  // The handler copies the shared_future, so it can wait on it after the lambda that registered it
  // has returned. entered tells the test when the request is inside the handler.
  Serve(options, [&](HttpServer& server) {
    server.Add("GET", "/block", [released, &entered](const Request&, Response& res) {
      ++entered;
      released.wait();
      res.Envelope(200, "done");
    });
  });
  ::testing::internal::CaptureStderr();
  Conn busy(sock_);
  busy.Send("GET /block HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  while (entered.load() == 0) std::this_thread::sleep_for(5ms);
  Conn refused(sock_);
  refused.Send("GET /ok HTTP/1.1\r\nHost: a\r\n\r\n");
  // The second connection is closed without an answer while the first still holds the only place.
  EXPECT_TRUE(refused.ClosedByPeer());
  // Releasing the handler lets the busy connection get its 200 before the log is read.
  release.set_value();
  EXPECT_EQ(StatusLine(busy.ReadAll()), "HTTP/1.1 200 OK");
  core::FlushLog();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Refused connection: 1 HTTP connections open, none idle"), std::string::npos)
      << log;
}

// Three connections are open: one idle, one with half of a 100-byte body, and one with half a
// head. Shutdown must close all three and return ok, well before its 5 s deadline.
TEST_F(HardeningTest, ShutdownClosesIdleAndHalfReadConnectionsAtOnce) {
  Serve();
  Conn idle(sock_);
  Conn half(sock_);
  half.Send("POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\nonly part");
  Conn half_header(sock_);
  half_header.Send("GET /ok HTTP/1.1\r\nHo");
  std::this_thread::sleep_for(100ms);  // all three are being read
  Status s = server_->Shutdown(std::chrono::steady_clock::now() + 5s);
  EXPECT_TRUE(s.ok()) << s.error().text();
  EXPECT_TRUE(half.ClosedByPeer());
  EXPECT_TRUE(half_header.ClosedByPeer());
  EXPECT_TRUE(idle.ClosedByPeer());
}

// With one worker and a queue of one, the first request occupies the worker and the second waits
// in the queue. A third is then refused with 503 and the JSON envelope shown.
TEST_F(HardeningTest, FullWorkerQueueAnswers503) {
  HttpServer::Options options;
  options.max_workers = 1;
  options.max_queued_tasks = 1;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> entered{0};
  Serve(options, [&](HttpServer& server) {
    server.Add("GET", "/block", [released, &entered](const Request&, Response& res) {
      ++entered;
      released.wait();
      res.Envelope(200, "done");
    });
  });
  const std::string request = "GET /block HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
  // The first exchange blocks until the handler is released, so it runs on its own thread.
  auto first = std::async(std::launch::async, [&] { return Exchange(request); });
  while (entered.load() == 0) std::this_thread::sleep_for(5ms);
  Conn queued(sock_);
  queued.Send(request);
  std::this_thread::sleep_for(100ms);  // now waiting in the queue
  std::string refused = Exchange(request);
  EXPECT_EQ(StatusLine(refused), "HTTP/1.1 503 Service Unavailable") << refused;
  EXPECT_NE(refused.find(
                R"({"code":503,"data":null,"message":"Server busy: too many requests waiting"})"),
            std::string::npos)
      << refused;
  // After release, the running request and the queued one are both answered with 200.
  release.set_value();
  EXPECT_EQ(StatusLine(first.get()), "HTTP/1.1 200 OK");
  EXPECT_EQ(StatusLine(queued.ReadAll()), "HTTP/1.1 200 OK");
}

// Large bodies share one budget across the service before they are read: a
// second one waits (unread) while the first is held, small bodies pass, and a
// client that leaves while waiting gives its place back.
TEST_F(HardeningTest, LargeBodiesPastTheBudgetWaitTheirTurn) {
  std::atomic<int> handled{0};
  Serve({}, [&](HttpServer& server) {
    server.Add("POST", "/size", [&handled](const Request& req, Response& res) {
      ++handled;
      res.Envelope(200, std::to_string(req.body.size()));
    });
  });
  // 40 << 20 = 41,943,040 bytes. This number is also the message each big upload should get back.
  const size_t big = 40u << 20;  // two do not fit in the budget together
  auto head = [&](size_t length) {
    return "POST /size HTTP/1.1\r\nHost: a\r\nConnection: close\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
  };
  const std::string body(big, 'x');

  Conn first(sock_);
  // Sending the head and 1000 body bytes is expected to make this connection hold the budget while
  // the rest is withheld.
  ASSERT_TRUE(first.Send(head(big) + body.substr(0, 1000)));  // holds the budget, half-sent
  std::this_thread::sleep_for(100ms);
  // Queued behind first with a head only; it is closed later without ever being handled.
  auto leaving = std::make_unique<Conn>(sock_);  // waits, then goes away
  ASSERT_TRUE(leaving->Send(head(big)));
  std::this_thread::sleep_for(50ms);
  std::atomic<bool> second_sent{false};
  auto second = std::async(std::launch::async, [&] {
    Conn c(sock_);
    // The send blocks while the server leaves this body unread, so second_sent stays false until
    // its turn comes.
    c.Send(head(big) + body);  // returns once the server has read nearly all of it
    second_sent = true;
    return c.ReadAll();
  });
  // Unread, the second body stays stuck in the socket buffers; read, it
  // would be in well within 3 s even on a loaded machine.
  for (int i = 0; i < 300 && !second_sent; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(second_sent.load());
  EXPECT_EQ(handled.load(), 0);
  // A 1000-byte body passes while both big ones wait, which raises handled to 1.
  EXPECT_EQ(StatusLine(Exchange(head(1000) + body.substr(0, 1000))), "HTTP/1.1 200 OK");
  EXPECT_EQ(handled.load(), 1);
  // Closing the waiting client must free its place, so that second is next after first.
  leaving.reset();

  // Sends the remaining 41,942,040 bytes, so first completes and releases the budget.
  ASSERT_TRUE(first.Send(std::string_view(body).substr(1000)));
  std::string answer = first.ReadAll();
  EXPECT_NE(answer.find("\"message\":\"" + std::to_string(big) + "\""), std::string::npos);
  answer = second.get();
  EXPECT_NE(answer.find("\"message\":\"" + std::to_string(big) + "\""), std::string::npos)
      << StatusLine(answer);
  // Three requests are handled: first, the small one and second. The client that left is never
  // handled.
  EXPECT_EQ(handled.load(), 3);
}

}  // namespace
}  // namespace wf::http
