/*
 * Runs the real connectivity Manager against local peers: listeners that accept, ports that
 * refuse, listeners whose accept queue is full so that connects hang, and a small threaded HTTP
 * server with a fixed answer. The tests pin the exact result texts for tcp, ping and HTTP HEAD
 * probes. They also check that one call's timeout bounds every probe in it, that failures stay
 * with their own target even when descriptors run out, that concurrent calls keep their results
 * apart, and that Shutdown cancels the calls in flight and every later one. One test needs a
 * private network namespace and skips without it.
 */
#include "nettest/tester.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fakes/tcp_peers.h"

namespace wf::nettest {
namespace {

using std::chrono::seconds;

using wf::testing::ClosedPort;
using wf::testing::StalledListener;
using wf::testing::TcpListener;

// Answers every connection with the same bytes after reading the request
// head, then closes it. Stops and joins in the destructor.
class CannedHttpServer {
 public:
  // Members are built in declaration order, so the listener and stop_ exist before thread_ starts
  // Serve.
  explicit CannedHttpServer(std::string answer, bool v6 = false)
      : answer_(std::move(answer)), listener_(v6 ? "::1" : "127.0.0.1"), thread_([this] { Serve(); }) {}
  // Setting stop_ lets Serve leave its loop within one 50 ms poll. Joining in the destructor body
  // keeps the thread from touching the listener after it is destroyed.
  ~CannedHttpServer() {
    stop_ = true;
    thread_.join();
  }
  int64_t port() const { return listener_.port(); }
  bool ok() const { return listener_.ok(); }
  int requests() const { return requests_; }
  std::string last_request() const { return last_; }

 private:
  // Polls with a 50 ms timeout rather than blocking in accept, so stop_ is seen promptly. Each
  // connection is read until the blank line that ends the head, or until 2 s pass with no data,
  // then answered and closed. Clients are served one at a time.
  void Serve() {
    while (!stop_) {
      pollfd p{listener_.fd(), POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 2000) <= 0) break;
        ssize_t n = ::read(c, buf, sizeof(buf));
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      // Keeps only the request line, for example HEAD / HTTP/1.1.
      last_ = req.substr(0, req.find("\r\n"));
      // The request is counted even when its head never completed, so a client that gave up still
      // counts as one request.
      ++requests_;
      (void)!::write(c, answer_.data(), answer_.size());
      ::close(c);
    }
  }

