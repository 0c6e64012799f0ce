#include "capture/pipeline.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "capture/bounded_queue.h"
#include "capture/packet_builder.h"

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

TEST(PipelineTest, EveryFrameIsCountedOnceAndFlowsKeepTheirOrder) {
  LocalAddressSet local({"10.7.0.1"});
  std::map<uint16_t, std::vector<std::string>> seen;  // aggregator thread only
  size_t total = 0;
  {
    Pipeline pipeline(3, local, [&](std::vector<PacketInfo>& results) {
      for (const PacketInfo& info : results) {
        ++total;
        seen[info.src_port].push_back(info.domain);
      }
    });
    // 40 flows x 100 packets, interleaved; more than the queues hold, so the
    // producer waits for the workers on the way.
    for (int i = 0; i < 100; ++i) {
      for (uint16_t flow = 0; flow < 40; ++flow) {
        ASSERT_TRUE(pipeline.Push(MakeFrame(20000 + flow, i)));
      }
    }
    pipeline.Finish();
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
  LocalAddressSet local({});
  size_t total = 0;
  Pipeline pipeline(2, local, [&](std::vector<PacketInfo>& r) { total += r.size(); });
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(pipeline.Push(MakeFrame(1000 + i, i)));
  pipeline.Cancel();  // the 10 frames sit in partly filled batches
  EXPECT_FALSE(pipeline.Push(MakeFrame(1, 1)));
  pipeline.Finish();
  pipeline.Finish();
  EXPECT_EQ(total, 10u);
}

}  // namespace
}  // namespace wf::capture
