#include "process/hub.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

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
    hub_.AddConnection(id, ws);
    return ws;
  }
  Hub hub_;
};

TEST_F(HubTest, BroadcastReachesOnlyTheSubscribersOfThatId) {
  auto a1 = Subscribe("a");
  auto a2 = Subscribe("a");
  auto b = Subscribe("b");
  ProcessEventHandler handler = hub_.CreateEventHandler();
  handler(Line("a", "one"));
  handler(Line("a", "two"));
  hub_.BroadcastToProcess(Line("nobody", "x"));
  for (const auto& ws : {a1, a2}) {
    ASSERT_EQ(ws->texts().size(), 2u);
    EXPECT_EQ(ws->texts()[0], EncodeMessage(Line("a", "one")));
    EXPECT_EQ(ws->texts()[1], EncodeMessage(Line("a", "two")));
  }
  EXPECT_TRUE(b->texts().empty());
  EXPECT_EQ(hub_.ProcessCount(), 2u);
}

TEST_F(HubTest, AFailedSendDropsOnlyThatSubscriber) {
  auto first = Subscribe("a");
  auto stuck = Subscribe("a", /*accepts=*/false);
  auto last = Subscribe("a");
  hub_.BroadcastToProcess(Line("a", "one"));
  hub_.BroadcastToProcess(Line("a", "two"));
  EXPECT_TRUE(stuck->closed());
  EXPECT_EQ(stuck->send_calls(), 1) << "removed after its first failure";
  EXPECT_EQ(first->texts().size(), 2u);
  EXPECT_EQ(last->texts().size(), 2u);
  EXPECT_EQ(hub_.SubscriberCount("a"), 2u);
}

TEST_F(HubTest, RemoveByIdentityKeepsOrderAndDropsEmptyEntries) {
  auto a1 = Subscribe("a");
  auto a2 = Subscribe("a");
  auto a3 = Subscribe("a");
  FakeWebSocket stranger;
  hub_.RemoveConnection("a", &stranger);
  hub_.RemoveConnection("zzz", a1.get());
  EXPECT_EQ(hub_.SubscriberCount("a"), 3u);

  hub_.RemoveConnection("a", a2.get());
  hub_.BroadcastToProcess(Line("a", "x"));
  EXPECT_EQ(a1->texts().size(), 1u);
  EXPECT_TRUE(a2->texts().empty());
  EXPECT_EQ(a3->texts().size(), 1u);

  hub_.RemoveConnection("a", a1.get());
  hub_.RemoveConnection("a", a3.get());
  EXPECT_EQ(hub_.ProcessCount(), 0u);
  hub_.RemoveConnection("a", a3.get());  // already gone: no change
  EXPECT_EQ(hub_.ProcessCount(), 0u);
}

// About 3 MiB of messages: three times the point where broadcasts start to
// wait for subscribers.
constexpr int kManyLines = 20000;

TEST_F(HubTest, AReadingSubscriberIsWaitedForNotDropped) {
  auto reader = Subscribe("a");
  reader->SetDrain(64 << 10);
  for (int i = 0; i < kManyLines; ++i) hub_.BroadcastToProcess(Line("a", std::to_string(i)));
  EXPECT_FALSE(reader->closed());
  EXPECT_EQ(reader->texts().size(), size_t{kManyLines});
  const std::vector<size_t> queued = reader->queued_at_send();
  EXPECT_LE(*std::max_element(queued.begin(), queued.end()), size_t{1} << 20 | 4096)
      << "the queue stays near its high mark";
}

TEST_F(HubTest, OneReadingSubscriberKeepsTheBroadcastGoing) {
  auto stuck = Subscribe("a");
  auto reader = Subscribe("a");
  reader->SetDrain(64 << 10);
  for (int i = 0; i < kManyLines; ++i) hub_.BroadcastToProcess(Line("a", std::to_string(i)));
  EXPECT_EQ(reader->texts().size(), size_t{kManyLines});
  EXPECT_FALSE(reader->closed());
  // Left to the transport, which drops it at its own queue limit.
  EXPECT_EQ(stuck->texts().size(), size_t{kManyLines});
}

TEST_F(HubTest, SubscribersThatAllStoppedReadingAreDropped) {
  auto stuck1 = Subscribe("a");
  auto stuck2 = Subscribe("a");
  for (int i = 0; i < kManyLines && !stuck1->closed(); ++i) {
    hub_.BroadcastToProcess(Line("a", std::to_string(i)));  // stalls once, 1 s
  }
  EXPECT_TRUE(stuck1->closed());
  EXPECT_TRUE(stuck2->closed());
  EXPECT_LT(stuck1->texts().size(), size_t{kManyLines});
  EXPECT_EQ(hub_.ProcessCount(), 0u);
}

}  // namespace
}  // namespace wf::process
