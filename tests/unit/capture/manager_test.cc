#include "capture/manager.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "capture/local_address.h"
#include "capture/packet_builder.h"

namespace wf::capture {
namespace {

// Lists only the loopback device, so automatic selection lands on "lo".
class LoopbackOnly : public DeviceSystem {
 public:
  Result<std::vector<Device>> ListDevices() override {
    return std::vector<Device>{Device{"lo", "", {ParseAddress("127.0.0.1")}}};
  }
  std::string DefaultRouteInterface() override { return ""; }
};

void SendDnsQuery(const std::string& name, uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string q = testing::DnsQuery(name);
  ASSERT_EQ(sendto(fd, q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
            static_cast<ssize_t>(q.size()));
  close(fd);
}

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { manager_ = NewManager(std::make_unique<LoopbackOnly>()); }
  void RequireRoot() {
    if (geteuid() != 0) GTEST_SKIP() << "live capture needs root";
  }
  // Sends queries until the status counts one under DNS for `name` (bounded).
  bool WaitForDomain(const std::string& name) {
    for (int i = 0; i < 100; ++i) {
      SendDnsQuery(name, 53);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      Status s = manager_->Status();
      if (s.stats && s.stats->count("DNS") && s.stats->at("DNS").count(name)) return true;
    }
    return false;
  }
  std::unique_ptr<Manager> manager_;
};

TEST_F(ManagerTest, StatusBeforeAnyStart) {
  Status s = manager_->Status();
  EXPECT_FALSE(s.running);
  EXPECT_FALSE(s.since.has_value());
  EXPECT_FALSE(s.stats.has_value());
  EXPECT_EQ(StatusJson(s), R"({"running":false,"interface":"","interfaceName":"","description":"",)"
                           R"("bpfFilter":"","since":"0001-01-01T00:00:00Z","captured":0})");
  EXPECT_TRUE(manager_->Stop().ok());  // stopping while idle succeeds
}

TEST_F(ManagerTest, CountsOutgoingPacketsAndKeepsTheLastRunAfterStop) {
  RequireRoot();
  ASSERT_TRUE(manager_->Start({"", "udp port 53"}).ok());
  Status s = manager_->Status();
  EXPECT_TRUE(s.running);
  EXPECT_EQ(s.device, "lo");
  EXPECT_EQ(s.bpf_filter, "udp port 53");
  ASSERT_TRUE(s.since.has_value());

  // A second start changes nothing.
  ASSERT_TRUE(manager_->Start({"lo", "tcp"}).ok());
  EXPECT_EQ(manager_->Status().bpf_filter, "udp port 53");

  ASSERT_TRUE(WaitForDomain("manager.example"));
  ASSERT_TRUE(manager_->Stop().ok());
  Status after = manager_->Status();
  EXPECT_FALSE(after.running);
  EXPECT_EQ(after.device, "lo");
  EXPECT_EQ(after.since, s.since);
  EXPECT_GE(after.captured, 1u);
  ASSERT_TRUE(after.stats.has_value());
  EXPECT_GE(after.stats->at("DNS").at("manager.example"), 1u);

  // Nothing counts once stopped.
  SendDnsQuery("late.example", 53);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(manager_->Status().captured, after.captured);
}

TEST_F(ManagerTest, ALoneFrameIsCountedWithoutFurtherTraffic) {
  RequireRoot();
  ASSERT_TRUE(manager_->Start({"lo", "udp port 53"}).ok());
  SendDnsQuery("alone.example", 53);  // once: nothing follows to push it along
  uint64_t count = 0;
  for (int i = 0; i < 200 && count == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Status s = manager_->Status();
    if (s.stats && s.stats->count("DNS") && s.stats->at("DNS").count("alone.example")) {
      count = s.stats->at("DNS").at("alone.example");
    }
  }
  EXPECT_EQ(count, 1u);
  ASSERT_TRUE(manager_->Stop().ok());
}

TEST_F(ManagerTest, ReloadRestartsWithNewSettingsAndFreshCounters) {
  RequireRoot();
  ASSERT_TRUE(manager_->Reload({"lo", "udp port 53"}).ok());  // idle: simply starts
  ASSERT_TRUE(WaitForDomain("first.example"));
  ASSERT_TRUE(manager_->Reload({"lo", "udp port 53 or udp port 5353"}).ok());
  Status s = manager_->Status();
  EXPECT_TRUE(s.running);
  EXPECT_EQ(s.bpf_filter, "udp port 53 or udp port 5353");
  EXPECT_FALSE(s.stats && s.stats->count("DNS") && s.stats->at("DNS").count("first.example"));
  ASSERT_TRUE(WaitForDomain("second.example"));
  ASSERT_TRUE(manager_->Stop().ok());
}

TEST_F(ManagerTest, OpenAndFilterErrorsCarryLibpcapText) {
  RequireRoot();
  wf::Status bad_filter = manager_->Start({"lo", "udp port ((("});
  ASSERT_FALSE(bad_filter.ok());
  EXPECT_NE(bad_filter.error().text().find("syntax error"), std::string::npos)
      << bad_filter.error().text();
  EXPECT_FALSE(manager_->Status().running);

  wf::Status no_device = manager_->Start({"nosuchdev0", ""});
  ASSERT_FALSE(no_device.ok());
  EXPECT_TRUE(no_device.error().text().starts_with("nosuchdev0: ")) << no_device.error().text();
  EXPECT_FALSE(manager_->Status().running);
}

}  // namespace
}  // namespace wf::capture
