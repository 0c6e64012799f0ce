/*
 * Tests the capture manager's start, stop, reload and status behaviour through three kinds of
 * device system. The first lists only loopback and captures live traffic, so it needs root and
 * real DNS queries sent to 127.0.0.1. The second is a scripted packet source whose frames and read
 * failure are fed through a shared, mutex-guarded Script. The third runs the Windows adapter rules
 * over a fake pcap table that records each call. Status is read by polling GetStatus, because
 * frames are counted on the manager's own thread.
 */
#include "capture/manager.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <thread>

#include "capture/internal/device_os.h"
#include "capture/local_address.h"
#include "capture/pcap_source.h"
#include "fakes/fake_capture_devices.h"
#include "fakes/fake_capture_pcap.h"
#include "fakes/frame_builder.h"
#include "fakes/log_capture.h"
#include "fakes/tcp_peers.h"

namespace wf::capture {
namespace {

using testing::BuildFrame;

// Lists only the loopback device, so automatic selection lands on "lo".
class LoopbackOnly : public DeviceSystem {
 public:
  Result<std::vector<Device>> ListDevices() override {
    return std::vector<Device>{Device{"lo", "", {ParseAddress("127.0.0.1")}}};
  }
  // With no default-route interface the manager has nothing route-based to prefer, so it picks
  // from the listed devices.
  std::string DefaultRouteInterface() override { return ""; }
};

void SendDnsQuery(const std::string& name, uint16_t port) {
  // An ASSERT inside a void helper only returns from the helper, and the calling test then carries
  // on.
  ASSERT_TRUE(wf::testing::SendDatagram("127.0.0.1", port, testing::DnsQuery(name)));
}

class ManagerTest : public ::testing::Test {
 protected:
  // Each test gets a fresh manager, so no run or status carries over between tests.
  void SetUp() override { manager_ = NewManager(std::make_unique<LoopbackOnly>()); }
  void RequireRoot() {
    if (geteuid() != 0) GTEST_SKIP() << "live capture needs root";
  }
  // Sends queries until the status counts one under DNS for `name` (bounded).
  bool WaitForDomain(const std::string& name) {
    // Sends the query again on each of up to 100 tries, 50 ms apart (about five seconds in all). A
    // query sent before the capture is attached is never seen.
    for (int i = 0; i < 100; ++i) {
      SendDnsQuery(name, 53);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      CaptureStatus s = manager_->GetStatus();
      // Checks each level before calling at(), which would throw on a missing key.
      if (s.stats && s.stats->count("DNS") && s.stats->at("DNS").count(name)) return true;
    }
    return false;
  }
  std::unique_ptr<Manager> manager_;
};

TEST_F(ManagerTest, StatusBeforeAnyStart) {
  CaptureStatus s = manager_->GetStatus();
  EXPECT_FALSE(s.running);
  EXPECT_FALSE(s.since.has_value());
  EXPECT_FALSE(s.stats.has_value());
  EXPECT_EQ(StatusJson(s), R"({"running":false,"interface":"","interfaceName":"","description":"",)"
                           R"("bpfFilter":"","since":"0001-01-01T00:00:00Z","captured":0})");
  EXPECT_TRUE(manager_->Stop().ok());  // stopping while idle succeeds
}

// Covers a run end to end: the device is chosen automatically, the first start's settings survive
// a second start, and after Stop the last run's device, start time and counters are still
// reported.
TEST_F(ManagerTest, CountsOutgoingPacketsAndKeepsTheLastRunAfterStop) {
  RequireRoot();
  ASSERT_TRUE(manager_->Start({"", "udp port 53"}).ok());
  CaptureStatus s = manager_->GetStatus();
  EXPECT_TRUE(s.running);
  EXPECT_EQ(s.device, "lo");
  EXPECT_EQ(s.bpf_filter, "udp port 53");
  ASSERT_TRUE(s.since.has_value());

  // A second start changes nothing.
  ASSERT_TRUE(manager_->Start({"lo", "tcp"}).ok());
  // The filter is still the first start's.
  EXPECT_EQ(manager_->GetStatus().bpf_filter, "udp port 53");

  ASSERT_TRUE(WaitForDomain("manager.example"));
  ASSERT_TRUE(manager_->Stop().ok());
  CaptureStatus after = manager_->GetStatus();
  EXPECT_FALSE(after.running);
  EXPECT_EQ(after.device, "lo");
  // The start time reported after Stop is that of the run that just ended.
  EXPECT_EQ(after.since, s.since);
  EXPECT_GE(after.captured, 1u);
  ASSERT_TRUE(after.stats.has_value());
  EXPECT_GE(after.stats->at("DNS").at("manager.example"), 1u);

  // Nothing counts once stopped.
  SendDnsQuery("late.example", 53);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(manager_->GetStatus().captured, after.captured);
}

TEST_F(ManagerTest, ALoneFrameIsCountedWithoutFurtherTraffic) {
  RequireRoot();
  ASSERT_TRUE(manager_->Start({"lo", "udp port 53"}).ok());
  SendDnsQuery("alone.example", 53);  // once: nothing follows to push it along
  uint64_t count = 0;
  // Polls every 10 ms for up to two seconds. Expecting exactly 1 also checks the single frame is
  // not counted twice.
  for (int i = 0; i < 200 && count == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    CaptureStatus s = manager_->GetStatus();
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
  CaptureStatus s = manager_->GetStatus();
  EXPECT_TRUE(s.running);
  EXPECT_EQ(s.bpf_filter, "udp port 53 or udp port 5353");
  // The first run's domain is gone, so Reload began counting from zero.
  EXPECT_FALSE(s.stats && s.stats->count("DNS") && s.stats->at("DNS").count("first.example"));
  ASSERT_TRUE(WaitForDomain("second.example"));
  ASSERT_TRUE(manager_->Stop().ok());
}

TEST_F(ManagerTest, OpenAndFilterErrorsCarryLibpcapText) {
  RequireRoot();
  wf::Status bad_filter = manager_->Start({"lo", "udp port ((("});
  ASSERT_FALSE(bad_filter.ok());
  // The filter error keeps libpcap's own compile message.
  EXPECT_NE(bad_filter.error().text().find("syntax error"), std::string::npos)
      << bad_filter.error().text();
  EXPECT_FALSE(manager_->GetStatus().running);

  wf::Status no_device = manager_->Start({"nosuchdev0", ""});
  ASSERT_FALSE(no_device.ok());
  // The open error is prefixed with the device name and ": ".
  EXPECT_TRUE(no_device.error().text().starts_with("nosuchdev0: ")) << no_device.error().text();
  EXPECT_FALSE(manager_->GetStatus().running);
}

// A device whose frames and failure the test scripts.
struct Script {
  // Shared by the test thread, which scripts frames and failure, and the manager's reading thread,
  // which consumes them.
  std::mutex mu;
  // Guarded by mu.
  std::deque<std::vector<uint8_t>> frames;
  // Read returns this as an error only once the frame queue is empty, so queued frames are always
  // delivered first.
  bool fail = false;
  // Counts OpenLive calls, so a test can tell whether Start really reopened the device.
  int opened = 0;
  // Incremented on open and decremented by ScriptedSource's destructor, so zero means every source
  // has been destroyed.
  int open_now = 0;
};

class ScriptedSource : public PacketSource {
 public:
  explicit ScriptedSource(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  ~ScriptedSource() override {
    std::lock_guard lock(script_->mu);
    --script_->open_now;
  }
  // Checks the state in a fixed order: Break ends the read with kEnd, then queued frames are
  // returned, then the scripted failure, else a timeout.
  ReadStatus Read(Frame* out) override {
    if (broken_.load()) return ReadStatus::kEnd;
    {
      std::lock_guard lock(script_->mu);
      if (!script_->frames.empty()) {
        out->bytes = std::move(script_->frames.front());
        script_->frames.pop_front();
        // Frames are decoded as Ethernet, matching what LocalDnsQuery builds.
        DecodeFrame(kLinkTypeEthernet, out->bytes, &out->packet);
        return ReadStatus::kFrame;
      }
      if (script_->fail) return ReadStatus::kError;
    }
    // Waits briefly before reporting a timeout so an idle reading loop does not spin.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ReadStatus::kTimeout;
  }
  void Break() override { broken_.store(true); }
  wf::Status SetFilter(const std::string&, const std::string&) override { return OkStatus(); }
  std::string LastError() const override { return "The interface went down"; }
  // Returning false reports that no driver counters are available.
  bool Counters(uint64_t*, uint64_t*, uint64_t*) const override { return false; }

 private:
  std::shared_ptr<Script> script_;
  std::atomic<bool> broken_{false};
};

class ScriptedDevices : public DeviceSystem {
 public:
  explicit ScriptedDevices(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  Result<std::vector<Device>> ListDevices() override {
    return std::vector<Device>{Device{"fake0", "", {ParseAddress("127.0.0.1")}}};
  }
  std::string DefaultRouteInterface() override { return ""; }
  Result<std::unique_ptr<PacketSource>> OpenLive(const std::string& device) override {
    // Any device other than fake0 fails the way a real open would, with the device name in front.
    if (device != "fake0") return Error(device + ": No such device exists");
    std::lock_guard lock(script_->mu);
    ++script_->opened;
    ++script_->open_now;
    return std::unique_ptr<PacketSource>(std::make_unique<ScriptedSource>(script_));
  }

 private:
  std::shared_ptr<Script> script_;
};

std::vector<uint8_t> LocalDnsQuery(const std::string& name) {
  return BuildFrame({.src = "127.0.0.1",
                     .dst = "127.0.0.53",
                     .protocol = testing::kUdp,
                     .src_port = 40000,
                     .dst_port = 53,
                     .payload = testing::DnsQuery(name)});
}

// Polls `done` for up to two seconds.
template <typename F>
bool Eventually(F done) {
  // 400 tries 5 ms apart is the two seconds. One last check after the loop covers a condition that
  // turned true during the final sleep.
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

TEST(ManagerSourceTest, AFailedReadEndsTheRunAndStartWorksAgain) {
  auto script = std::make_shared<Script>();
  std::unique_ptr<Manager> manager = NewManager(std::make_unique<ScriptedDevices>(script));
  ASSERT_TRUE(manager->Start({"fake0", ""}).ok());
  {
    std::lock_guard lock(script->mu);
    script->frames.push_back(LocalDnsQuery("before.example"));
  }
  // Captured reaches exactly 1 once the reading thread has consumed the queued frame.
  ASSERT_TRUE(Eventually([&] { return manager->GetStatus().captured == 1; }));

  {
    std::lock_guard lock(script->mu);
    script->fail = true;  // the device goes away
  }
  ASSERT_TRUE(Eventually([&] { return !manager->GetStatus().running; }));
  CaptureStatus failed = manager->GetStatus();
  EXPECT_EQ(failed.captured, 1u);  // what was read before stays counted
  EXPECT_EQ(failed.stats->at("DNS").at("before.example"), 1u);

  // The device is back: start opens it again instead of answering success
  // for the dead run.
  {
    std::lock_guard lock(script->mu);
    script->fail = false;
    script->frames.push_back(LocalDnsQuery("after.example"));
  }
  // Start must open a new source here, so the dead run does not count as already running.
  ASSERT_TRUE(manager->Start({"fake0", ""}).ok());
  EXPECT_TRUE(manager->GetStatus().running);
  ASSERT_TRUE(Eventually([&] { return manager->GetStatus().captured == 1; }));
  // The new run starts with fresh counters.
  EXPECT_EQ(manager->GetStatus().stats->at("DNS").count("before.example"), 0u);
  ASSERT_TRUE(manager->Stop().ok());
  std::lock_guard lock(script->mu);
  // Two opens, and none still open after Stop, so the failed run's source was destroyed too.
  EXPECT_EQ(script->opened, 2);
  EXPECT_EQ(script->open_now, 0);
}

TEST(ManagerSourceTest, ClassifierFailureIsAStartErrorAndLeavesNothingOpen) {
  auto script = std::make_shared<Script>();
  std::unique_ptr<Manager> manager = NewManager(
      std::make_unique<ScriptedDevices>(script), []() -> Result<std::unique_ptr<FlowEngine>> {
        // The classifier factory fails after the device was opened. The checks below show the
        // source was then closed and the error passed back from Start.
        return Error::Wrap("ndpi init failed", ndpi::kErrInitModule);
      });
  wf::Status started = manager->Start({"fake0", ""});
  ASSERT_FALSE(started.ok());
  // The error text is the wrapper's message, ": ", then the wrapped error's text.
  EXPECT_EQ(started.error().text(), "ndpi init failed: ndpi_init_detection_module failed");
  EXPECT_FALSE(manager->GetStatus().running);
  std::lock_guard lock(script->mu);
  EXPECT_EQ(script->opened, 1);
  EXPECT_EQ(script->open_now, 0);
}

// The manager on the Windows rules and the capture driver's table, through
// the fakes: what the service does on Windows, run on Linux.
class WindowsManagerTest : public ::testing::Test {
 protected:
  static constexpr char kGuid[] = "{1D3F0E6A-7B7C-4C61-9C11-0A2B3C4D5E6F}";
  void SetUp() override {
    // The fake pcap lists a loopback device and the device whose name is built from the adapter's
    // GUID.
    pcap_.devices = {{"\\Device\\NPF_Loopback", "", {}},
                     {kDevice, "Ethernet driver", {"10.0.0.5"}}};
    manager_ = NewManager(MakeSystem(&wf::testing::FakePcap::WindowsTable()));
  }
  std::unique_ptr<DeviceSystem> MakeSystem(const internal::PcapApi* pcap) {
    auto os = std::make_unique<wf::testing::FakeDeviceOs>(pcap);
    Adapter ethernet;
    ethernet.if_index = 4;
    ethernet.adapter_name = kGuid;
    ethernet.first_ipv4 = ParseAddress("10.0.0.5");
    ethernet.friendly_name = "Ethernet";
    ethernet.description = "Intel(R) Ethernet Connection";
    os->adapters = std::vector<Adapter>{ethernet};
    // The default route's index equals the adapter's if_index, so automatic selection picks the
    // Ethernet adapter.
    os->route_index = 4;
    return internal::NewAdapterDevices(std::move(os));
  }

  // Device name for the adapter: the "\\Device\\NPF_" prefix followed by its GUID.
  const std::string kDevice = std::string("\\Device\\NPF_") + kGuid;
  wf::testing::FakePcap pcap_;
  std::unique_ptr<Manager> manager_;
};

TEST_F(WindowsManagerTest, StartsOnTheRouteDeviceCountsAndStopsBeforeClosing) {
  pcap_.QueueRead({.frame = LocalDnsQuery("one.example")});
  pcap_.QueueRead({.frame = LocalDnsQuery("two.example")});
  ASSERT_TRUE(manager_->Start({"", "udp port 53"}).ok());
  CaptureStatus s = manager_->GetStatus();
  EXPECT_TRUE(s.running);
  EXPECT_EQ(s.device, kDevice);
  EXPECT_EQ(s.interface_name, "Ethernet");
  EXPECT_EQ(s.description, "Intel(R) Ethernet Connection");
  EXPECT_EQ(s.bpf_filter, "udp port 53");
  // Both queued frames are read through the fake table and counted.
  ASSERT_TRUE(Eventually([&] { return manager_->GetStatus().captured == 2; }));
  EXPECT_EQ(manager_->GetStatus().stats->at("DNS").at("two.example"), 1u);
  // The fake records each call with its arguments as text, so these lines pin down what the
  // manager passed to open and compile.
  EXPECT_TRUE(pcap_.HasCall("open_live " + kDevice + " 65536 1 10"));
  EXPECT_TRUE(pcap_.HasCall("compile udp port 53 1 4294967040"));

  ASSERT_TRUE(manager_->Stop().ok());
  EXPECT_EQ(pcap_.OpenHandles(), 0);
  std::vector<std::string> calls = pcap_.Calls();
  auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call); };
  ASSERT_NE(at("breakloop"), calls.end());
  // The loop is broken before the handle is closed, so no read is still running on a closed
  // handle.
  EXPECT_LT(at("breakloop"), at("close " + kDevice));
}

TEST_F(WindowsManagerTest, FailuresKeepTheDriversTextsAndLeaveNothingOpen) {
  pcap_.compile_error = "syntax error in filter expression";
  wf::Status started = manager_->Start({"", "port fifty"});
  ASSERT_FALSE(started.ok());
  // The driver's compile text is returned as it is, without a prefix.
  EXPECT_EQ(started.error().text(), "syntax error in filter expression");
  // A failed compile must not leave the opened handle behind.
  EXPECT_EQ(pcap_.OpenHandles(), 0);
  CaptureStatus s = manager_->GetStatus();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.interface_name, "Ethernet");  // set even though the start failed

  pcap_.compile_error.clear();
  pcap_.open_error = "Error opening adapter: The system cannot find the device specified. (20)";
  started = manager_->Start({"\\Device\\NPF_{00000000-0000-0000-0000-000000000000}", ""});
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().text(), pcap_.open_error);

  // wpcap.dll missing: with no device requested nothing is listed.
  std::unique_ptr<Manager> without = NewManager(MakeSystem(nullptr));
  started = without->Start({"", ""});
  ASSERT_FALSE(started.ok());
  // With no device named, the manager only lists devices and finds none.
  EXPECT_EQ(started.error().text(), "no devices found");
  started = without->Start({kDevice, ""});
  ASSERT_FALSE(started.ok());
  // Naming a device makes the manager try to open it, which reports the load failure.
  EXPECT_EQ(started.error().text(), "couldn't load wpcap.dll");
  // For this failed start the status shows the requested device string as the interface name.
  EXPECT_EQ(without->GetStatus().interface_name, kDevice);
}

TEST_F(WindowsManagerTest, AReadFailureEndsTheRunWithTheDriversText) {
  pcap_.QueueRead({.frame = {}, .rc = PCAP_ERROR, .error = "read error: PacketReceivePacket failed"});
  wf::testing::LogCapture logs;
  ASSERT_TRUE(manager_->Start({kDevice, ""}).ok());
  // The scripted error is returned by the first read, so the run ends without any frames.
  ASSERT_TRUE(Eventually([&] { return !manager_->GetStatus().running; }));
  EXPECT_NE(logs.Text().find("Capture on " + kDevice +
                             " failed: read error: PacketReceivePacket failed"),
            std::string::npos);
  EXPECT_EQ(pcap_.OpenHandles(), 1);  // closed by the next change, as on Linux
  ASSERT_TRUE(manager_->Stop().ok());
  // Stop closes the handle the failed run left open.
  EXPECT_EQ(pcap_.OpenHandles(), 0);
}

}  // namespace
}  // namespace wf::capture
