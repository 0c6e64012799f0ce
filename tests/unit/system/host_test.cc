/*
 * Tests the system_info collector, CPU time sampling and the usage formula, and the system UUID,
 * over the tree written by WriteHost. ReadSystemInfo goes through a fresh Manager each call and
 * decodes the answer, so comparisons are between JSON values. The tests cover the expected record,
 * two fallbacks (current clock without cpufreq, os-release under usr/lib), step-specific error
 * texts, the /proc/stat arithmetic, and the choice between product_uuid and machine-id.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "fake_root.h"
#include "json/json.h"
#include "system/linux_sources.h"
#include "system/manager.h"

namespace wf::system {
namespace {

using testing::FakeRoot;
using testing::WriteHost;

// The system_info collector over the tree: its answer, decoded, or its error.
Result<json::Value> ReadSystemInfo(const std::string& root) {
  Result<std::string> text = Manager::NewManager({root, {}})->Collect(kSystemInfo);
  if (!text.ok()) return text.error();
  return json::Decode(*text);
}

TEST(SystemInfoTest, ReadsEveryFieldFromTheTree) {
  FakeRoot root;
  WriteHost(root);
  Result<json::Value> info = ReadSystemInfo(root.path());
  ASSERT_TRUE(info.ok()) << info.error().text();
  // arch comes from the running kernel, not the tree, so it is compared against the real uname
  // machine.
  struct utsname uts {};
  ASSERT_EQ(::uname(&uts), 0);
  // build is the 32-digit machine-id lowercased and split 8-4-4-4-12. uptime 12345 is 12345.67
  // truncated. freemem is MemAvailable 12582912 kB × 1024, and totalmem is 16777216 × 1024. speed
  // 2.904 comes from cpuinfo_max_freq 2904000 kHz. cpuCore 4 is package 0's 2 cores × 2 threads,
  // and cpuPhysicalCores 4 counts the pairs (0,0), (0,1), (1,0) and (1,1).
  EXPECT_EQ(*info, json::Value::parse(R"j({"hostname":"box","distro":"Debian GNU/Linux 12 (bookworm)",)j"
                                      R"j("platform":"","kernel":"6.1.0-18-amd64","arch":")j" +
                                      std::string(uts.machine) +
                                      R"j(","release":"6.1.0-18-amd64",)j"
                                      R"j("build":"3d1219c7-c4c5-404a-aa1f-6d2a48adfda4",)j"
                                      R"j("uptime":12345,"freemem":12884901888,)j"
                                      R"j("totalmem":17179869184,)j"
                                      // The maximum clock, not the current one; two
                                      // decimals in the text only.
                                      R"j("cpuManufacturer":"GenuineIntel Intel(R) Xeon(R) Gold @ 2.90GHz",)j"
                                      // Logical processors of package 0, and
                                      // (package, core) pairs.
                                      R"j("cpuCore":4,"cpuPhysicalCores":4,"speed":2.904})j"));
}

TEST(SystemInfoTest, WithoutCpufreqTheCurrentClockServesAndOsReleaseMayLiveInUsrLib) {
  FakeRoot root;
  WriteHost(root);
  // Without cpufreq, "cpu MHz 1200.000" gives speed 1.2 and the text "1.20GHz".
  root.Remove("sys/devices/system/cpu/cpu0/cpufreq");
  root.Remove("etc/os-release");
  // The value's single quotes must be stripped like double quotes.
  root.Write("usr/lib/os-release", "PRETTY_NAME='Alpine Linux v3.19'\n");
  Result<json::Value> info = ReadSystemInfo(root.path());
  ASSERT_TRUE(info.ok()) << info.error().text();
  EXPECT_EQ((*info)["distro"], "Alpine Linux v3.19");
  EXPECT_EQ((*info)["cpuManufacturer"], "GenuineIntel Intel(R) Xeon(R) Gold @ 1.20GHz");
  EXPECT_DOUBLE_EQ((*info)["speed"].get<double>(), 1.2);
}

TEST(SystemInfoTest, FailuresCarryTheStepsMessage) {
  struct Case {
    const char* name;
    std::function<void(const FakeRoot&)> damage;
    std::string expected;  // exact text, or a prefix ending in ": "
  };
  const Case cases[] = {
      {"machine id not 32 hex digits",
       [](const FakeRoot& r) { r.Write("etc/machine-id", "uninitialized\n"); },
       "获取 host 信息失败: HostID incorrect: \"uninitialized\"\n"},
      {"machine id missing", [](const FakeRoot& r) { r.Remove("etc/machine-id"); },
       "获取 host 信息失败: open "},
      {"no memory figures", [](const FakeRoot& r) { r.Write("proc/meminfo", "MemTotal: 1 kB\n"); },
       "获取内存信息失败: "},
      {"no processors", [](const FakeRoot& r) { r.Write("proc/cpuinfo", "\n"); },
       "获取 CPU 信息失败: no processor in /proc/cpuinfo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRoot root;
    WriteHost(root);
    c.damage(root);
    Result<json::Value> info = ReadSystemInfo(root.path());
    ASSERT_FALSE(info.ok());
    // rfind(prefix, 0) == 0 is a starts-with test, used for messages whose tail is a system error
    // text.
    if (c.expected.back() == ' ') {
      EXPECT_EQ(info.error().text().rfind(c.expected, 0), 0u) << info.error().text();
    } else {
      EXPECT_EQ(info.error().text(), c.expected);
    }
  }
}

// The cpu line sums its first eight fields: 100+0+50+800+50+0+0+0 = 1000, leaving out guest 10.
// Idle is idle 800 plus iowait 50 = 850.
TEST(CpuTest, TimesLeaveGuestOutAndCountIowaitAsIdle) {
  FakeRoot root;
  WriteHost(root);
  Result<CpuTimes> t = ReadCpuTimes(root.path());
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->total, 1000u);
  EXPECT_EQ(t->idle, 850u);
}

TEST(CpuTest, UsageBetweenSamples) {
  struct Case {
    CpuTimes a, b;
    double expected;
  };
  // Usage is the growth in busy time (total − idle) over the growth in total, held within 0..100.
  // In the last case busy grows by 300 against a total growth of 100, giving 100.
  const Case cases[] = {
      {{1000, 800}, {2000, 1550}, 25},  // busy 200 -> 450 of 1000 more
      {{1000, 800}, {2000, 1800}, 0},   // busy did not grow
      {{1000, 800}, {1000, 700}, 100},  // busy grew, total did not
      {{1000, 800}, {1100, 600}, 100},  // more busy than total: clamped
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(CpuUsage(c.a, c.b), c.expected);
  }
}

// A valid product_uuid wins and is lowercased. Placeholder texts, including empty, fall back to
// the machine-id; without either, the read fails.
TEST(SystemUuidTest, ProductUuidWhenValidElseMachineId) {
  FakeRoot root;
  WriteHost(root);
  root.Write("sys/class/dmi/id/product_uuid", "4C4C4544-0042-3510-8052-B4C04F4E4D32\n");
  EXPECT_EQ(*ReadSystemUuid(root.path()), "4c4c4544-0042-3510-8052-b4c04f4e4d32");
  for (const char* invalid : {"Default string", "-", "To Be Filled By O.E.M.", ""}) {
    SCOPED_TRACE(invalid);
    root.Write("sys/class/dmi/id/product_uuid", invalid);
    EXPECT_EQ(*ReadSystemUuid(root.path()), "3d1219c7-c4c5-404a-aa1f-6d2a48adfda4");
  }
  root.Remove("etc/machine-id");
  EXPECT_FALSE(ReadSystemUuid(root.path()).ok());
}

}  // namespace
}  // namespace wf::system
