#include "forward/forwarder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "fakes/log_capture.h"
#include "fakes/tcp_peers.h"

namespace wf::forward {
namespace {

using testing::Connect;
using testing::EchoServer;
using testing::Fd;

// Waits (at most 10 s) for `condition`; the tests then assert on it.
bool Eventually(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// One request/answer round through a connection.
bool Echoes(int fd, const std::string& text) {
  std::string back;
  return testing::SendAll(fd, text.data(), text.size()) &&
         testing::ReadExactly(fd, text.size(), &back) && back == text;
}

class ForwarderTest : public ::testing::Test {
 protected:
  std::unique_ptr<PortForwarder> Forwarder(const std::string& host, int64_t remote_port,
                                           bool zero_copy = true, int64_t local_port = 0) {
    PortForwarderConfig config;
    config.LocalPort = local_port != 0 ? local_port : testing::ClosedPort();
    config.RemoteHost = host;
    config.RemotePort = remote_port;
    config.EnableLog = false;
    config.ZeroCopy = zero_copy;
    return std::make_unique<PortForwarder>(config, runtime_);
  }
  static uint16_t Port(const PortForwarder& f) {
    return static_cast<uint16_t>(f.config().LocalPort);
  }

  IoRuntime runtime_{2};
};

// Both directions unchanged, 50 MB each way, through splice and through the
// buffered copy. The target answers only after the client has ended its
// sending side, so the answer also proves the half-close is passed on rather
// than tearing the relay down.
class PayloadTest : public ForwarderTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PayloadTest, FiftyMegabytesEachWayAcrossHalfClose) {
  const size_t kSize = 50u << 20;
  const std::string upload = testing::RandomBytes(kSize, 1);
  const std::string answer = testing::RandomBytes(kSize, 2);
  testing::HashThenAnswerServer target(answer);
  auto forwarder = Forwarder("127.0.0.1", target.port(), GetParam());
  ASSERT_TRUE(forwarder->Start().ok());

  Fd client = Connect("127.0.0.1", Port(*forwarder));
  ASSERT_TRUE(client.valid());
  std::string received;
  std::thread reader([&] { testing::ReadToEnd(client.get(), &received); });
  bool sent = testing::SendAll(client.get(), upload.data(), upload.size());
  ::shutdown(client.get(), SHUT_WR);
  reader.join();
  ASSERT_TRUE(sent);

