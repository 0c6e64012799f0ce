/*
 * Drives NvrManager against a real loopback echo server and checks what its id-keyed forwarders do
 * to ports and open clients. Starting under a running id replaces the old forwarder, and a failed
 * start leaves none under that id. Stop, stop-all and cleanup close both the listeners and the
 * relayed clients. Status queries return one entry per distinct requested id. The last test runs
 * start-all and single stops concurrently and reads the captured log to prove that no stop falls
 * inside start-all's walk.
 */
#include "forward/nvr_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fakes/log_capture.h"
#include "fakes/tcp_peers.h"

namespace wf::forward {
namespace {

using testing::Connect;
using testing::EchoServer;

// Opens a fresh connection on each call, so success proves that something is listening on the port
// now, not just that an old connection survives.
bool Echoes(uint16_t port, const std::string& text) {
  testing::Fd fd = Connect("127.0.0.1", port);
  std::string back;
  return fd.valid() && testing::SendAll(fd.get(), text.data(), text.size()) &&
         testing::ReadExactly(fd.get(), text.size(), &back) && back == text;
}

class NvrManagerTest : public ::testing::Test {
 protected:
  // at() throws if the id is absent; the tests rely on every requested id getting an entry, even
  // one that was never started.
  ForwarderStatus StatusOf(const std::string& id) {
    return manager_.GetForwarderStatus({id}).at(id);
  }

