/*
 * Tests RegisterCaptureRoutes through a FakeRouter and a FakeManager. It checks the order in which
 * routes are registered, the code/message/data JSON reply of each route, and how request bodies
 * reach StartConfig. It also checks how GetStatus appears under data. FakeManager records the last
 * config it got and fails on request through its fail field.
 */
#include "capture/routes.h"

#include <gtest/gtest.h>

#include <map>
#include "fakes/fake_router.h"

namespace wf::capture {
namespace {

using wf::testing::FakeRouter;

// Start and Reload store the config they receive and fail with fixed texts while fail is set; Stop
// always succeeds and GetStatus returns status as set.
class FakeManager : public Manager {
 public:
  wf::Status Reload(const StartConfig& c) override {
    last = c;
    // The route puts this text after its own prefix in the 500 reply.
    return fail ? wf::Status(Error("boom")) : OkStatus();
  }
  wf::Status Start(const StartConfig& c) override {
    last = c;
    return fail ? wf::Status(Error("no devices found")) : OkStatus();
  }
  CaptureStatus GetStatus() override { return status; }
  wf::Status Stop() override { return OkStatus(); }

  bool fail = false;
  StartConfig last;
  CaptureStatus status;
};

TEST(CaptureRoutesTest, OrderAndAnswers) {
  FakeRouter router;
  FakeManager manager;
  RegisterCaptureRoutes(router, manager);
  // Routes are registered in this order.
  EXPECT_EQ(router.order, (std::vector<std::string>{"POST /pcap/start", "POST /pcap/reload",
                                                    "POST /pcap/stop", "GET /pcap/status"}));

  struct Case {
    const char* route;
    std::string body;
    bool fail;
    int code;
    std::string message;
  } cases[] = {
      {"POST /pcap/start", "{}", false, 200, "pcap started"},
      {"POST /pcap/start", "", false, 400, "EOF"},
      {"POST /pcap/start", R"({"interface":5})", false, 400,
       "json: cannot unmarshal number into field StartConfig.interface of type string"},
      {"POST /pcap/start", "{}", true, 500, "Failed to start pcap: no devices found"},
      {"POST /pcap/reload", R"({"bpfFilter":"tcp"})", false, 200, "pcap reloaded"},
      {"POST /pcap/reload", "{}", true, 500, "Failed to reload pcap: boom"},
      {"POST /pcap/stop", "", false, 200, "pcap stopped"},
  };
  // An empty body gives 400 "EOF", and a field of the wrong type gives 400 with the decode
  // message. A manager failure gives 500 with the route's prefix. Every reply has a null data
  // field.
  for (Case& c : cases) {
    SCOPED_TRACE(std::string(c.route) + " " + c.body);
    // Set for each case; Stop ignores it.
    manager.fail = c.fail;
    http::Response res = router.Call(c.route, c.body);
    EXPECT_EQ(res.status, c.code);
    json::Value v = json::Value::parse(res.body);
    EXPECT_EQ(v["code"], c.code);
    EXPECT_EQ(v["message"], c.message);
    EXPECT_TRUE(v["data"].is_null());
  }

  // The capitalised key "Interface" still fills Interface, just as the lower-case "interface" was
  // decoded above, and bpfFilter fills BPFFilter.
  router.Call("POST /pcap/start", R"({"Interface":"eth0","bpfFilter":"udp"})");
  EXPECT_EQ(manager.last.Interface, "eth0");
  EXPECT_EQ(manager.last.BPFFilter, "udp");

  manager.status.running = true;
  manager.status.device = "eth0";
  // The status reply renders running and then the device under the name "interface", in that
  // order.
  http::Response res = router.Call("GET /pcap/status");
  EXPECT_EQ(res.status, 200);
  EXPECT_NE(res.body.find(R"("message":"pcap status")"), std::string::npos) << res.body;
  EXPECT_NE(res.body.find(R"("data":{"running":true,"interface":"eth0",)"), std::string::npos)
      << res.body;
}

}  // namespace
}  // namespace wf::capture
