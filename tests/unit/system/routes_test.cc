/*
 * Tests the HTTP routes RegisterSystemRoutes adds, through a FakeRouter that records registration
 * order and answers GET requests. The fixture writes a fake host tree (WriteHost, two network
 * interfaces and one mount), builds a Manager over it and registers the routes. Each answer is a
 * JSON envelope with code, message and data. The tests check the status, the exact or prefixed
 * message, which collectors /system/all keeps, the disk filter and the adapter pattern.
 */
#include "system/routes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "fake_root.h"
#include "json/json.h"
#include "fakes/fake_router.h"

namespace wf::system {
namespace {

using testing::FakeRoot;
using testing::WriteHost;

using wf::testing::FakeRouter;

class SystemRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteHost(root_);
    root_.Write("sys/class/net/eth0/flags", "0x1003\n");
    root_.Write("sys/class/net/eth0/ifindex", "2\n");
    root_.Write("sys/class/net/tap9/flags", "0x1002\n");
    root_.Write("sys/class/net/tap9/ifindex", "3\n");
    // Only tap9 has an alias; eth0 can be matched by its name alone.
    root_.Write("sys/class/net/tap9/ifalias", "TAP-Windows Adapter V9\n");
    // The single mount, /dev/sda1 on /, is what disk sizes report; the drive filter cases match it
    // by mount point or by device.
    root_.Write("proc/self/mountinfo", "27 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
    RegisterSystemRoutes(router_, *manager_);
  }

  json::Value Json(const http::Response& res) { return *json::Decode(res.body); }

  FakeRoot root_;
  // Built from root_.path() during member initialisation, so root_ must stay declared above
  // manager_; members initialise in declaration order.
  std::unique_ptr<Manager> manager_ =
      Manager::NewManager({root_.path(), std::chrono::milliseconds(0)});
  FakeRouter router_;
};

TEST_F(SystemRoutesTest, RegistersInRouteTableOrder) {
  EXPECT_EQ(router_.order,
            (std::vector<std::string>{"GET /system/all", "GET /system/info", "GET /system/uuid",
                                      "GET /system/cpu", "GET /system/processes",
                                      "GET /system/ports", "GET /system/network", "GET /system/usb",
                                      "GET /system/disk/devices", "GET /system/disk/sizes",
                                      "GET /system/types", "GET /system/adapter"}));
}

TEST_F(SystemRoutesTest, SuccessAndFailureAnswers) {
  struct Case {
    const char* path;
    int status;
    const char* message;  // exact, or a prefix when it ends in ": "
  };
  const Case cases[] = {
      {"/system/info", 200, "System information collected successfully"},
      {"/system/uuid", 200, "System UUID collected successfully"},
      {"/system/cpu", 200, "CPU information collected successfully"},
      {"/system/processes", 200, "Process information collected successfully"},
      {"/system/usb", 200, "USB device information collected successfully"},
      {"/system/disk/sizes", 200, "Filesystem size information collected successfully"},
      // No /proc/net/tcp and no /sys/block in this tree.
      {"/system/ports", 500, "Failed to collect port information: 获取网络连接失败: "},
      {"/system/disk/devices", 500, "Failed to collect disk device information: open "},
      // eth0 has no statistics folder.
      {"/system/network", 500, "Failed to collect network stats: 获取网络IO统计失败: open "},
  };
  // A directory where the TCP table is expected makes the ports collector fail when it reads,
  // giving the 500 case.
  root_.Mkdir("proc/net/tcp");  // unreadable as a table
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    http::Response res = router_.Get(c.path);
    EXPECT_EQ(res.status, c.status);
    json::Value v = Json(res);
    EXPECT_EQ(v["code"], c.status);
    const std::string message = v["message"];
    // A message ending in a space is a prefix: rfind(prefix, 0) == 0 tests "starts with", and
    // failed answers must carry null data.
    if (std::string_view(c.message).back() == ' ') {
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
      EXPECT_TRUE(v["data"].is_null());
    } else {
      EXPECT_EQ(message, c.message);
    }
  }
  // With no USB bus in this tree the collector still succeeds, and its empty list is encoded as
  // null data.
  EXPECT_TRUE(Json(router_.Get("/system/usb"))["data"].is_null());
}

TEST_F(SystemRoutesTest, AllTypesAndDiskFilter) {
  http::Response all = router_.Get("/system/all");
  EXPECT_EQ(all.status, 200);
  json::Value v = Json(all);
  EXPECT_EQ(v["message"], "All system information collected successfully");
  // Network and disk devices fail in this tree and are left out.
  std::vector<std::string> keys;
  for (auto& [k, val] : v["data"].items()) keys.push_back(k);
  // The expected keys are in alphabetical order, and network_stats and disk_device_info are the
  // two absent ones.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"cpu_info", "disk_size_info", "port_info", "process_info",
                                      "system_info", "system_uuid", "usb_device_info"}));

  json::Value types = Json(router_.Get("/system/types"));
  EXPECT_EQ(types["message"], "Supported collector types retrieved successfully");
  // Nine types are listed, including the two collectors that fail in this tree.
  EXPECT_EQ(types["data"].size(), 9u);

  // Percent-encoded drive values: "/" matches the mount point and "/dev/sda1" the device. "C:"
  // matches nothing, so data is null. An empty drive applies no filter and returns the one mount.
  EXPECT_EQ(Json(router_.Get("/system/disk/sizes", "drive=%2F"))["data"].size(), 1u);
  EXPECT_EQ(Json(router_.Get("/system/disk/sizes", "drive=%2Fdev%2Fsda1"))["data"].size(), 1u);
  EXPECT_TRUE(Json(router_.Get("/system/disk/sizes", "drive=C%3A"))["data"].is_null());
  EXPECT_EQ(Json(router_.Get("/system/disk/sizes", "drive="))["data"].size(), 1u);
}

TEST_F(SystemRoutesTest, AdapterCheck) {
  struct Case {
    const char* query;
    const char* result;
  };
  const Case cases[] = {
      {"", "tap9"},  // the default pattern is "TAP-Windows", found by alias
      {"pattern=", "tap9"},
      {"pattern=ETH", "eth0"},
      {"pattern=%25", "eth0\ntap9"},
      {"pattern=nothing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    http::Response res = router_.Get("/system/adapter", c.query);
    // The body is compared byte for byte, so the key order code, data, message is fixed. The
    // newline between names appears as the JSON escape \n.
    EXPECT_EQ(res.body, std::string(R"({"code":200,"data":{"result":")") +
                            (std::string(c.result) == "eth0\ntap9" ? "eth0\\ntap9" : c.result) +
                            R"("},"message":"Network adapter check completed"})");
  }
  // Without sys/class/net the check cannot list interfaces and answers 500 with a message starting
  // at the open failure.
  root_.Remove("sys/class/net");
  http::Response res = router_.Get("/system/adapter");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(
      Json(res)["message"].get<std::string>().rfind("Failed to check network adapter: open ", 0),
      0u);
}

}  // namespace
}  // namespace wf::system
