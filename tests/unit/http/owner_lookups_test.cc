// The Windows caller check's lookup thread against a fake connection table:
// what each caller is told, how many table reads a burst of connections
// costs, and that nothing waits behind a lookup that looks again.
#include "http/internal/owner_lookups.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/mutex.h"
#include "fakes/fake_http_peer_table.h"

namespace wf::http::internal {
namespace {

using namespace std::chrono_literals;
using wf::testing::FakePeerTable;

constexpr char kService[] = "S-1-5-21-1-2-3-1000";

ConnectionEnds Ends(uint16_t client_port) {
  ConnectionEnds e;
  e.client = {127, 0, 0, 1};
  e.server = {127, 0, 0, 1};
  e.client_port = client_port;
  e.server_port = 7121;
  e.client_text = "127.0.0.1:" + std::to_string(client_port);
  return e;
}

PeerOwner Token(std::string user, uint32_t integrity = 0x2000, bool app_container = false) {
  PeerOwner o;
  o.user = std::move(user);
  o.integrity = integrity;
  o.app_container = app_container;
  return o;
}

// The verdicts given, in the order given.
class Verdicts {
 public:
  OwnerLookups::Done For(uint16_t port) {
    return [this, port](std::string refusal) {
      wf::MutexLock lock(mu_);
      got_.emplace_back(port, std::move(refusal));
      changed_.NotifyAll();
    };
  }
  // Waits (10 s at most) for `n` verdicts; those given so far.
  std::vector<std::pair<uint16_t, std::string>> Wait(size_t n) {
    wf::MutexLock lock(mu_);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (got_.size() < n && changed_.WaitUntil(mu_, deadline)) {
    }
    return got_;
  }

