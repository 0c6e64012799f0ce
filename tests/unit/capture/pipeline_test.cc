#include "capture/pipeline.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "capture/bounded_queue.h"
#include "fakes/frame_builder.h"

namespace wf::capture {
namespace {

using testing::BuildFrame;

TEST(BoundedQueueTest, CapacityAndClose) {
  BoundedQueue<int> q(4);
  EXPECT_TRUE(q.TryPush(1, 3));
  EXPECT_FALSE(q.TryPush(2, 2));  // 3 + 2 > 4
  EXPECT_TRUE(q.TryPush(3, 1));

  // A producer waiting for room gets it once a consumer takes an item.
  std::thread producer([&] { EXPECT_TRUE(q.Push(5, 2)); });
  int v = 0;
  ASSERT_TRUE(q.Pop(&v));
  EXPECT_EQ(v, 1);
  producer.join();
  ASSERT_TRUE(q.Pop(&v));
  EXPECT_EQ(v, 3);
  ASSERT_TRUE(q.Pop(&v));
  EXPECT_EQ(v, 5);
  EXPECT_TRUE(q.TryPush(4, 10));  // oversized but the queue is empty

  q.Close();
  EXPECT_FALSE(q.Push(6, 1));
  ASSERT_TRUE(q.Pop(&v));  // drains what was queued
  EXPECT_EQ(v, 4);
  EXPECT_FALSE(q.Pop(&v));
}

// A request whose target carries its sequence number: without a Host header
// the packet's domain is the request line's target, so the results show the
// order in which each flow's packets were classified.
Frame MakeFrame(uint16_t src_port, int seq) {
  Frame f;
  f.bytes = BuildFrame({.src = "10.7.0.1",
                        .dst = "10.7.0.2",
                        .src_port = src_port,
                        .dst_port = 8080,
                        .payload = "GET /" + std::to_string(seq) + " HTTP/1.1\r\n\r\n"});
  DecodeFrame(kLinkTypeEthernet, f.bytes, &f.packet);
  return f;
}

std::unique_ptr<Pipeline> MustCreate(size_t workers, const LiveAddresses& local,
                                     Pipeline::Sink sink) {
  Result<std::unique_ptr<Pipeline>> p = Pipeline::Create(workers, NewFlowEngine, local, sink);
  EXPECT_TRUE(p.ok());
  return p.ok() ? std::move(*p) : nullptr;
}

TEST(PipelineTest, EveryFrameIsCountedOnceAndFlowsKeepTheirOrder) {
  LiveAddresses local(LocalAddressSet({"10.7.0.1"}));
  std::map<uint16_t, std::vector<std::string>> seen;  // sink calls never overlap
  size_t total = 0;
  {
    std::unique_ptr<Pipeline> pipeline = MustCreate(3, local, [&](std::vector<PacketInfo>& results) {
      for (const PacketInfo& info : results) {
        ++total;
        seen[info.src_port].push_back(info.domain);
      }
    });
    ASSERT_NE(pipeline, nullptr);
    // 40 flows x 100 packets, interleaved; more than the queues hold, so the
    // producer waits for the workers on the way.
    for (int i = 0; i < 100; ++i) {
      for (uint16_t flow = 0; flow < 40; ++flow) {
        ASSERT_TRUE(pipeline->Push(MakeFrame(20000 + flow, i)));
      }
    }
    pipeline->Finish();
  }
  EXPECT_EQ(total, 4000u);
  EXPECT_EQ(seen.size(), 40u);
  for (auto& [port, list] : seen) {
    SCOPED_TRACE(port);
    ASSERT_EQ(list.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(list[i], "/" + std::to_string(i));
  }
}

TEST(PipelineTest, CancelKeepsAcceptedFramesAndDropsLaterOnes) {
  LiveAddresses local(LocalAddressSet({}));
  size_t total = 0;
  std::unique_ptr<Pipeline> pipeline =
      MustCreate(2, local, [&](std::vector<PacketInfo>& r) { total += r.size(); });
  ASSERT_NE(pipeline, nullptr);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(pipeline->Push(MakeFrame(1000 + i, i)));
  pipeline->Cancel();  // the 10 frames sit in partly filled batches
  EXPECT_FALSE(pipeline->Push(MakeFrame(1, 1)));
  pipeline->Finish();
  pipeline->Finish();
  EXPECT_EQ(total, 10u);
}

TEST(PipelineTest, CreateGivesTheFirstEngineError) {
  LiveAddresses local(LocalAddressSet({}));
  int made = 0;
  FlowEngineFactory failing = [&made]() -> Result<std::unique_ptr<FlowEngine>> {
    if (++made == 2) return Error("ndpi init failed: boom");
    return NewFlowEngine();
  };
  Result<std::unique_ptr<Pipeline>> p =
      Pipeline::Create(3, failing, local, [](std::vector<PacketInfo>&) {});
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().text(), "ndpi init failed: boom");
  EXPECT_EQ(made, 2);  // stops at the first failure
}

TEST(PipelineTest, WorkersPickUpReplacedLocalAddresses) {
  LiveAddresses local(LocalAddressSet({}));
  std::mutex mu;
  std::vector<std::string> directions;  // guarded by mu
  std::unique_ptr<Pipeline> pipeline = MustCreate(1, local, [&](std::vector<PacketInfo>& r) {
    std::lock_guard lock(mu);
    for (const PacketInfo& info : r) directions.push_back(info.direction);
  });
  ASSERT_NE(pipeline, nullptr);
  auto counted = [&] {
    std::lock_guard lock(mu);
    return directions.size();
  };
  ASSERT_TRUE(pipeline->Push(MakeFrame(3000, 0)));
  pipeline->Flush();
  for (int i = 0; i < 500 && counted() < 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(counted(), 1u);
  // An adapter came up with the frames' source address.
  local.Replace(LocalAddressSet({"10.7.0.1"}));
  ASSERT_TRUE(pipeline->Push(MakeFrame(3000, 1)));
  pipeline->Finish();
  EXPECT_EQ(directions, (std::vector<std::string>{"unknown", "uplink"}));
}

}  // namespace
}  // namespace wf::capture
