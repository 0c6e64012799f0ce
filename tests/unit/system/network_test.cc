/*
 * Tests the network_stats collector and adapter matching over a fake sys/class/net. WriteInterface
 * writes ifindex, flags, an alias and six counters numbered from a base. Answers come in ifindex
 * order (lo 1, eth0 2, wg_1 3, tap0 5), not in write order. operstate follows bit 0x1 of flags:
 * 0x9 and 0x1003 are up, 0x1002 and 0x0 are down. The failure test shows that both a missing
 * interface directory and one missing counter file fail the whole answer, each with its own
 * prefix.
 */
#include <gtest/gtest.h>

#include "fake_root.h"
#include "json/json.h"
#include "system/linux_sources.h"
#include "system/manager.h"

namespace wf::system {
namespace {

using testing::FakeRoot;

void WriteInterface(const FakeRoot& root, const std::string& name, int index, const char* flags,
                    const char* alias, uint64_t base) {
  const std::string dir = "sys/class/net/" + name + "/";
  root.Write(dir + "ifindex", std::to_string(index) + "\n");
  root.Write(dir + "flags", std::string(flags) + "\n");
  root.Write(dir + "ifalias", std::string(alias) + "\n");
  const char* counters[] = {"rx_bytes", "rx_dropped", "rx_errors",
                            "tx_bytes", "tx_dropped", "tx_errors"};
  // Counter i gets base + i in the listed order, so lo reads 100..105 and tap0's tx_errors is 505.
  for (int i = 0; i < 6; ++i) {
    root.Write(dir + "statistics/" + counters[i], std::to_string(base + i) + "\n");
  }
}

void WriteInterfaces(const FakeRoot& root) {
  WriteInterface(root, "tap0", 5, "0x1002", "TAP-Windows Adapter V9", 500);  // down
  WriteInterface(root, "lo", 1, "0x9", "", 100);                             // up, loopback
  WriteInterface(root, "eth0", 2, "0x1003", "", 200);                        // up, broadcast
  WriteInterface(root, "wg_1", 3, "0x0", "", 300);                           // no flags
  // A plain file in the directory is skipped, leaving four interfaces.
  root.Write("sys/class/net/bonding_masters", "\n");  // a file, not an interface
}

TEST(NetworkStatsTest, CountersAndStatesInInterfaceOrder) {
  FakeRoot root;
  WriteInterfaces(root);
  auto m = Manager::NewManager({root.path(), {}});
  Result<std::string> text = m->Collect(kNetworkStats);
  ASSERT_TRUE(text.ok()) << text.error().text();
  const std::string first =
      R"([{"iface":"lo","operstate":"up","rx_bytes":100,"rx_dropped":101,"rx_errors":102,)"
      R"("tx_bytes":103,"tx_dropped":104,"tx_errors":105},{"iface":"eth0")";
  // A byte-exact prefix, which also pins the key order.
  EXPECT_EQ(text->substr(0, first.size()), first);
  json::Value list = *json::Decode(*text);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[1]["operstate"], "up");
  EXPECT_EQ(list[2]["iface"], "wg_1");
  EXPECT_EQ(list[2]["operstate"], "down");
  EXPECT_EQ(list[3]["operstate"], "down");
  EXPECT_EQ(list[3]["tx_errors"], 505);
}

TEST(NetworkStatsTest, FailureTexts) {
  FakeRoot root;
  // An empty root has no interface directory, so listing fails.
  auto m = Manager::NewManager({root.path(), {}});
  Result<std::string> text = m->Collect(kNetworkStats);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().text().rfind("获取网卡状态失败: open ", 0), 0u) << text.error().text();

  WriteInterfaces(root);
  // One missing counter file fails the whole answer, not just eth0.
  root.Remove("sys/class/net/eth0/statistics/tx_bytes");
  text = m->Collect(kNetworkStats);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().text().rfind("获取网络IO统计失败: open ", 0), 0u) << text.error().text();
}

// A pattern matches anywhere in a name or alias, ignoring case. '_' stands for one character and
// '%' for any run, and everything else is literal. The empty pattern matches all, joined by
// newlines in ifindex order.
TEST(AdapterMatchTest, MatchesNamesAndAliasesLikeWmi) {
  FakeRoot root;
  WriteInterfaces(root);
  struct Case {
    const char* pattern;
    const char* expected;
  };
  const Case cases[] = {
      {"TAP-Windows", "tap0"},  // by alias
      {"tap-windows", "tap0"},  // case-insensitive
      {"ETH", "eth0"},         {"", "lo\neth0\nwg_1\ntap0"},
      {"e_h", "eth0"},                         // '_' is one character
      {"wg_", "wg_1"},         {"l%o", "lo"},  // '%' is any run
      {"x' OR '1'='1", ""},                    // only ever text
      {"[e]th", ""},                           // no character classes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    Result<std::string> found =
        Manager::NewManager({root.path(), {}})->CheckNetworkAdapter(c.pattern);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, c.expected);
  }
  FakeRoot empty;
  // With no interface directory, matching fails instead of returning an empty text.
  EXPECT_FALSE(MatchAdapters(empty.path(), "x").ok());
}

}  // namespace
}  // namespace wf::system