  // Declared before manager_, so it is destroyed after it: forwarders still relaying to it are
  // torn down first.
  EchoServer echo_;
  NvrManager manager_;
};

// A second start under a running id replaces the first; the same port is
// free again for the replacement.
TEST_F(NvrManagerTest, StartUnderRunningIdReplacesIt) {
  uint16_t first = testing::ClosedPort();
  uint16_t second = testing::ClosedPort();
  ASSERT_TRUE(manager_.StartForwarder("cam", first, "127.0.0.1", echo_.port()).ok());
  // Kept open across the replacement, so the test can check that replacing a forwarder also closes
  // its relayed clients.
  testing::Fd open_client = Connect("127.0.0.1", first);
  ASSERT_TRUE(Echoes(first, "a"));

  ASSERT_TRUE(manager_.StartForwarder("cam", second, "127.0.0.1", echo_.port()).ok());
  EXPECT_TRUE(Echoes(second, "b"));
  EXPECT_FALSE(Connect("127.0.0.1", first).valid()) << "the old forwarder still listens";
  std::string rest;
  EXPECT_TRUE(testing::ReadToEnd(open_client.get(), &rest)) << "its client was left open";

  // Same id and same port as the running forwarder: this succeeds only because the old one
  // releases the port before the new one binds.
  ASSERT_TRUE(manager_.StartForwarder("cam", second, "127.0.0.1", echo_.port()).ok());
  EXPECT_TRUE(Echoes(second, "same port"));
  EXPECT_TRUE(StatusOf("cam").isRunning);
}

TEST_F(NvrManagerTest, FailedStartLeavesNoForwarderUnderTheId) {
  uint16_t taken = 0;
  // Held by the test so that binding this port fails for the forwarder.
  testing::Fd other_program = testing::Listen("127.0.0.1", 1, &taken);
  ASSERT_TRUE(
      manager_.StartForwarder("cam", testing::ClosedPort(), "127.0.0.1", echo_.port()).ok());
  Status s = manager_.StartForwarder("cam", taken, "127.0.0.1", echo_.port());
  ASSERT_FALSE(s.ok());
  // The manager prefixes the forwarder's own listen error with its own context.
  EXPECT_EQ(s.error().text(), "failed to start port forwarder: failed to listen on port " +
                                  std::to_string(taken) + ": listen tcp 127.0.0.1:" +
                                  std::to_string(taken) + ": bind: Address already in use");
  // The forwarder that was running under the id before the failed start is gone too, not kept as a
  // fallback.
  EXPECT_FALSE(StatusOf("cam").isRunning);
  EXPECT_TRUE(manager_.StopForwarder("cam").error().Is(kErrForwarderNotFound));
}

TEST_F(NvrManagerTest, StopRemovesAndSecondStopIsNotFound) {
  uint16_t port = testing::ClosedPort();
  // An id that was never started yields a distinct not-found error that callers can test with
  // Is().
  Status unknown = manager_.StopForwarder("never");
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(unknown.error().Is(kErrForwarderNotFound));
  EXPECT_EQ(unknown.error().text(), "forwarder not found");

  ASSERT_TRUE(manager_.StartForwarder("cam", port, "127.0.0.1", echo_.port()).ok());
  EXPECT_TRUE(manager_.StopForwarder("cam").ok());
  EXPECT_FALSE(Connect("127.0.0.1", port).valid());
  EXPECT_TRUE(manager_.StopForwarder("cam").error().Is(kErrForwarderNotFound));
}

TEST_F(NvrManagerTest, StatusHasOneEntryPerDistinctId) {
  uint16_t port = testing::ClosedPort();
  ASSERT_TRUE(manager_.StartForwarder("cam", port, "127.0.0.1", echo_.port()).ok());
  testing::Fd a = Connect("127.0.0.1", port);
  testing::Fd b = Connect("127.0.0.1", port);
  std::string back;
  ASSERT_TRUE(testing::SendAll(a.get(), "x", 1) && testing::ReadExactly(a.get(), 1, &back));
  ASSERT_TRUE(testing::SendAll(b.get(), "y", 1) && testing::ReadExactly(b.get(), 1, &back));

  // The duplicate "cam" collapses into one key, and the unknown "other" still gets an entry, so
  // the map holds two entries.
  auto statuses = manager_.GetForwarderStatus({"cam", "other", "cam"});
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_TRUE(statuses["cam"].isRunning);
  EXPECT_EQ(statuses["cam"].activeConnections, 2);
  EXPECT_FALSE(statuses["other"].isRunning);
  EXPECT_EQ(statuses["other"].activeConnections, 0);
  // An empty request yields an empty map, not every known forwarder.
  EXPECT_TRUE(manager_.GetForwarderStatus({}).empty());
}

// Start-all only (re)starts forwarders that are kept: it creates none, stops
// none, and always succeeds.
TEST_F(NvrManagerTest, StartAllNeverCreatesOrStops) {
  uint16_t port = testing::ClosedPort();
  ASSERT_TRUE(manager_.StartForwarder("running", port, "127.0.0.1", echo_.port()).ok());
  // Three rows: an id that is running, an id the manager has never seen, and an id whose flag is
  // false.
  std::vector<NvrConfig> configs = {
      {"running", port, "127.0.0.1", echo_.port(), true},
      {"absent", testing::ClosedPort(), "127.0.0.1", echo_.port(), true},
      {"disabled", testing::ClosedPort(), "127.0.0.1", echo_.port(), false},
  };
  EXPECT_TRUE(manager_.StartAllForwarders(configs).ok());
  // An empty list is also a success.
  EXPECT_TRUE(manager_.StartAllForwarders({}).ok());
  auto statuses = manager_.GetForwarderStatus({"running", "absent", "disabled"});
  EXPECT_TRUE(statuses["running"].isRunning);
  EXPECT_FALSE(statuses["absent"].isRunning);
  EXPECT_FALSE(statuses["disabled"].isRunning);
  // The port still echoes, so the kept forwarder was not stopped.
  EXPECT_TRUE(Echoes(port, "still the same forwarder"));
}

TEST_F(NvrManagerTest, StopAllAndCleanupDropEverything) {
  uint16_t p1 = testing::ClosedPort();
  uint16_t p2 = testing::ClosedPort();
  // Both succeed on a manager with no forwarders.
  EXPECT_TRUE(manager_.StopAllForwarders().ok());
  EXPECT_TRUE(manager_.Cleanup().ok());
  ASSERT_TRUE(manager_.StartForwarder("a", p1, "127.0.0.1", echo_.port()).ok());
  ASSERT_TRUE(manager_.StartForwarder("b", p2, "127.0.0.1", echo_.port()).ok());
  testing::Fd open_client = Connect("127.0.0.1", p1);
  ASSERT_TRUE(Echoes(p1, "x"));
  EXPECT_TRUE(manager_.StopAllForwarders().ok());
  EXPECT_FALSE(Connect("127.0.0.1", p1).valid());
  EXPECT_FALSE(Connect("127.0.0.1", p2).valid());
  std::string rest;
  EXPECT_TRUE(testing::ReadToEnd(open_client.get(), &rest));

  ASSERT_TRUE(manager_.StartForwarder("c", p1, "127.0.0.1", echo_.port()).ok());
  EXPECT_TRUE(manager_.Cleanup().ok());
  // Cleanup releases the port just as stop-all does.
  EXPECT_FALSE(Connect("127.0.0.1", p1).valid());
  EXPECT_FALSE(StatusOf("c").isRunning);
}

// The lines start-all logs for each configuration while it holds its turn.
bool IsStartAllStep(std::string_view line) {
  // These four prefixes cover each per-configuration outcome; the walk's summary line uses a
  // different prefix, checked below.
  for (std::string_view prefix :
       {"[NVR] 未找到端口转发实例: ", "[NVR] 启动端口转发: ", "[NVR] 启动端口转发失败 ",
        "[NVR] 端口转发启动成功: "}) {
    if (line.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

// Start-all and stops take turns: a stop never runs while start-all walks
// its list, where it could drop a forwarder start-all has just found and is
// about to start again. Each round releases both at once; start-all's walk
// over many configurations is long next to a stop, so without turns the
// stop lands inside it. What a stop does (its own lines, its forwarder's)
// must never appear within the walk.
TEST_F(NvrManagerTest, StartAllAndStopsTakeTurns) {
  constexpr int kKept = 8;
  std::vector<NvrConfig> configs;
  for (int i = 0; i < kKept; ++i) {
    const std::string id = "cam" + std::to_string(i);
    const uint16_t port = testing::ClosedPort();
    ASSERT_TRUE(manager_.StartForwarder(id, port, "127.0.0.1", echo_.port()).ok());
    configs.push_back({id, port, "127.0.0.1", echo_.port(), true});
  }
  // The 400 ids the manager never created only lengthen the walk; their port 1 is never bound,
  // because start-all creates nothing.
  for (int i = 0; i < 400; ++i) {
    configs.push_back({"absent" + std::to_string(i), 1, "127.0.0.1", echo_.port(), true});
  }
  wf::testing::LogCapture log;
  for (int round = 0; round < kKept; ++round) {
    // Both threads spin on this flag, so they enter the manager as close together as possible.
    std::atomic<bool> go{false};
    std::thread start_all([&] {
      while (!go.load()) std::this_thread::yield();
      EXPECT_TRUE(manager_.StartAllForwarders(configs).ok());
    });
    std::thread stop([&] {
      while (!go.load()) std::this_thread::yield();
      EXPECT_TRUE(manager_.StopForwarder("cam" + std::to_string(round)).ok());
    });
    go.store(true);
    start_all.join();
    stop.join();
    // Whichever thread went first, the stopped id ends up not running.
    EXPECT_FALSE(StatusOf("cam" + std::to_string(round)).isRunning);
  }
  // Every log line from the capture, in the order it was written.
  std::vector<std::string> lines = log.Lines("[");
  size_t walks = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!IsStartAllStep(lines[i])) continue;
    // A walk: its steps, then its summary, nothing else in between.
    ++walks;
    size_t steps = 0;
    // Advances over one contiguous run of step lines; i then points at the first line after the
    // walk.
    for (; i < lines.size() && IsStartAllStep(lines[i]); ++i) ++steps;
    // A walk must be followed by a line, namely its summary.
    ASSERT_LT(i, lines.size());
    // rfind with position 0 tests for the prefix. A stop line here means the stop ran inside the
    // walk.
    EXPECT_EQ(lines[i].rfind("[NVR] 端口转发启动完成: ", 0), 0u)
        << "within start-all's walk (after " << steps << " lines): " << lines[i];
  }
  // One walk per round. A stop landing mid-walk would split a walk into two runs and raise this
  // count.
  EXPECT_EQ(walks, static_cast<size_t>(kKept));
  for (int i = 0; i < kKept; ++i) {
    // Every kept forwarder has been stopped in its own round.
    EXPECT_FALSE(StatusOf("cam" + std::to_string(i)).isRunning) << i;
  }
}

}  // namespace
}  // namespace wf::forward