 private:
  wf::Mutex mu_;
  wf::CondVar changed_;
  std::vector<std::pair<uint16_t, std::string>> got_ WF_GUARDED_BY(mu_);
};

// Each kind of caller and what it is told; the table reads each one cost.
TEST(OwnerLookupsTest, EachCallerGetsTheRuleVerdict) {
  struct Case {
    const char* name;
    uint32_t pid;  // 0: no process shows
    int from_read;
    Result<PeerOwner> token;
    std::string want;
    int reads;
  } cases[] = {
      {"service user", 300, 1, Token(kService), "", 1},
      {"shows on the third look", 300, 3, Token(kService), "", 3},
      {"another user", 301, 1, Token("S-1-5-21-1-2-3-1001"), "user S-1-5-21-1-2-3-1001, process 301",
       1},
      {"low integrity", 302, 1, Token(kService, 0x1000),
       "user S-1-5-21-1-2-3-1000, process 302, integrity level below medium (0x1000)", 1},
      {"AppContainer", 303, 1, Token(kService, 0x1000, true),
       "user S-1-5-21-1-2-3-1000, process 303, in an AppContainer", 1},
      {"no owner", 0, 1, Token(kService), "peer user: no process of this machine holds 127.0.0.1:50000",
       3},
      {"token unreadable", 304, 1, Error("peer user: OpenProcess 304: Access is denied."),
       "peer user: OpenProcess 304: Access is denied.", 1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto table = std::make_unique<FakePeerTable>();
    FakePeerTable& fake = *table;
    if (c.pid != 0) fake.Show(50000, c.pid, c.from_read);
    fake.Token(c.pid, c.token);
    OwnerLookups lookups(std::move(table), kService, 16);
    Verdicts verdicts;
    ASSERT_TRUE(lookups.Submit(Ends(50000), verdicts.For(50000)).ok());
    auto got = verdicts.Wait(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second, c.want);
    EXPECT_EQ(fake.reads(), c.reads);
  }
}

TEST(OwnerLookupsTest, AFailedTableReadRefusesItsRound) {
  auto table = std::make_unique<FakePeerTable>();
  table->FailReads("peer user: GetExtendedTcpTable: Not enough memory.");
  OwnerLookups lookups(std::move(table), kService, 16);
  Verdicts verdicts;
  ASSERT_TRUE(lookups.Submit(Ends(50000), verdicts.For(50000)).ok());
  auto got = verdicts.Wait(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].second, "peer user: GetExtendedTcpTable: Not enough memory.");
}

// A flood of connections that show no owner (another machine's process, a
// Linux process under Wine) costs the reads of one connection, not of each:
// every lookup due is settled from the same read. Submitting never waits for
// a read in progress.
TEST(OwnerLookupsTest, ABurstOfConnectionsSharesItsTableReads) {
  auto table = std::make_unique<FakePeerTable>();
  FakePeerTable& fake = *table;
  fake.Show(40000, 300);
  fake.Token(300, Token(kService));
  fake.Close();
  OwnerLookups lookups(std::move(table), kService, 1000);
  Verdicts verdicts;
  ASSERT_TRUE(lookups.Submit(Ends(40000), verdicts.For(40000)).ok());
  // The first read has started and is held.
  for (int i = 0; i < 1000 && fake.reads() == 0; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(fake.reads(), 1);
  for (uint16_t port = 50000; port < 50200; ++port) {
    ASSERT_TRUE(lookups.Submit(Ends(port), verdicts.For(port)).ok());
  }
  fake.Open();
  auto got = verdicts.Wait(201);
  ASSERT_EQ(got.size(), 201u);
  EXPECT_EQ(got[0], std::make_pair(uint16_t{40000}, std::string()));
  for (size_t i = 1; i < got.size(); ++i) {
    EXPECT_EQ(got[i].second, "peer user: no process of this machine holds 127.0.0.1:" +
                                 std::to_string(got[i].first));
  }
  // The held read, then three for the 200 together.
  EXPECT_EQ(fake.reads(), 4);
}

// An end that must be looked at again waits on the thread's timer, not in a
// sleep: a connection that comes meanwhile is settled before it.
TEST(OwnerLookupsTest, ALookupThatLooksAgainHoldsUpNoOtherOne) {
  auto table = std::make_unique<FakePeerTable>();
  FakePeerTable& fake = *table;
  fake.Token(300, Token(kService));
  OwnerLookups lookups(std::move(table), kService, 16);
  Verdicts verdicts;
  ASSERT_TRUE(lookups.Submit(Ends(50000), verdicts.For(50000)).ok());
  for (int i = 0; i < 1000 && fake.reads() == 0; ++i) std::this_thread::sleep_for(1ms);
  fake.Show(50001, 300, fake.reads() + 1);
  ASSERT_TRUE(lookups.Submit(Ends(50001), verdicts.For(50001)).ok());
  auto got = verdicts.Wait(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::make_pair(uint16_t{50001}, std::string()));
  EXPECT_EQ(got[1].first, 50000);
}

// Lookups in flight are bounded; a cancelled one frees its place and is
// never answered, and Stop drops those left.
TEST(OwnerLookupsTest, WaitingLookupsAreBoundedAndCancelledOnesDropped) {
  auto table = std::make_unique<FakePeerTable>();
  FakePeerTable& fake = *table;
  fake.Show(50000, 300);
  fake.Show(50001, 300);
  fake.Token(300, Token(kService));
  fake.Close();
  OwnerLookups lookups(std::move(table), kService, 2);
  Verdicts verdicts;
  Result<uint64_t> first = lookups.Submit(Ends(50000), verdicts.For(50000));
  Result<uint64_t> second = lookups.Submit(Ends(50001), verdicts.For(50001));
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  Result<uint64_t> third = lookups.Submit(Ends(50002), verdicts.For(50002));
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error().text(), "peer user: 2 owner lookups already waiting");
  // Cancelled in the held round (or before the next): never answered.
  for (int i = 0; i < 1000 && fake.reads() == 0; ++i) std::this_thread::sleep_for(1ms);
  lookups.Cancel(*second);
  fake.Open();
  // A lookup cancelled before its round never reaches the table.
  for (int i = 0; i < 1000 && verdicts.Wait(0).empty(); ++i) std::this_thread::sleep_for(1ms);
  fake.Close();
  Result<uint64_t> held = lookups.Submit(Ends(50000), verdicts.For(50000));
  ASSERT_TRUE(held.ok());
  for (int i = 0; i < 1000 && fake.reads() < 2; ++i) std::this_thread::sleep_for(1ms);
  Result<uint64_t> later = lookups.Submit(Ends(50001), verdicts.For(50001));
  ASSERT_TRUE(later.ok());
  lookups.Cancel(*later);
  fake.Open();
  auto got = verdicts.Wait(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, 50000) << "the lookup cancelled in its round was answered";
  EXPECT_EQ(got[1].first, 50000) << "the lookup cancelled before its round was answered";
  EXPECT_EQ(fake.reads(), 2);
  // What waits when the service stops is dropped unanswered.
  fake.Close();
  ASSERT_TRUE(lookups.Submit(Ends(50000), verdicts.For(50000)).ok());
  for (int i = 0; i < 1000 && fake.reads() < 3; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(lookups.Submit(Ends(50001), verdicts.For(50001)).ok());
  std::thread stopper([&] { lookups.Stop(); });
  for (int i = 0; i < 10000; ++i) {
    Result<uint64_t> r = lookups.Submit(Ends(50003), verdicts.For(50003));
    if (!r.ok() && r.error().text() == "peer user: the server is stopping") break;
    std::this_thread::sleep_for(1ms);
  }
  fake.Open();
  stopper.join();
  for (const auto& [port, verdict] : verdicts.Wait(0)) EXPECT_NE(port, 50001);
  EXPECT_FALSE(lookups.Submit(Ends(50003), verdicts.For(50003)).ok());
}

// One token read per process and round, however many connections it holds.
TEST(OwnerLookupsTest, AProcessWithManyConnectionsHasItsTokenReadOnce) {
  auto table = std::make_unique<FakePeerTable>();
  FakePeerTable& fake = *table;
  for (uint16_t port = 50000; port < 50050; ++port) fake.Show(port, 300);
  fake.Token(300, Token(kService));
  fake.Close();
  OwnerLookups lookups(std::move(table), kService, 100);
  Verdicts verdicts;
  for (uint16_t port = 50000; port < 50050; ++port) {
    ASSERT_TRUE(lookups.Submit(Ends(port), verdicts.For(port)).ok());
  }
  fake.Open();
  EXPECT_EQ(verdicts.Wait(50).size(), 50u);
  EXPECT_LE(fake.token_reads(300), fake.reads());
}

}  // namespace
}  // namespace wf::http::internal
