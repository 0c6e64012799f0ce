/*
 * Tests the NVR forwarder routes that RegisterNvrRoutes puts on a FakeRouter, posting raw JSON
 * bodies and comparing each whole answer envelope as text. SetUp registers the routes before every
 * test, and all routes act on the one NvrManager the fixture owns. The EchoServer is the remote
 * target for starts that should succeed. ClosedPort supplies free local ports. Tests read state
 * back through the status route or the manager directly, so a start, status, stop sequence checks
 * what each call left behind.
 */
#include "forward/routes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fakes/tcp_peers.h"
#include "fakes/fake_router.h"

namespace wf::forward {
namespace {

using wf::testing::FakeRouter;

// Builds the exact answer text with the fields in the order code, data, message. Data is inserted
// raw, so it is "null" or a JSON object. Message is inserted unescaped, so a line break must be
// passed already escaped.
std::string Envelope(int code, const std::string& data, const std::string& message) {
  return R"({"code":)" + std::to_string(code) + R"(,"data":)" + data + R"(,"message":")" + message +
         R"("})";
}

// The text a failed 'required' rule produces. For example, ("StopForwardRequest", "ID") gives
// "Key: 'StopForwardRequest.ID' Error:Field validation for 'ID' failed on the 'required' tag".
std::string Required(const std::string& record, const std::string& field) {
  return "Key: '" + record + "." + field + "' Error:Field validation for '" + field +
         "' failed on the 'required' tag";
}

class NvrRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterNvrRoutes(router_, manager_); }

  // The remote side is always the fixture's echo server on loopback, so only the id and the local
  // port vary between tests.
  std::string StartBody(const std::string& id, uint16_t port) {
    return R"({"id":")" + id + R"(","localPort":)" + std::to_string(port) +
           R"(,"remoteHost":"127.0.0.1","remotePort":)" + std::to_string(echo_.port()) + "}";
  }

  // Members are destroyed in reverse order, so echo_ is still listening while manager_ and router_
  // are torn down.
  testing::EchoServer echo_;
  NvrManager manager_;
  FakeRouter router_;
};

// Registration order is checked as a whole list, so adding or moving a route changes this
// expectation.
TEST_F(NvrRoutesTest, RegistersInRouteTableOrder) {
  EXPECT_EQ(router_.order,
            (std::vector<std::string>{"POST /nvr/start-all", "POST /nvr/stop-all",
                                      "POST /nvr/start", "POST /nvr/stop", "POST /nvr/status"}));
}

TEST_F(NvrRoutesTest, BindingFailuresAnswer400) {
  // The two characters backslash and n are the JSON escape for a line break, because Envelope does
  // not escape the message.
  const std::string start_line = "\\n";  // lines are joined by a line break
  struct Case {
    std::string path, body, message;
  };
  // A localPort of 0 fails 'required' just as an absent one does. An empty object reports all four
  // fields in declaration order, joined by line breaks. A JSON null list counts as missing, and a
  // nested error names the path through "configs".
  const Case cases[] = {
      {"/nvr/start", R"({"id":"cam","remoteHost":"h","remotePort":80})",
       Required("StartForwardRequest", "LocalPort")},
      {"/nvr/start", R"({"id":"cam","localPort":0,"remoteHost":"h","remotePort":80})",
       Required("StartForwardRequest", "LocalPort")},
      {"/nvr/start", "{}",
       Required("StartForwardRequest", "ID") + start_line +
           Required("StartForwardRequest", "LocalPort") + start_line +
           Required("StartForwardRequest", "RemoteHost") + start_line +
           Required("StartForwardRequest", "RemotePort")},
      {"/nvr/start", R"({"id":"cam","localPort":"80"})",
       "json: cannot unmarshal string into field StartForwardRequest.localPort of type int64"},
      {"/nvr/stop", R"({"id":""})", Required("StopForwardRequest", "ID")},
      {"/nvr/stop", "", "EOF"},
      {"/nvr/status", "{}", Required("GetStatusRequest", "IDs")},
      {"/nvr/status", R"({"ids":null})", Required("GetStatusRequest", "IDs")},
      {"/nvr/start-all", R"({"configs":null})", Required("StartAllRequest", "Configs")},
      {"/nvr/start-all", R"({"configs":[{"localPort":"x"}]})",
       "json: cannot unmarshal string into field NvrConfig.configs.localPort of type int64"},
  };
  // The trace labels any failure with the path and body of the case that produced it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    http::Response res = router_.Post(c.path, c.body);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, Envelope(400, "null", c.message));
  }
}

