#include "process/hub.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/timefmt.h"
#include "fake_websocket.h"

namespace wf::process {
namespace {

core::SystemTime At(int64_t nanos) {
  return core::SystemTime(
      std::chrono::duration_cast<core::SystemTime::duration>(std::chrono::nanoseconds(nanos)));
}

ProcessEvent Line(const std::string& id, const std::string& data) {
  ProcessEvent e;
  e.Type = kEventData;
  e.ProcessID = id;
  e.Data = data;
  e.Timestamp = At(1737958743'500000000);
  return e;
}

TEST(EncodeMessageTest, KeysInOrderAndFieldsByType) {
  const core::SystemTime t = At(1737958743'123456789);
  const std::string ts = "\"timestamp\":\"" + core::FormatRfc3339(t) + "\"}";
  ProcessEvent exit_ok{kEventExit, "p", "ignored", 0, std::nullopt, t};
  ProcessEvent exit_bad{kEventExit, "p", "", 3, Error("exit status 3"), t};
  struct Case {
    std::string name;
    ProcessEvent event;
    std::string want;
  } cases[] = {
      {"data",
       {kEventData, "p", "hello", 0, std::nullopt, t},
       R"({"type":"data","processId":"p","data":"hello","exitCode":null,"error":"",)" + ts},
      {"stderr line",
       {kEventError, "p", "bad <&>", 0, std::nullopt, t},
       R"({"type":"error","processId":"p","data":"bad \u003c\u0026\u003e","exitCode":null,"error":"",)" +
           ts},
      {"invalid bytes",
       {kEventData, "p",
        "\xff"
        "A",
        0, std::nullopt, t},
       R"({"type":"data","processId":"p","data":")"
       "\xef\xbf\xbd"
       R"(A","exitCode":null,"error":"",)" +
           ts},
      {"clean exit", exit_ok,
       R"({"type":"exit","processId":"p","data":"","exitCode":0,"error":"",)" + ts},
      {"failed exit", exit_bad,
       R"({"type":"exit","processId":"p","data":"","exitCode":3,"error":"exit status 3",)" + ts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeMessage(c.event), c.want);
  }
}

class HubTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeWebSocket> Subscribe(const std::string& id, bool accepts = true) {
    auto ws = std::make_shared<FakeWebSocket>(accepts);
    owned_.push_back(ws);
    hub_->AddConnection(id, ws);
    return ws;
  }
  void UseLimits(HubLimits limits) { hub_ = std::make_unique<Hub>(limits); }
  void TearDown() override {
    for (const auto& ws : owned_) ws->StopReading();
  }

