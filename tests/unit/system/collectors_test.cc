// The neutral collectors over a scripted backend: the rules that hold on
// every platform whatever the backend reads.
#include <gtest/gtest.h>

#include <memory>

#include "fakes/fake_system_backend.h"
#include "system/manager.h"

namespace wf::system {
namespace {

using wf::testing::FakeSystemBackend;

// Wraps a scripted backend in a Manager with an empty root and a zero duration, so each test's
// answer depends only on the callbacks it sets on the fake.
std::unique_ptr<Manager> Over(std::unique_ptr<FakeSystemBackend> backend) {
  return Manager::FromBackend(std::move(backend), {"", std::chrono::milliseconds(0)});
}

TEST(NeutralCollectorsTest, ProcessesWithoutANameAreLeftOut) {
  auto backend = std::make_unique<FakeSystemBackend>();
  backend->processes = [] {
    ProcessInfo named{4, "System", "unknown", "", 0, 0};
    ProcessInfo unreadable{300, "", "unknown", "", 0, 0};  // path could not be read
    ProcessInfo mine{500, "app.exe", "HOST\\ana", "app.exe -x", 1.5, 0.25f};
    return std::vector<ProcessInfo>{named, unreadable, mine};
  };
  auto m = Over(std::move(backend));
  // Only pids 4 and 500 appear in the expected array, in their listed order. The entry with pid
  // 300 has an empty name and is dropped even though its user is set. The float 0.25f prints as
  // 0.25.
  EXPECT_EQ(*m->Collect(kProcessInfo),
            R"([{"pid":4,"name":"System","user":"unknown","command":"","cpuPercent":0,"memPercent":0},)"
            R"({"pid":500,"name":"app.exe","user":"HOST\\ana","command":"app.exe -x","cpuPercent":1.5,)"
            R"("memPercent":0.25}])");
}

// Each case breaks one or two backend callbacks and expects the collector's own Chinese prefix,
// followed by the backend's message unchanged.
TEST(NeutralCollectorsTest, FailuresCarryTheCollectorsWording) {
  struct Case {
    const char* name;
    std::function<void(FakeSystemBackend&)> damage;
    std::string_view type;
    const char* error;
  };
  const Case cases[] = {
      {"host", [](FakeSystemBackend& b) { b.host = [] { return Result<SystemInfoData>(Error("h")); }; },
       kSystemInfo, "获取 host 信息失败: h"},
      {"memory before processors",
       [](FakeSystemBackend& b) {
         // Both memory and processor facts fail here, yet the expected text is the memory one.
         // system_info must therefore check memory before processors, and swapping those two reads
         // would change the message.
         b.memory = [] { return Result<MemoryStatus>(Error("m")); };
         b.processor = [] { return Result<ProcessorFacts>(Error("p")); };
       },
       kSystemInfo, "获取内存信息失败: m"},
      {"processors",
       [](FakeSystemBackend& b) { b.processor = [] { return Result<ProcessorFacts>(Error("p")); }; },
       kSystemInfo, "获取 CPU 信息失败: p"},
      {"cpu times", [](FakeSystemBackend& b) { b.cpu = [] { return Result<CpuTimes>(Error("t")); }; },
       kCpuInfo, "获取CPU使用率失败: t"},
      {"memory of the cpu answer",
       [](FakeSystemBackend& b) { b.memory = [] { return Result<MemoryStatus>(Error("m")); }; },
       kCpuInfo, "获取内存信息失败: m"},
      {"process list",
       [](FakeSystemBackend& b) {
         b.processes = [] { return Result<std::vector<ProcessInfo>>(Error("l")); };
       },
       kProcessInfo, "获取进程列表失败: l"},
      {"endpoint tables",
       [](FakeSystemBackend& b) {
         b.endpoints = [] { return Result<std::vector<PortConnection>>(Error("e")); };
       },
       kPortInfo, "获取网络连接失败: e"},
      {"interface list",
       [](FakeSystemBackend& b) {
         b.interfaces = [] { return Result<std::vector<InterfaceFacts>>(Error("i")); };
       },
       kNetworkStats, "获取网卡状态失败: i"},
      {"counters of a present interface",
       [](FakeSystemBackend& b) {
         // Counters are asked for per listed interface, so the case lists eth0 as present for the
         // failing counters callback to be reached.
         b.interfaces = [] { return std::vector<InterfaceFacts>{{"eth0", true, 2}}; };
         b.counters = [](const InterfaceFacts&) { return Result<NetworkStatsData>(Error("c")); };
       },
       kNetworkStats, "获取网络IO统计失败: c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = std::make_unique<FakeSystemBackend>();
    c.damage(*backend);
    Result<std::string> r = Over(std::move(backend))->Collect(c.type);
    // Streaming *r prints the unexpected success text when a case does not fail.
    ASSERT_FALSE(r.ok()) << *r;
    EXPECT_EQ(r.error().text(), c.error);
  }
}

// Runs once without a load figure and once with 31. Without one, memoryUsage is derived as used
// over total: 4 / 16 = 25%. With one, the system's 31 is reported as given.
TEST(NeutralCollectorsTest, MemoryLoadIsTheSystemsWhereItHasOne) {
  for (std::optional<uint32_t> load : {std::optional<uint32_t>(), std::optional<uint32_t>(31)}) {
    auto backend = std::make_unique<FakeSystemBackend>();
    // The expected answer reports the second figure as freeMemory 12. usedMemory is 16 − 12 = 4,
    // both in units of 10^9 bytes.
    backend->memory = [load] { return MemoryStatus{16'000'000'000, 12'000'000'000, load}; };
    int samples = 0;
    // Collect samples CPU times twice: the first call gets {1000, 800} and later calls get {2000,
    // 1550}.
    backend->cpu = [&samples] {
      ++samples;
      return samples == 1 ? CpuTimes{1000, 800} : CpuTimes{2000, 1550};
    };
    Result<std::string> cpu = Over(std::move(backend))->Collect(kCpuInfo);
    ASSERT_TRUE(cpu.ok());
    // cpuUsage 25: busy time (total − idle) goes from 200 to 450, so it grows by 250 while total
    // grows by 1000.
    EXPECT_EQ(*cpu, std::string(R"({"cpuUsage":25,"totalMemory":16,"usedMemory":4,"freeMemory":12,)") +
                        (load ? R"("memoryUsage":31})" : R"("memoryUsage":25})"));
  }
}

// Interface 7 fails its counters and is also reported gone. The expected array holds only eth0:
// rx_bytes 10, every other counter 0, and "up" from its true flag.
TEST(NeutralCollectorsTest, AnInterfaceGoneSinceTheListingIsLeftOut) {
  auto backend = std::make_unique<FakeSystemBackend>();
  backend->interfaces = [] {
    return std::vector<InterfaceFacts>{{"eth0", true, 2}, {"usb0", false, 7}};
  };
  backend->counters = [](const InterfaceFacts& f) -> Result<NetworkStatsData> {
    if (f.id == 7) return Error("GetIfEntry2: The system cannot find the file specified.");
    NetworkStatsData d;
    d.rx_bytes = 10;
    return d;
  };
  // Unlike the failing-counters case in the failures test, here the backend says id 7 no longer
  // exists. Its counter error therefore drops that one entry instead of failing the whole answer.
  backend->exists = [](const InterfaceFacts& f) { return f.id != 7; };
  EXPECT_EQ(*Over(std::move(backend))->Collect(kNetworkStats),
            R"([{"iface":"eth0","operstate":"up","rx_bytes":10,"rx_dropped":0,"rx_errors":0,)"
            R"("tx_bytes":0,"tx_dropped":0,"tx_errors":0}])");
}

}  // namespace
}  // namespace wf::system