// Targets that can never be dialled are refused before anything starts, in
// the form of the other validation failures; nothing runs under the id.
TEST_F(NvrRoutesTest, ImpossibleTargetsAnswer400) {
  // Like Required but for any validation tag, so range and character rules can be named.
  auto failed_on = [](const std::string& field, const std::string& tag) {
    return "Key: 'StartForwardRequest." + field + "' Error:Field validation for '" + field +
           "' failed on the '" + tag + "' tag";
  };
  struct Case {
    std::string remote_host, remote_port, message;
  };
  const Case cases[] = {
      {"127.0.0.1", "-1", failed_on("RemotePort", "min")},
      {"127.0.0.1", "65536", failed_on("RemotePort", "max")},
      {"127.0.0.1", "4294967376", failed_on("RemotePort", "max")},  // 2^32 + 80
      {"127.0.0.1", "-9223372036854775808", failed_on("RemotePort", "min")},
      {"127.0.0.1\\u0000.evil.example", "80", failed_on("RemoteHost", "excludesrune")},
      {"\\u0000", "70000",
       failed_on("RemoteHost", "excludesrune") + "\\n" + failed_on("RemotePort", "max")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote_host + " " + c.remote_port);
    // The local port is free, so a refusal here can only come from the remote fields.
    const std::string body = R"({"id":"cam","localPort":)" +
                             std::to_string(testing::ClosedPort()) + R"(,"remoteHost":")" +
                             c.remote_host + R"(","remotePort":)" + c.remote_port + "}";
    http::Response res = router_.Post("/nvr/start", body);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, Envelope(400, "null", c.message));
    // Status for an id that never started still has an entry, with isRunning false.
    EXPECT_FALSE(manager_.GetForwarderStatus({"cam"}).at("cam").isRunning);
  }
  // The edges of the range are targets like any other.
  for (const char* port : {"1", "65535"}) {
    const std::string body = R"({"id":"edge","localPort":)" +
                             std::to_string(testing::ClosedPort()) +
                             R"(,"remoteHost":"127.0.0.1","remotePort":)" + port + "}";
    EXPECT_EQ(router_.Post("/nvr/start", body).status, 200) << port;
  }
}

// Shows the status route's shape. A duplicated id yields one key, an unknown id reads as not
// running, and an empty list gives an empty data object, whereas a null list is refused earlier. A
// second stop of the same id answers 404.
TEST_F(NvrRoutesTest, StartStatusStopRoundTrip) {
  uint16_t port = testing::ClosedPort();
  http::Response res = router_.Post("/nvr/start", StartBody("cam", port));
  EXPECT_EQ(res.body, Envelope(200, R"({"success":true})", "Port forwarder started successfully"));

  res = router_.Post("/nvr/status", R"({"ids":["cam","other","cam"]})");
  EXPECT_EQ(res.body,
            Envelope(200,
                     R"({"data":{"cam":{"isRunning":true,"activeConnections":0},)"
                     R"("other":{"isRunning":false,"activeConnections":0}},"success":true})",
                     "Status retrieved successfully"));
  res = router_.Post("/nvr/status", R"({"ids":[]})");
  EXPECT_EQ(res.body,
            Envelope(200, R"({"data":{},"success":true})", "Status retrieved successfully"));

  res = router_.Post("/nvr/stop", R"({"id":"cam"})");
  EXPECT_EQ(res.body, Envelope(200, R"({"success":true})", "Port forwarder stopped successfully"));
  res = router_.Post("/nvr/stop", R"({"id":"cam"})");
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, Envelope(404, "null", "Forwarder not found"));
}

TEST_F(NvrRoutesTest, StartOnTakenPortAnswers500WithBothPrefixes) {
  uint16_t taken = 0;
  // other_program must stay alive until the post so the port stays bound, and the backlog of 1 is
  // enough because nothing connects.
  testing::Fd other_program = testing::Listen("127.0.0.1", 1, &taken);
  http::Response res = router_.Post("/nvr/start", StartBody("cam", taken));
  EXPECT_EQ(res.status, 500);
  const std::string p = std::to_string(taken);
  // The answer nests the route's prefix over the manager's lower-case prefix, then the listen
  // error, then the system bind error text.
  EXPECT_EQ(res.body,
            Envelope(500, "null",
                     "Failed to start port forwarder: failed to start port forwarder: "
                     "failed to listen on port " +
                         p + ": listen tcp 127.0.0.1:" + p + ": bind: Address already in use"));
}

// The bulk routes answer 200 even for a config without remote fields and for a stop-all body that
// is not JSON. The final 404 shows stop-all removed the forwarder started just before.
TEST_F(NvrRoutesTest, BulkRoutesAlwaysSucceed) {
  EXPECT_EQ(
      router_.Post("/nvr/start-all", R"({"configs":[]})").body,
      Envelope(200, R"({"success":true})", "All enabled port forwarders started successfully"));
  EXPECT_EQ(
      router_.Post("/nvr/start-all", R"({"configs":[{"id":"x","localPort":1,"enabled":true}]})")
          .status,
      200);
  EXPECT_EQ(router_.Post("/nvr/stop-all", "").body,
            Envelope(200, R"({"success":true})", "All port forwarders stopped successfully"));
  ASSERT_EQ(router_.Post("/nvr/start", StartBody("cam", testing::ClosedPort())).status, 200);
  EXPECT_EQ(router_.Post("/nvr/stop-all", "not json at all").status, 200);
  EXPECT_EQ(router_.Post("/nvr/stop", R"({"id":"cam"})").status, 404);
}

}  // namespace
}  // namespace wf::forward
