/*
 * Tests the HTTP and WebSocket routes that start, stop, list and inspect supervised processes. The
 * routes are registered on a fake router, and each handler is called directly by a "METHOD
 * pattern" key. Every RoutesTest builds a Manager from a default Config plus a Hub, registers the
 * routes in SetUp and calls Cleanup in TearDown. Expected bodies come from the same Envelope call
 * the routes use, so the tests pin both the status and the exact message text. One test swaps in a
 * launcher that always refuses, to see how a start error maps to a status. Another runs a real sh
 * child and watches its output and exit through a fake WebSocket subscriber.
 */
#include "process/routes.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/timefmt.h"
#include "fake_websocket.h"
#include "fakes/fake_router.h"
#include "process/internal/starter.h"

namespace wf::process {
namespace {

using wf::testing::FakeRouter;

class RoutesTest : public ::testing::Test {
 protected:
  // Each test gets a fresh router, so this is the only registration that router_.order records.
  void SetUp() override { RegisterProcessRoutes(router_, *manager_, hub_); }
  // The Status is discarded, so a cleanup failure never fails the test.
  void TearDown() override { (void)manager_->Cleanup(); }

  core::Config config_;
  // Initialised from config_, so config_ must stay declared above manager_ for it to be
  // constructed first.
  std::unique_ptr<Manager> manager_ = NewManager(config_);
  Hub hub_;
  FakeRouter router_;
};

TEST_F(RoutesTest, RegistersInRouteTableOrder) {
  // The fake records each registration as "METHOD pattern", in call order.
  EXPECT_EQ(router_.order, (std::vector<std::string>{"POST /process/start", "POST /process/stop",
                                                     "GET /process/list", "GET /process/:id",
                                                     "WS /process/:id/ws"}));
}

// Each case POSTs its body. An empty body is refused by the decoder as "EOF", and a missing
// command fails the 'required' validation, both with 400. A command that cannot be found is a
// start failure and answers 500, not 400.
TEST_F(RoutesTest, RefusedRequests) {
  struct Case {
    std::string pattern, body;
    int status;
    std::string message;
  } cases[] = {
      {"/process/start", "", 400, "EOF"},
      {"/process/start", R"({"name":"x"})", 400,
       "Key: 'StartRequest.Command' Error:Field validation for 'Command' failed on the 'required' "
       "tag"},
      {"/process/start", R"({"name":"a;b","command":"sh"})", 400,
       "process name contains illegal characters"},
      {"/process/start", R"({"name":"x","command":"no-such-cmd-xyz"})", 500,
       "Failed to start process: invalid process config: command not found: no-such-cmd-xyz"},
      {"/process/stop", "{}", 400,
       "Key: 'StopRequest.ProcessID' Error:Field validation for 'ProcessID' failed on the "
       "'required' tag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " " + c.body);
    http::Response res = router_.Call(std::string("POST ") + c.pattern, c.body);
    EXPECT_EQ(res.status, c.status);
    http::Response want;
    // Builds the expected body with the same Envelope call, so only code and message are checked
    // and not the JSON layout.
    want.Envelope(c.status, c.message);
    EXPECT_EQ(res.body, want.body);
  }
}

// An argument the program would not get as itself (on Windows: one cmd
// would act on, passed to a batch file) is the request's fault: 400 with
// the start's failure text, logged like the other start failures.
TEST(RoutesRefusalTest, UnsafeArgumentIsABadRequest) {
  core::Config config;
  const Error refused = Error::WithDetail(
      kErrUnsafeArgument,
      "argument 1: a batch file cannot be given a percent sign: cmd expands it even within quotes");
  // internal::NewManager takes the launch step as a function; this one returns the refusal for
  // every plan, so nothing is spawned.
  std::unique_ptr<Manager> manager = internal::NewManager(
      config, [&](const internal::LaunchPlan&, Info, std::vector<ProcessEventHandler>,
                  internal::SupervisedChild::ExitCallback) {
        return Result<std::shared_ptr<internal::SupervisedChild>>(refused);
      });
  Hub hub;
  FakeRouter router;
  RegisterProcessRoutes(router, *manager, hub);
  http::Response res =
      router.Call("POST /process/start", R"({"name":"b","command":"sh","args":["%COMSPEC%"]})");
  EXPECT_EQ(res.status, 400);
  http::Response want;
  // The reply carries the fixed prefix followed by the refusal's full text, detail included.
  want.Envelope(400, "Failed to start process: " + refused.text());
  EXPECT_EQ(res.body, want.body);
  // A refused start leaves no process registered.
  EXPECT_TRUE(manager->ListProcesses().empty());
}

TEST_F(RoutesTest, InfoAndListOfUnknownAndEmpty) {
  // The params map supplies the value for ":id".
  http::Response info = router_.Call("GET /process/:id", "", {{"id", "core"}});
  EXPECT_EQ(info.body,
            R"({"code":404,"data":null,"message":"Process not found: process 'core' not found"})");
  http::Response list = router_.Call("GET /process/list");
  EXPECT_EQ(list.body, R"({"code":200,"data":[],"message":"Process list retrieved successfully"})");
  // Stopping an unknown id still answers 200 and echoes the id, whereas info on the same id
  // answers 404.
  http::Response stop = router_.Call("POST /process/stop", R"({"processId":"core"})");
  EXPECT_EQ(stop.body,
            R"({"code":200,"data":{"processId":"core"},"message":"Process stopped successfully"})");
}

TEST_F(RoutesTest, SubscriberSeesAChildStartedAfterItAndItsForcedStop) {
  auto ws = std::make_shared<FakeWebSocket>();
  http::Request ws_req;
  ws_req.params = {{"id", "w"}};
  // The subscriber attaches to id "w" before any process with that id exists.
  router_.ws.on_request(ws_req);
  router_.ws.on_open(ws_req, ws);

  http::Response start =
      router_.Call("POST /process/start",
                   R"({"name":"w","command":"sh","args":["-c","echo hi; exec sleep 30"]})");
  EXPECT_EQ(start.body,
            R"({"code":200,"data":{"processId":"w"},"message":"Process started successfully"})");
  // Blocks until a received text contains the fragment; "hi" is the child's echo output.
  ws->WaitForText(R"("data":"hi")");

  http::Response list = router_.Call("GET /process/list");
  Result<Info> info = manager_->GetProcess("w");
  ASSERT_TRUE(info.ok());
  // The list wraps each Info in the same EncodeInfo output, so one process gives a one-element
  // array.
  EXPECT_EQ(list.body, R"({"code":200,"data":[)" + EncodeInfo(*info) +
                           R"(],"message":"Process list retrieved successfully"})");

  // No force given: the default kills at once.
  http::Response stop = router_.Call("POST /process/stop", R"({"processId":"w","force":null})");
  EXPECT_EQ(stop.status, 200);
  // Returns every text received so far. There are exactly two: the output line, then the exit
  // event.
  std::vector<std::string> texts = ws->WaitForText(R"("type":"exit")");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(
      texts[0].find(R"({"type":"data","processId":"w","data":"hi","exitCode":null,"error":"",)"),
      std::string::npos);
  // A child ended by SIGKILL reports exitCode -1 with the signal as its error text.
  EXPECT_NE(
      texts[1].find(
          R"({"type":"exit","processId":"w","data":"","exitCode":-1,"error":"signal: killed",)"),
      std::string::npos);

  // A normal close (code 1000) closes the socket and removes the subscription for "w" from the
  // hub.
  router_.ws.on_close(ws_req, ws, 1000, "websocket: close 1000 (normal)");
  EXPECT_TRUE(ws->closed());
  EXPECT_EQ(hub_.SubscriberCount("w"), 0u);
}

TEST(EncodeInfoTest, FieldsInDeclaredOrder) {
  // The start is a fixed instant and the end comes 1500 ms later. Both are formatted through
  // FormatRfc3339 instead of being written out, so the test does not depend on the formatter's
  // zone or precision.
  const core::SystemTime start{std::chrono::seconds(1737958743)};
  const core::SystemTime end = start + std::chrono::milliseconds(1500);
  // Fields are positional, in the order the JSON shows: id, name, command, args, pid, status,
  // start, end, exitCode, workingDir. std::nullopt args encode as null, while an empty vector
  // encodes as [].
  Info running{"n",          "n",          "sh", std::nullopt, 42, kStatusRunning, start,
               std::nullopt, std::nullopt, ""};
  Info ended{"n", "n", "/bin/x", std::vector<std::string>{}, 7, kStatusError, start,
             end, 3,   "/bin"};
  const std::string s = core::FormatRfc3339(start), e = core::FormatRfc3339(end);
  EXPECT_EQ(EncodeInfo(running),
            R"({"id":"n","name":"n","command":"sh","args":null,"pid":42,"status":"running",)"
            R"("startTime":")" +
                s + R"(","endTime":null,"exitCode":null,"workingDir":""})");
  EXPECT_EQ(EncodeInfo(ended),
            R"({"id":"n","name":"n","command":"/bin/x","args":[],"pid":7,"status":"error",)"
            R"("startTime":")" +
                s + R"(","endTime":")" + e + R"(","exitCode":3,"workingDir":"/bin"})");
}

}  // namespace
}  // namespace wf::process