  ASSERT_EQ(received.size(), 8 + kSize);
  uint64_t hash;
  std::memcpy(&hash, received.data(), 8);
  EXPECT_EQ(hash, testing::Fnv1a(upload.data(), upload.size()));
  EXPECT_TRUE(received.compare(8, kSize, answer) == 0) << "answer changed on the way back";
  EXPECT_TRUE(Eventually([&] { return forwarder->GetStatus().activeConnections == 0; }));
}

INSTANTIATE_TEST_SUITE_P(CopyModes, PayloadTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Splice" : "Buffered"; });

// The target ends its side first (a greeting and FIN); the client can still
// send, and the target still receives it.
TEST_F(ForwarderTest, TargetHalfCloseLeavesClientDirectionOpen) {
  uint16_t target_port = 0;
  Fd listener = testing::Listen("127.0.0.1", 4, &target_port);
  auto forwarder = Forwarder("127.0.0.1", target_port);
  ASSERT_TRUE(forwarder->Start().ok());
  Fd client = Connect("127.0.0.1", Port(*forwarder));
  ASSERT_TRUE(client.valid());
  Fd server(::accept(listener.get(), nullptr, nullptr));
  ASSERT_TRUE(server.valid());
  ASSERT_TRUE(testing::SendAll(server.get(), "hello", 5));
  ::shutdown(server.get(), SHUT_WR);

  std::string greeting;
  ASSERT_TRUE(testing::ReadToEnd(client.get(), &greeting));  // greeting, then end of stream
  EXPECT_EQ(greeting, "hello");
  ASSERT_TRUE(testing::SendAll(client.get(), "late reply", 10));
  ::shutdown(client.get(), SHUT_WR);
  std::string reply;
  timeval tv{10, 0};
  setsockopt(server.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  ASSERT_TRUE(testing::ReadToEnd(server.get(), &reply));
  EXPECT_EQ(reply, "late reply");
  EXPECT_TRUE(Eventually([&] { return forwarder->GetStatus().activeConnections == 0; }));
}

TEST_F(ForwarderTest, CountsOpenClientsAndForgetsClosedOnes) {
  EchoServer echo;
  auto forwarder = Forwarder("127.0.0.1", echo.port());
  EXPECT_FALSE(forwarder->GetStatus().isRunning);
  ASSERT_TRUE(forwarder->Start().ok());
  Fd a = Connect("127.0.0.1", Port(*forwarder));
  Fd b = Connect("127.0.0.1", Port(*forwarder));
  ASSERT_TRUE(Echoes(a.get(), "one") && Echoes(b.get(), "two"));
  ForwarderStatus status = forwarder->GetStatus();
  EXPECT_TRUE(status.isRunning);
  EXPECT_EQ(status.activeConnections, 2);
  a = Fd();
  EXPECT_TRUE(Eventually([&] { return forwarder->GetStatus().activeConnections == 1; }));
  b = Fd();
  EXPECT_TRUE(Eventually([&] { return forwarder->GetStatus().activeConnections == 0; }));
}

// A closed target port fails only that client: it is closed after the failed
// dial and the forwarder goes on accepting.
TEST_F(ForwarderTest, UnreachableTargetClosesOnlyThatClient) {
  auto forwarder = Forwarder("127.0.0.1", testing::ClosedPort());
  ASSERT_TRUE(forwarder->Start().ok());
  for (int i = 0; i < 3; ++i) {
    Fd client = Connect("127.0.0.1", Port(*forwarder));
    ASSERT_TRUE(client.valid());
    std::string got;
    EXPECT_TRUE(testing::ReadToEnd(client.get(), &got));
    EXPECT_EQ(got, "");
  }
  EXPECT_TRUE(Eventually([&] { return forwarder->GetStatus().activeConnections == 0; }));
  EXPECT_TRUE(forwarder->GetStatus().isRunning);
}

// A dial that would last minutes (the target drops SYNs) is counted while it
// runs, and a stop cancels it instead of waiting for it.
TEST_F(ForwarderTest, StopCancelsDialInProgress) {
  testing::StalledListener target;
  auto forwarder = Forwarder("127.0.0.1", target.port());
  ASSERT_TRUE(forwarder->Start().ok());
  Fd client = Connect("127.0.0.1", Port(*forwarder));
  ASSERT_TRUE(client.valid());
  ASSERT_TRUE(Eventually([&] { return forwarder->GetStatus().activeConnections == 1; }));

  auto stopped = std::async(std::launch::async, [&] { return forwarder->Stop().ok(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "stop waited for the dial";
  EXPECT_TRUE(stopped.get());
  std::string got;
  EXPECT_TRUE(testing::ReadToEnd(client.get(), &got));  // closed, not left hanging
  EXPECT_EQ(forwarder->GetStatus().activeConnections, 0);
}

// A client that leaves while its dial hangs (the target drops SYNs) takes the
// dial with it: its relay ends and both descriptors are free at once, not when
// the system gives up on the connect minutes later. Whatever the client sent
// first does not keep the dial alive.
TEST_F(ForwarderTest, ClientLeavingCancelsItsDial) {
  struct Case {
    const char* name;
    std::string early_data;
    bool reset;  // leave with a reset instead of an end of stream
  };
  const Case cases[] = {
      {"closes", "", false},
      {"sends then closes", "GET / HTTP/1.1\r\n\r\n", false},
      {"resets", "", true},
  };
  testing::StalledListener target;
  auto forwarder = Forwarder("127.0.0.1", target.port());
  ASSERT_TRUE(forwarder->Start().ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = testing::OpenDescriptors();
    Fd client = Connect("127.0.0.1", Port(*forwarder));
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(testing::SendAll(client.get(), c.early_data.data(), c.early_data.size()));
    ASSERT_TRUE(Eventually([&] { return forwarder->GetStatus().activeConnections == 1; }));
    if (c.reset) {
      linger hard{1, 0};
      setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    }
    client = Fd();
    EXPECT_TRUE(Eventually([&] { return forwarder->GetStatus().activeConnections == 0; }))
        << "the dial outlived its client";
    EXPECT_TRUE(Eventually([&] { return testing::OpenDescriptors() <= before; }))
        << testing::OpenDescriptors() << " descriptors open, " << before << " before";
  }
}

// What a client sends while the target has not yet answered the dial reaches
// the target once it does.
TEST_F(ForwarderTest, DataSentDuringTheDialArrives) {
  uint16_t target_port = 0;
  Fd listener = testing::Listen("127.0.0.1", 0, &target_port);
  std::vector<Fd> fillers = testing::FillAcceptQueue("127.0.0.1", target_port);
  auto forwarder = Forwarder("127.0.0.1", target_port);
  ASSERT_TRUE(forwarder->Start().ok());
  Fd client = Connect("127.0.0.1", Port(*forwarder));
  ASSERT_TRUE(client.valid());
  ASSERT_TRUE(testing::SendAll(client.get(), "early", 5));
  ASSERT_TRUE(Eventually([&] { return forwarder->GetStatus().activeConnections == 1; }));
  // Room in the accept queue: the forwarder's next SYN (a second or three
  // later) gets through. The fillers leave, so their accepted ends read an
  // end of stream at once.
  fillers.clear();
  timeval tv{15, 0};
  setsockopt(listener.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  Fd server;
  for (int i = 0; i < 5 && !server.valid(); ++i) {
    Fd next(::accept(listener.get(), nullptr, nullptr));
    if (!next.valid()) break;
    setsockopt(next.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    std::string probe;
    if (testing::ReadExactly(next.get(), 5, &probe) && probe == "early") server = std::move(next);
  }
  ASSERT_TRUE(server.valid()) << "the early bytes never reached the target";
  ASSERT_TRUE(testing::SendAll(server.get(), "answer", 6));
  std::string answer;
  EXPECT_TRUE(testing::ReadExactly(client.get(), 6, &answer));
  EXPECT_EQ(answer, "answer");
}

// A stop closes open relays at once; the same forwarder then starts again
// on the same port although the old connections sit in TIME_WAIT.
TEST_F(ForwarderTest, StopClosesRelaysAndPortIsReusableAtOnce) {
  EchoServer echo;
  auto forwarder = Forwarder("127.0.0.1", echo.port());
  ASSERT_TRUE(forwarder->Start().ok());
  std::vector<Fd> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(Connect("127.0.0.1", Port(*forwarder)));
    ASSERT_TRUE(Echoes(clients.back().get(), "ping"));
  }
  ASSERT_TRUE(forwarder->Stop().ok());
  EXPECT_EQ(forwarder->GetStatus().activeConnections, 0);
  EXPECT_FALSE(forwarder->GetStatus().isRunning);
  for (Fd& c : clients) {
    std::string rest;
    EXPECT_TRUE(testing::ReadToEnd(c.get(), &rest));
  }
  EXPECT_FALSE(Connect("127.0.0.1", Port(*forwarder)).valid());
  EXPECT_TRUE(forwarder->Stop().ok());  // stopping a stopped forwarder is fine

  ASSERT_TRUE(forwarder->Start().ok());
  Fd again = Connect("127.0.0.1", Port(*forwarder));
  EXPECT_TRUE(Echoes(again.get(), "again"));
}

TEST_F(ForwarderTest, StartErrors) {
  EchoServer echo;
  uint16_t taken = 0;
  Fd other_program = testing::Listen("127.0.0.1", 1, &taken);

  auto busy = Forwarder("127.0.0.1", echo.port(), true, taken);
  Status s = busy->Start();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "failed to listen on port " + std::to_string(taken) +
                                  ": listen tcp 127.0.0.1:" + std::to_string(taken) +
                                  ": bind: Address already in use");
  EXPECT_FALSE(busy->GetStatus().isRunning);

  auto out_of_range = Forwarder("127.0.0.1", echo.port(), true, 70000);
  s = out_of_range->Start();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(),
            "failed to listen on port 70000: listen tcp: address 70000: invalid port");

  auto twice = Forwarder("127.0.0.1", echo.port());
  ASSERT_TRUE(twice->Start().ok());
  s = twice->Start();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "port forwarder is already running");
  EXPECT_TRUE(Echoes(Connect("127.0.0.1", Port(*twice)).get(), "still serving"));
}

// The listener is on loopback only: the host's other addresses refuse.
TEST_F(ForwarderTest, ListensOnLoopbackOnly) {
  EchoServer echo;
  auto forwarder = Forwarder("127.0.0.1", echo.port());
  ASSERT_TRUE(forwarder->Start().ok());
  EXPECT_TRUE(Echoes(Connect("127.0.0.1", Port(*forwarder)).get(), "v4"));
  if (testing::HaveIpv6Loopback()) {
    EXPECT_TRUE(Echoes(Connect("::1", Port(*forwarder)).get(), "v6"));
  }
  const std::string other = testing::NonLoopbackAddress();
  if (other.empty()) GTEST_SKIP() << "this host has no address besides loopback";
  Fd outside = Connect(other, Port(*forwarder));
  EXPECT_FALSE(outside.valid()) << "reachable on " << other;
  EXPECT_EQ(errno, ECONNREFUSED);
}

// Remote hosts: an IPv6 literal with and without brackets, and a host name.
TEST_F(ForwarderTest, DialsIpv6LiteralsAndHostNames) {
  struct Case {
    std::string remote_host;
    std::string listen_on;
  };
  std::vector<Case> cases = {{"localhost", "127.0.0.1"}};
  if (testing::HaveIpv6Loopback()) {
    cases.push_back({"::1", "::1"});
    cases.push_back({"[::1]", "::1"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote_host);
    EchoServer echo(c.listen_on);
    auto forwarder = Forwarder(c.remote_host, echo.port());
    ASSERT_TRUE(forwarder->Start().ok());
    EXPECT_TRUE(Echoes(Connect("127.0.0.1", Port(*forwarder)).get(), "hello " + c.remote_host));
  }
}

// 1,000 clients at once, each with a 1 KiB round trip, all counted, all
// released.
TEST_F(ForwarderTest, ThousandConnectionBurst) {
  const int kClients = 1000;
  // Clients, echo server and relays of 1,000 connections share this process:
  // about 4,000 sockets (the runtime raised the soft limit to the hard one).
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 5000) GTEST_SKIP() << "open-file limit " << files.rlim_cur << " too low";
  EchoServer echo;
  auto forwarder = Forwarder("127.0.0.1", echo.port());
  ASSERT_TRUE(forwarder->Start().ok());
  const std::string payload = testing::RandomBytes(1024, 3);
  std::vector<Fd> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(Connect("127.0.0.1", Port(*forwarder)));
    ASSERT_TRUE(clients.back().valid()) << "client " << i << ": " << std::strerror(errno);
    ASSERT_TRUE(testing::SendAll(clients.back().get(), payload.data(), payload.size()));
  }
  int echoed = 0;
  for (Fd& c : clients) {
    std::string back;
    if (testing::ReadExactly(c.get(), payload.size(), &back) && back == payload) ++echoed;
  }
  EXPECT_EQ(echoed, kClients);
  EXPECT_EQ(forwarder->GetStatus().activeConnections, kClients);
  clients.clear();
  EXPECT_TRUE(Eventually([&] { return forwarder->GetStatus().activeConnections == 0; }));
}

// Connections over a forwarder's cap, or over the budget of all forwarders,
// are closed as soon as they are accepted; once relays end, their room is
// free again.
TEST(ForwarderLimitsTest, ConnectionsOverTheCapsAreClosedAtOnce) {
  RelayLimits limits;
  limits.relay_descriptors = 6;  // three relays in all
  limits.per_forwarder = 2;
  IoRuntime runtime(2, limits);
  testing::StalledListener target;
  auto forwarder = [&] {
    PortForwarderConfig config;
    config.LocalPort = testing::ClosedPort();
    config.RemoteHost = "127.0.0.1";
    config.RemotePort = target.port();
    config.EnableLog = false;
    auto f = std::make_unique<PortForwarder>(config, runtime);
    EXPECT_TRUE(f->Start().ok());
    return f;
  };
  auto a = forwarder();
  auto b = forwarder();
  auto port = [](const PortForwarder& f) { return static_cast<uint16_t>(f.config().LocalPort); };
  // Connects and tells whether the forwarder closed the connection at once.
  auto closed_at_once = [](Fd& client) {
    timeval tv{2, 0};
    setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    char byte;
    return ::recv(client.get(), &byte, 1, 0) == 0;
  };

  std::vector<Fd> held;
  for (int i = 0; i < 2; ++i) held.push_back(Connect("127.0.0.1", port(*a)));
  ASSERT_TRUE(Eventually([&] { return a->GetStatus().activeConnections == 2; }));
  Fd over_a = Connect("127.0.0.1", port(*a));
  EXPECT_TRUE(closed_at_once(over_a)) << "past the forwarder's cap";

  held.push_back(Connect("127.0.0.1", port(*b)));
  ASSERT_TRUE(Eventually([&] { return b->GetStatus().activeConnections == 1; }));
  Fd over_all = Connect("127.0.0.1", port(*b));
  EXPECT_TRUE(closed_at_once(over_all)) << "past the budget of all forwarders";
  EXPECT_EQ(a->GetStatus().activeConnections, 2);
  EXPECT_EQ(b->GetStatus().activeConnections, 1);

  held.erase(held.begin());  // one of a's clients leaves: its dial ends too
  ASSERT_TRUE(Eventually([&] { return a->GetStatus().activeConnections == 1; }));
  Fd again = Connect("127.0.0.1", port(*b));
  EXPECT_TRUE(Eventually([&] { return b->GetStatus().activeConnections == 2; }));
}

// Pipes come out of the same budget: with no room for one, a bulk transfer
// takes the buffered copy and still arrives unchanged.
TEST(ForwarderLimitsTest, BulkDataWithoutRoomForPipes) {
  RelayLimits limits;
  limits.relay_descriptors = 2;  // one relay's sockets, nothing more
  limits.per_forwarder = 1;
  IoRuntime runtime(1, limits);
  const std::string upload = testing::RandomBytes(4u << 20, 5);
  testing::HashThenAnswerServer target("done");
  PortForwarderConfig config;
  config.LocalPort = testing::ClosedPort();
  config.RemoteHost = "127.0.0.1";
  config.RemotePort = target.port();
  config.EnableLog = false;
  PortForwarder forwarder(config, runtime);
  ASSERT_TRUE(forwarder.Start().ok());
  Fd client = Connect("127.0.0.1", static_cast<uint16_t>(config.LocalPort));
  ASSERT_TRUE(testing::SendAll(client.get(), upload.data(), upload.size()));
  ::shutdown(client.get(), SHUT_WR);
  std::string received;
  ASSERT_TRUE(testing::ReadToEnd(client.get(), &received));
  ASSERT_EQ(received.size(), 8u + 4);
  uint64_t hash;
  std::memcpy(&hash, received.data(), 8);
  EXPECT_EQ(hash, testing::Fnv1a(upload.data(), upload.size()));
  EXPECT_EQ(received.substr(8), "done");
}

// Holds every free descriptor of this process below a lowered soft limit
// until Release() or destruction, which give them and the limit back.
class DescriptorDrought {
 public:
  DescriptorDrought() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 256);
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int i = 0; i < 1024; ++i) {
      int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        exhausted_ = errno == EMFILE;
        break;
      }
      held_.push_back(fd);
    }
  }
  ~DescriptorDrought() { Release(); }
  bool exhausted() const { return exhausted_; }
  void Release() {
    for (int fd : held_) ::close(fd);
    held_.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> held_;
  bool exhausted_ = false;
};

// Out of descriptors, accept fails while the connection waits in the listen
// queue, so the listener stays readable: the forwarder pauses after each
// failure (50 ms) instead of retrying at once, and relays the waiting
// connection as soon as descriptors are back.
TEST(ForwarderDescriptorsTest, AcceptErrorsPauseAndRecover) {
  EchoServer echo;
  IoRuntime runtime(1, RelayLimitsFor(1 << 20));  // no relay limit gets in the way
  PortForwarderConfig config;
  config.LocalPort = testing::ClosedPort();
  config.RemoteHost = "127.0.0.1";
  config.RemotePort = echo.port();
  config.EnableLog = true;
  PortForwarder forwarder(config, runtime);
  ASSERT_TRUE(forwarder.Start().ok());
  wf::testing::LogCapture log;
  // Made while descriptors are free; connected once they are not.
  Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(client.valid());
  timeval tv{10, 0};
  ::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(config.LocalPort));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  size_t errors = 0;
  {
    DescriptorDrought drought;
    ASSERT_TRUE(drought.exhausted());
    // The kernel completes the handshake from the listen queue; only the
    // forwarder's accept needs a descriptor.
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    errors = log.Lines("[PortForwarder] Accept error: ").size();
    EXPECT_EQ(forwarder.GetStatus().activeConnections, 0);
  }
  // One attempt per pause is at most 21 in the second on each listener
  // (127.0.0.1 and ::1: out of descriptors, accept fails on an idle listener
  // too, if its loop tries then); retrying at once logs thousands. A loaded
  // machine only makes fewer.
  EXPECT_GE(errors, 2u) << "accept was not retried";
  EXPECT_LE(errors, 60u) << "accept errors are retried without a pause";
  std::vector<std::string> lines = log.Lines("[PortForwarder] Accept error: ");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "[PortForwarder] Accept error: Too many open files");

  EXPECT_TRUE(Echoes(client.get(), "back in business"));
  EXPECT_TRUE(Eventually([&] { return forwarder.GetStatus().activeConnections == 1; }));
}

}  // namespace
}  // namespace wf::forward