  // Declared first, so the hub goes before its subscribers: a fake's
  // reading thread must never drop the last reference to its own fake.
  std::vector<std::shared_ptr<FakeWebSocket>> owned_;
  std::unique_ptr<Hub> hub_ = std::make_unique<Hub>();
};

TEST_F(HubTest, BroadcastReachesOnlyTheSubscribersOfThatId) {
  auto a1 = Subscribe("a");
  auto a2 = Subscribe("a");
  auto b = Subscribe("b");
  ProcessEventHandler handler = hub_->CreateEventHandler();
  handler(Line("a", "one"));
  handler(Line("a", "two"));
  hub_->BroadcastToProcess(Line("nobody", "x"));
  for (const auto& ws : {a1, a2}) {
    ASSERT_EQ(ws->texts().size(), 2u);
    EXPECT_EQ(ws->texts()[0], EncodeMessage(Line("a", "one")));
    EXPECT_EQ(ws->texts()[1], EncodeMessage(Line("a", "two")));
  }
  EXPECT_TRUE(b->texts().empty());
  EXPECT_EQ(hub_->ProcessCount(), 2u);
}

TEST_F(HubTest, AFailedSendDropsOnlyThatSubscriber) {
  auto first = Subscribe("a");
  auto stuck = Subscribe("a", /*accepts=*/false);
  auto last = Subscribe("a");
  hub_->BroadcastToProcess(Line("a", "one"));
  hub_->BroadcastToProcess(Line("a", "two"));
  EXPECT_TRUE(stuck->closed());
  EXPECT_EQ(stuck->send_calls(), 1) << "removed after its first failure";
  EXPECT_EQ(first->texts().size(), 2u);
  EXPECT_EQ(last->texts().size(), 2u);
  EXPECT_EQ(hub_->SubscriberCount("a"), 2u);
}

TEST_F(HubTest, RemoveByIdentityKeepsOrderAndDropsEmptyEntries) {
  auto a1 = Subscribe("a");
  auto a2 = Subscribe("a");
  auto a3 = Subscribe("a");
  FakeWebSocket stranger;
  hub_->RemoveConnection("a", &stranger);
  hub_->RemoveConnection("zzz", a1.get());
  EXPECT_EQ(hub_->SubscriberCount("a"), 3u);

  hub_->RemoveConnection("a", a2.get());
  hub_->BroadcastToProcess(Line("a", "x"));
  EXPECT_EQ(a1->texts().size(), 1u);
  EXPECT_TRUE(a2->texts().empty());
  EXPECT_EQ(a3->texts().size(), 1u);

  hub_->RemoveConnection("a", a1.get());
  hub_->RemoveConnection("a", a3.get());
  EXPECT_EQ(hub_->ProcessCount(), 0u);
  hub_->RemoveConnection("a", a3.get());  // already gone: no change
  EXPECT_EQ(hub_->ProcessCount(), 0u);
}

// About 3 MiB of messages: three times the point where broadcasts start to
// wait for subscribers.
constexpr int kManyLines = 20000;

TEST_F(HubTest, AReadingSubscriberIsWaitedForNotDropped) {
  auto reader = Subscribe("a");
  reader->StartReading(32 << 20);
  for (int i = 0; i < kManyLines; ++i) hub_->BroadcastToProcess(Line("a", std::to_string(i)));
  EXPECT_FALSE(reader->closed());
  EXPECT_EQ(reader->texts().size(), size_t{kManyLines});
  const std::vector<size_t> queued = reader->queued_at_send();
  EXPECT_LE(*std::max_element(queued.begin(), queued.end()), size_t{1} << 20 | 4096)
      << "the queue stays near its high mark";
}

TEST_F(HubTest, OneReadingSubscriberKeepsTheBroadcastGoing) {
  auto stuck = Subscribe("a");
  auto reader = Subscribe("a");
  reader->StartReading(32 << 20);
  for (int i = 0; i < kManyLines; ++i) hub_->BroadcastToProcess(Line("a", std::to_string(i)));
  EXPECT_EQ(reader->texts().size(), size_t{kManyLines});
  EXPECT_FALSE(reader->closed());
  // Left to the transport, which drops it at its own queue limit.
  EXPECT_EQ(stuck->texts().size(), size_t{kManyLines});
}

TEST_F(HubTest, ASlowButSteadyReaderIsWaitedFor) {
  // 16 KiB lines to a reader taking 256 KiB/s: each one written shows
  // progress long before the stall limit, though the queue stays over the
  // high-water mark for seconds.
  UseLimits(HubLimits{.high_water = 64 << 10, .total_queued = 64 << 20,
                      .stall = std::chrono::milliseconds(300)});
  auto reader = Subscribe("a");
  reader->StartReading(256 << 10);
  const std::string line(16 << 10, 'x');
  for (int i = 0; i < 40; ++i) hub_->BroadcastToProcess(Line("a", line));  // about 2 s
  EXPECT_FALSE(reader->closed());
  EXPECT_EQ(reader->texts().size(), 40u);
}

TEST_F(HubTest, AReaderDrainingTheNetworksBufferIsNotTakenForAStalledOne) {
  // The network's buffer in front of a slow reader is full, so it takes
  // none of the queued bytes for longer than the stall limit; the reader
  // still reads from it, which the transport reports as progress without
  // bytes. The broadcast keeps waiting for it, and drops it only once those
  // reports stop.
  UseLimits(HubLimits{.high_water = 64 << 10, .total_queued = 64 << 20,
                      .stall = std::chrono::milliseconds(300)});
  auto reader = Subscribe("a");
  const std::string line(16 << 10, 'x');
  // Four messages take it over the high-water mark without a wait.
  for (int i = 0; i < 4; ++i) hub_->BroadcastToProcess(Line("a", line));
  std::atomic<bool> reading{true};
  std::thread peer([&] {
    while (reading) {
      reader->ReportPeerRead();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::atomic<bool> returned{false};
  std::thread broadcast([&] {
    hub_->BroadcastToProcess(Line("a", line));
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // four stall limits
  EXPECT_FALSE(returned);
  EXPECT_FALSE(reader->closed());
  reading = false;
  peer.join();
  broadcast.join();
  EXPECT_TRUE(reader->closed());
  EXPECT_EQ(hub_->ProcessCount(), 0u);
}

TEST_F(HubTest, PastTheServiceWideBoundTheSlowestSubscribersAreDropped) {
  // Far more room than the two readers take (up to the high-water mark
  // each), so the stuck ones are the furthest behind when it runs out.
  constexpr int64_t kTotal = 8 << 20;
  UseLimits(HubLimits{.high_water = 1 << 20, .total_queued = kTotal,
                      .stall = std::chrono::seconds(30)});
  std::vector<std::shared_ptr<FakeWebSocket>> stuck;
  for (const char* id : {"a", "b", "a", "b"}) stuck.push_back(Subscribe(id));
  auto reader = Subscribe("a");
  reader->StartReading(32 << 20);
  auto fast_b = Subscribe("b");
  fast_b->StartReading(32 << 20);
  // About 10 MiB per ID: more than the bound for each stuck subscriber.
  const std::string line(1000, 'x');
  int64_t peak = 0;
  for (int i = 0; i < kManyLines; ++i) {
    hub_->BroadcastToProcess(Line(i % 2 == 0 ? "a" : "b", line));
    peak = std::max(peak, hub_->QueuedBytes());
  }
  EXPECT_LE(peak, kTotal);
  for (const auto& ws : stuck) EXPECT_TRUE(ws->closed());
  EXPECT_FALSE(reader->closed());
  EXPECT_FALSE(fast_b->closed());
  EXPECT_EQ(reader->texts().size(), size_t{kManyLines / 2});
  EXPECT_EQ(hub_->SubscriberCount("a"), 1u);
  EXPECT_EQ(hub_->SubscriberCount("b"), 1u);
}

TEST_F(HubTest, SubscribersThatAllStoppedReadingAreDropped) {
  auto stuck1 = Subscribe("a");
  auto stuck2 = Subscribe("a");
  for (int i = 0; i < kManyLines && !stuck1->closed(); ++i) {
    hub_->BroadcastToProcess(Line("a", std::to_string(i)));  // stalls once, 2 s
  }
  EXPECT_TRUE(stuck1->closed());
  EXPECT_TRUE(stuck2->closed());
  EXPECT_LT(stuck1->texts().size(), size_t{kManyLines});
  EXPECT_EQ(hub_->ProcessCount(), 0u);
}

}  // namespace
}  // namespace wf::process
