/*
 * Tests Manager's registry and its cross-collector rules over a FakeRoot: the nine type names, the
 * unknown-type error, CollectAll dropping failed collectors, and cpu_info figures and error
 * prefixes. It also checks that system_uuid is kept after the first success, and that system_info
 * keeps record key order. Each test builds its Manager with NewManager over a root path and a zero
 * duration, and several reuse one Manager across tree changes to show which answers are read
 * afresh.
 */
#include "system/manager.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fake_root.h"

namespace wf::system {
namespace {

using testing::FakeRoot;
using testing::WriteHost;

// Sorted alphabetically, to match Types() after sorting.
std::vector<std::string> AllTypes() {
  return {"cpu_info",     "disk_device_info", "disk_size_info", "network_stats",  "port_info",
          "process_info", "system_info",      "system_uuid",    "usb_device_info"};
}

TEST(CollectorRegistryTest, NineTypesAndUnknownType) {
  FakeRoot root;
  auto m = Manager::NewManager({root.path(), std::chrono::milliseconds(0)});
  std::vector<std::string> types = m->Types();
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, AllTypes());
  // The unknown-type error names the requested type.
  Result<std::string> none = m->Collect("gpu_info");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "收集器类型 gpu_info 不存在");
}

TEST(CollectorRegistryTest, CollectAllLeavesFailuresOut) {
  FakeRoot root;
  WriteHost(root);
  root.Remove("etc/machine-id");  // system_info and system_uuid fail
  // An empty mount table and empty directories let the list collectors succeed with nothing found.
  root.Write("proc/self/mountinfo", "");
  root.Mkdir("sys/block");
  root.Mkdir("sys/class/net");
  root.Mkdir("proc/net");
  auto m = Manager::NewManager({root.path(), std::chrono::milliseconds(0)});
  // The map is keyed by type, so keys come out sorted; the two failing types are absent.
  std::map<CollectorType, std::string> all = m->CollectAll();
  std::vector<std::string> keys;
  for (const auto& [k, v] : all) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"cpu_info", "disk_device_info", "disk_size_info",
                                            "network_stats", "port_info", "process_info",
                                            "usb_device_info"}));
  // Every empty list is null.
  for (const char* k :
       {"disk_device_info", "disk_size_info", "network_stats", "port_info", "usb_device_info"}) {
    EXPECT_EQ(all[k], "null") << k;
  }
  // Each value is what Collect gives alone.
  EXPECT_EQ(all["process_info"], *m->Collect(kProcessInfo));
}

TEST(CollectorRegistryTest, CpuAndMemoryFigures) {
  FakeRoot root;
  WriteHost(root);
  // 16 GiB, 12 GiB available: 4 GiB used, a 25% load.
  auto m = Manager::NewManager({root.path(), std::chrono::milliseconds(0)});
  Result<std::string> cpu = m->Collect(kCpuInfo);
  ASSERT_TRUE(cpu.ok()) << cpu.error().text();
  // Both CPU samples read the same unchanged /proc/stat, so busy time does not grow and usage is
  // 0. Memory is in 10^9 bytes: 17179869184 total, 4294967296 used (total − available), and 25%
  // load.
  EXPECT_EQ(*cpu, R"({"cpuUsage":0,"totalMemory":17.179869184,"usedMemory":4.294967296,)"
                  R"("freeMemory":12.884901888,"memoryUsage":25})");

  // 1001 used of 3000 kB is 33.37%, expected as 33.
  root.Write("proc/meminfo", "MemTotal: 3000 kB\nMemAvailable: 1999 kB\n");
  EXPECT_NE(m->Collect(kCpuInfo)->find(R"("memoryUsage":33})"), std::string::npos);

  // The same Manager is reused, so each collect rereads the tree. WriteHost then restores
  // proc/stat before meminfo is removed.
  root.Remove("proc/stat");
  EXPECT_EQ(m->Collect(kCpuInfo).error().text().rfind("获取CPU使用率失败: open ", 0), 0u);
  WriteHost(root);
  root.Remove("proc/meminfo");
  EXPECT_EQ(m->Collect(kCpuInfo).error().text().rfind("获取内存信息失败: open ", 0), 0u);
}

// With an empty root the first read fails. After the machine-id succeeds, changing it and adding a
// product_uuid, which would otherwise win, must not change the answer.
TEST(CollectorRegistryTest, UuidIsCachedAfterTheFirstSuccessOnly) {
  FakeRoot root;
  auto m = Manager::NewManager({root.path(), std::chrono::milliseconds(0)});
  EXPECT_FALSE(m->Collect(kSystemUuid).ok());  // a failure is not cached
  root.Write("etc/machine-id", "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
  const std::string want = R"({"uuid":"3d1219c7-c4c5-404a-aa1f-6d2a48adfda4","platform":"linux"})";
  EXPECT_EQ(*m->Collect(kSystemUuid), want);
  root.Write("etc/machine-id", "00000000000000000000000000000000\n");
  root.Write("sys/class/dmi/id/product_uuid", "4C4C4544-0042-3510-8052-B4C04F4E4D32");
  EXPECT_EQ(*m->Collect(kSystemUuid), want);
}

TEST(CollectorRegistryTest, SystemInfoRecord) {
  FakeRoot root;
  WriteHost(root);
  auto m = Manager::NewManager({root.path(), std::chrono::milliseconds(0)});
  Result<std::string> info = m->Collect(kSystemInfo);
  ASSERT_TRUE(info.ok()) << info.error().text();
  // Keys in record order.
  EXPECT_EQ(info->rfind(R"j({"hostname":"box","distro":"Debian GNU/Linux 12 (bookworm)",)j"
                        R"("platform":"","kernel":"6.1.0-18-amd64","arch":")",
                        0),
            0u);
  // The rest of the record must follow as one contiguous run in this order.
  EXPECT_NE(info->find(R"("build":"3d1219c7-c4c5-404a-aa1f-6d2a48adfda4","uptime":12345,)"
                       R"("freemem":12884901888,"totalmem":17179869184,)"
                       R"("cpuManufacturer":"GenuineIntel Intel(R) Xeon(R) Gold @ 2.90GHz",)"
                       R"("cpuCore":4,"cpuPhysicalCores":4,"speed":2.904})"),
            std::string::npos)
      << *info;
}

}  // namespace
}  // namespace wf::system