  const std::string answer_;
  TcpListener listener_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::string last_;  // written by the server thread before requests_ grows
  std::thread thread_;
};

class TesterTest : public ::testing::Test {
 protected:
  // Requires exactly one result per target before handing the results back for checks by index.
  std::vector<TestResult> Run(const std::vector<Target>& targets, seconds timeout = seconds(5)) {
    TestResponse r = manager_->TestConnectivity(targets, timeout);
    EXPECT_EQ(r.Results.size(), targets.size());
    return r.Results;
  }
  // Each test gets a fresh manager, so a Shutdown in one test cannot affect another.
  std::unique_ptr<Manager> manager_ = NewManager();
};

TEST_F(TesterTest, TcpAndPingAgainstListeningAndClosedPorts) {
  TcpListener open;
  const int64_t closed = ClosedPort();
  const std::string closed_ep = "127.0.0.1:" + std::to_string(closed);
  // The tcp details quote the host as written, localhost included. A ping to a nonzero port
  // reports that port when it succeeds; when the ping fails, its text speaks of common ports.
  auto results = Run({
      {"127.0.0.1", open.port(), "tcp"},
      {"127.0.0.1", closed, "tcp"},
      {"127.0.0.1", open.port(), ""},  // another port: tcp
      {"localhost", open.port(), "tcp"},
      {"127.0.0.1", open.port(), "ping"},
      {"127.0.0.1", closed, "ping"},
  });
  EXPECT_TRUE(results[0].Success) << results[0].Error;
  EXPECT_EQ(results[0].Details, "TCP connection successful to 127.0.0.1:" + std::to_string(open.port()));
  EXPECT_FALSE(results[1].Success);
  // Dial failures take the form dial tcp host:port: connect: reason.
  EXPECT_EQ(results[1].Error, "dial tcp " + closed_ep + ": connect: connection refused");
  EXPECT_TRUE(results[2].Success);
  EXPECT_EQ(results[2].Type, "");  // as requested, though tcp was chosen
  EXPECT_TRUE(results[3].Success) << results[3].Error;
  EXPECT_EQ(results[3].Details, "TCP connection successful to localhost:" + std::to_string(open.port()));
  EXPECT_TRUE(results[4].Success);
  EXPECT_EQ(results[4].Details, "Successfully connected to port " + std::to_string(open.port()));
  EXPECT_FALSE(results[5].Success);
  EXPECT_EQ(results[5].Error, "Unable to connect to any common ports");
  // Every result must have a positive response time, and it succeeds exactly when Error is empty
  // and Details is not.
  for (const TestResult& r : results) {
    EXPECT_GT(r.ResponseTime, 0);
    EXPECT_EQ(r.Success, r.Error.empty());
    EXPECT_EQ(r.Success, !r.Details.empty());
  }
}

// Moves the calling thread into a new network namespace with loopback up, so
// the test may listen on well-known ports. Threads started later inherit it.
bool EnterPrivateNetwork() {
  // If the namespace cannot be created, the function returns false so the caller can skip rather
  // than fail.
  if (::unshare(CLONE_NEWNET) != 0) return false;
  // The socket only serves as a handle for the interface ioctls; loopback starts down in a new
  // network namespace.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "lo");
  // The current flags are read first and IFF_UP is added to them, so lo keeps its other flags when
  // they are written back.
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  ::close(fd);
  return up;
}

TEST(PrivateNetworkTest, PingTriesCommonPortsInOrderAndLookupsFailClearly) {
  // Own namespace: nothing else listens on 80, 443, 22 or 53 there.
  if (!EnterPrivateNetwork()) GTEST_SKIP() << "cannot create a network namespace (needs root)";
  std::unique_ptr<Manager> manager = NewManager();  // its thread starts in the namespace
  // Port 0 with an empty type chooses ping, which probes the common ports on its own.
  auto ping = [&] {
    return manager->TestConnectivity({{"127.0.0.1", 0, ""}}, seconds(2)).Results[0];
  };
  EXPECT_EQ(ping().Error, "Unable to connect to any common ports");
  struct Step {
    uint16_t open;
    int64_t expected;
  } steps[] = {{53, 53}, {22, 22}, {443, 443}, {80, 80}};  // each opens an earlier port
  // The listeners stay open from step to step. Each step's expected port is the one just opened,
  // so that port is tried before every port opened earlier, which gives the order 80, 443, 22, 53.
  std::vector<std::unique_ptr<TcpListener>> listeners;
  for (const Step& step : steps) {
    listeners.push_back(std::make_unique<TcpListener>("127.0.0.1", 16, step.open));
    ASSERT_TRUE(listeners.back()->ok());
    TestResult r = ping();
    EXPECT_EQ(r.Details, "Successfully connected to port " + std::to_string(step.expected)) << r.Error;
    // The result repeats the requested port 0 and empty type, not the port that answered.
    EXPECT_EQ(r.Port, 0);
    EXPECT_EQ(r.Type, "");
  }
  // Closing every listener frees the ports for the blocks below.
  listeners.clear();

  // The four ports share one deadline: when 80 hangs, 443 is never reached.
  {
    StalledListener hanging(80);
    ASSERT_TRUE(hanging.ok());
    TcpListener open("127.0.0.1", 16, 443);
    ASSERT_TRUE(open.ok());
    TestResult r = manager->TestConnectivity({{"127.0.0.1", 0, ""}}, seconds(1)).Results[0];
    EXPECT_EQ(r.Error, "Unable to connect to any common ports");
    // ResponseTime is in nanoseconds. A value of at least 0.9 s and under 1.9 s shows that one
    // deadline covers all the ports, not one deadline per port.
    EXPECT_GE(r.ResponseTime, 900'000'000);
    EXPECT_LT(r.ResponseTime, 1'900'000'000);
  }

  // Names that do not resolve: nothing leaves the namespace, so the lookup
  // fails one way or another; the text names the lookup and the host.
  TestResponse r = manager->TestConnectivity(
      {{"nothere.invalid", 80, "tcp"}, {"nothere.invalid", 0, "http"}, {"localhost", 53, "tcp"}},
      seconds(2));
  // rfind at position 0 tests for a prefix. The resolver's own reason varies, so only the part
  // that names the lookup and the host is fixed.
  EXPECT_EQ(r.Results[0].Error.rfind("dial tcp: lookup nothere.invalid: ", 0), 0u) << r.Results[0].Error;
  // An http target with port 0 gets a URL with no port, and a HEAD failure puts the dial error
  // after the quoted URL.
  EXPECT_EQ(r.Results[1].Error.rfind("Head \"http://nothere.invalid\": dial tcp: lookup nothere.invalid: ", 0), 0u)
      << r.Results[1].Error;
  EXPECT_FALSE(r.Results[2].Success);  // resolved from the hosts file; 53 is closed again
  EXPECT_NE(r.Results[2].Error.find(":53: connect: connection refused"), std::string::npos)
      << r.Results[2].Error;
}

TEST_F(TesterTest, UnsupportedTypesAndInvalidPortsFailEachTargetAlone) {
  TcpListener open;
  auto results = Run({
      {"127.0.0.1", 80, "PING"},
      {"127.0.0.1", 70000, "tcp"},
      {"127.0.0.1", open.port(), "tcp"},
  });
  // An unknown type fails with its own text, yet it still has a measured response time.
  EXPECT_EQ(results[0].Error, "Unsupported test type: PING");
  EXPECT_GT(results[0].ResponseTime, 0);
  // Port 70000 fails on its own with an invalid port text, and the next target is unaffected.
  EXPECT_EQ(results[1].Error, "dial tcp: address 70000: invalid port");
  EXPECT_TRUE(results[2].Success);
}

TEST_F(TesterTest, TimeoutEndsConnectsAndTransfersAtTheDeadline) {
  StalledListener full;
  const std::string ep = "127.0.0.1:" + std::to_string(full.port());
  auto start = std::chrono::steady_clock::now();
  // All three probes hit the same hanging listener with a 1 s timeout.
  auto results = Run({{"127.0.0.1", full.port(), "tcp"},
                      {"127.0.0.1", full.port(), "ping"},
                      {"127.0.0.1", full.port(), "http"}},
                     seconds(1));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(results[0].Error, "dial tcp " + ep + ": i/o timeout");
  // On a stalled port, ping reports the common-ports text, not a timeout.
  EXPECT_EQ(results[1].Error, "Unable to connect to any common ports");
  EXPECT_FALSE(results[2].Success);
  EXPECT_NE(results[2].Error.find("Head \"http://" + ep + "\": "), std::string::npos) << results[2].Error;
  // Only imed out is matched, so both Timed out and timed out pass.
  EXPECT_NE(results[2].Error.find("imed out"), std::string::npos) << results[2].Error;
  // Each probe must last about the timeout and no more than 3 s, and the whole call must also end
  // within 3 s of wall time.
  for (const TestResult& r : results) {
    EXPECT_GE(r.ResponseTime, 900'000'000) << r.Error;
    EXPECT_LT(r.ResponseTime, 3'000'000'000) << r.Error;
  }
  EXPECT_LT(took, seconds(3));
}

TEST_F(TesterTest, HeadReportsServerReasonOrStandardPhrase) {
  CannedHttpServer custom("HTTP/1.1 404 Nowhere To Be Found\r\nContent-Length: 0\r\n\r\n");
  CannedHttpServer bare("HTTP/1.1 500\r\nContent-Length: 0\r\n\r\n");
  auto results = Run({{"127.0.0.1", custom.port(), "http"}, {"127.0.0.1", bare.port(), "http"}});
  // The details give the status code twice, then the server's own reason when it sends one.
  EXPECT_EQ(results[0].Details, "HTTP HEAD response: 404 404 Nowhere To Be Found") << results[0].Error;
  // An empty reason falls back to the standard phrase for 500.
  EXPECT_EQ(results[1].Details, "HTTP HEAD response: 500 500 Internal Server Error") << results[1].Error;
  // With no path in the URL, the HEAD request goes to /.
  EXPECT_EQ(custom.last_request(), "HEAD / HTTP/1.1");
}

TEST_F(TesterTest, HeadFailuresNameTheUrlAndReason) {
  const int64_t closed = ClosedPort();
  // Every request is redirected to /again on the same server, so the client loops until it hits
  // its redirect limit.
  CannedHttpServer loop("HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n");
  CannedHttpServer tls_expected("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  auto results = Run({{"127.0.0.1", closed, "http"},
                      {"127.0.0.1", loop.port(), "http"},
                      {"127.0.0.1", tls_expected.port(), "https"},
                      {"bad host", 80, "http"}});
  const std::string closed_ep = "127.0.0.1:" + std::to_string(closed);
  EXPECT_EQ(results[0].Error,
            "Head \"http://" + closed_ep + "\": dial tcp " + closed_ep + ": connect: connection refused");
  // The error quotes the last URL requested, which was resolved from the relative Location header.
  EXPECT_EQ(results[1].Error, "Head \"http://127.0.0.1:" + std::to_string(loop.port()) +
                                  "/again\": stopped after 10 redirects");
  EXPECT_EQ(loop.requests(), 11);  // the first request and 10 redirects
  EXPECT_FALSE(results[2].Success);
  // A plain HTTP server behind an https probe must fail; only the prefix of the quoted URL is
  // pinned.
  EXPECT_NE(results[2].Error.find("Head \"https://127.0.0.1:"), std::string::npos) << results[2].Error;
  EXPECT_FALSE(results[3].Success);
  // A host containing a space still appears quoted in the error, inside the URL built from it.
  EXPECT_NE(results[3].Error.find("Head \"http://bad host\": "), std::string::npos) << results[3].Error;
}

TEST_F(TesterTest, Ipv6LiteralsAreBracketed) {
  if (!wf::testing::HaveIpv6Loopback()) GTEST_SKIP() << "this host has no ::1";
  TcpListener open("::1");
  CannedHttpServer web("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true);
  auto results = Run({{"::1", open.port(), "tcp"}, {"::1", web.port(), "http"}});
  // The tcp details put the IPv6 host in brackets inside the endpoint text.
  EXPECT_EQ(results[0].Details, "TCP connection successful to [::1]:" + std::to_string(open.port()))
      << results[0].Error;
  EXPECT_EQ(results[1].Details, "HTTP HEAD response: 200 200 OK") << results[1].Error;
}

TEST_F(TesterTest, OutOfDescriptorsFailsTargetsClearly) {
  // Connects to a full accept queue stay pending and hold their sockets, so
  // 300 of them and 100 HEADs cannot all have a descriptor under a limit of 200.
  StalledListener full;
  TcpListener open;
  CannedHttpServer web("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<Target> targets;
  for (int i = 0; i < 300; ++i) targets.push_back({"127.0.0.1", full.port(), "tcp"});
  for (int i = 0; i < 100; ++i) targets.push_back({"127.0.0.1", web.port(), "http"});
  // Only the soft limit is lowered, and it is restored right after the call so that later checks
  // and teardown have descriptors again.
  rlimit low = saved;
  low.rlim_cur = 200;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  auto results = Run(targets, seconds(1));
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  const std::string ep = "127.0.0.1:" + std::to_string(full.port());
  int timed_out = 0, exhausted_tcp = 0, exhausted_http = 0;
  // Each result must be one of the three expected failures or a success. The tcp targets at
  // indices 0 to 299 either time out or get no socket, while the HEADs at 300 to 399 may fail for
  // lack of one.
  for (size_t i = 0; i < results.size(); ++i) {
    const TestResult& r = results[i];
    if (i < 300 && r.Error == "dial tcp " + ep + ": i/o timeout") {
      ++timed_out;
    } else if (i < 300 && r.Error == "dial tcp " + ep + ": socket: too many open files") {
      ++exhausted_tcp;
    } else if (i >= 300 && r.Error.find("socket: too many open files") != std::string::npos) {
      ++exhausted_http;
    } else if (!r.Success) {
      ADD_FAILURE() << i << ": " << r.Error;
    }
  }
  EXPECT_GT(timed_out, 0);
  EXPECT_GT(exhausted_tcp, 0);
  EXPECT_GT(exhausted_http, 0);
  // The last HEAD target must have failed, with its error quoting the URL.
  EXPECT_NE(results[399].Error.find("Head \"http://127.0.0.1:"), std::string::npos) << results[399].Error;
  // With descriptors back, the same manager works again.
  auto again = Run({{"127.0.0.1", open.port(), "tcp"}, {"127.0.0.1", web.port(), "http"}});
  EXPECT_TRUE(again[0].Success) << again[0].Error;
  EXPECT_TRUE(again[1].Success) << again[1].Error;
}

TEST_F(TesterTest, ConcurrentCallsShareNothing) {
  TcpListener open;
  const int64_t closed = ClosedPort();
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::vector<Target> targets;
      // Targets alternate between the open and the closed port, shifted by the thread index, so
      // each thread knows which indices succeed and expects 125 successes.
      for (int i = 0; i < 250; ++i) targets.push_back({"127.0.0.1", (i + t) % 2 ? closed : open.port(), "tcp"});
      TestResponse r = manager_->TestConnectivity(targets, seconds(5));
      for (int i = 0; i < 250; ++i) {
        if (r.Results[i].Success != ((i + t) % 2 == 0)) ++wrong;
      }
      if (r.Summary.Success != 125 || r.Summary.Total != 250) ++wrong;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
}

// Shutdown ends calls in flight at once: targets still waiting (a connect
// that hangs, a server that never answers) fail with the cancellation text,
// finished targets keep their results, and later calls test nothing.
TEST_F(TesterTest, ShutdownCancelsCallsInFlightAndLaterCalls) {
  StalledListener full;
  TcpListener silent;  // accepts into its queue, never answers HTTP
  TcpListener open;
  const std::vector<Target> targets = {{"127.0.0.1", full.port(), "tcp"},
                                       {"127.0.0.1", silent.port(), "http"},
                                       {"127.0.0.1", open.port(), "tcp"}};
  std::promise<TestResponse> answer;
  std::future<TestResponse> result = answer.get_future();
  // The call runs on its own thread with a 60 s timeout, so the test thread can call Shutdown
  // while the call is in flight.
  std::thread caller(
      [&] { answer.set_value(manager_->TestConnectivity(targets, seconds(60))); });
  // The 300 ms pause lets the connect to the open port finish while the stalled connect and the
  // silent HEAD are still waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  manager_->Shutdown();
  // Bounded: without the cancellation the call would last its 60 seconds.
  const bool ended = result.wait_for(seconds(10)) == std::future_status::ready;
  caller.join();
  // The assertion comes after the join, so the caller thread never outlives the promise and future
  // it uses.
  ASSERT_TRUE(ended) << "the call outlived Shutdown";
  TestResponse r = result.get();
  ASSERT_EQ(r.Results.size(), 3u);
  EXPECT_EQ(r.Results[0].Error, kCancelledAtShutdown);
  EXPECT_EQ(r.Results[1].Error, kCancelledAtShutdown);
  EXPECT_TRUE(r.Results[2].Success) << r.Results[2].Error;
  // Cancelled results still repeat the target's address and type.
  EXPECT_EQ(r.Results[1].Address, "127.0.0.1");
  EXPECT_EQ(r.Results[1].Type, "http");
  EXPECT_EQ(r.Summary.Failed, 2);

  // A call made after Shutdown tests nothing: its target fails with the cancellation text and
  // keeps its port.
  TestResponse later = manager_->TestConnectivity({{"127.0.0.1", open.port(), "tcp"}}, seconds(5));
  ASSERT_EQ(later.Results.size(), 1u);
  EXPECT_EQ(later.Results[0].Error, kCancelledAtShutdown);
  EXPECT_EQ(later.Results[0].Port, open.port());
  EXPECT_EQ(later.Summary.Failed, 1);
}

}  // namespace
}  // namespace wf::nettest
