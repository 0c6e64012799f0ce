/*
 * Drives the POST /network/test route through a fake router, with a Manager stub that records
 * every call. A body that fails to decode or validate gets status 400 and a message text, and the
 * manager is never reached. A valid body reaches TestConnectivity with its targets and a timeout
 * in seconds that falls back to five. EncodeTestResponse is checked on its own: results stay in
 * order, < and & are escaped, and empty error or details fields are left out.
 */
#include "nettest/routes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>
#include "fakes/fake_router.h"

namespace wf::nettest {
namespace {

using wf::testing::FakeRouter;

// Records what the handler asks for and answers with fixed results.
class RecordingManager : public Manager {
 public:
  // Answers each target with a failed result that carries the target's own address, port and type,
  // and counts every one of them as failed. The route therefore has a complete response to encode.
  TestResponse TestConnectivity(const std::vector<Target>& targets,
                                std::chrono::nanoseconds timeout) override {
    calls.push_back(targets);
    timeouts.push_back(timeout);
    TestResponse r;
    for (const Target& t : targets) r.Results.push_back({t.Address, t.Port, t.Type, false, 1, "e", ""});
    r.Summary.Total = static_cast<int64_t>(targets.size());
    r.Summary.Failed = r.Summary.Total;
    return r;
  }
  void Shutdown() override {}
  std::vector<std::vector<Target>> calls;
  std::vector<std::chrono::nanoseconds> timeouts;
};

TEST(RoutesTest, RejectsBadBodiesBeforeAnyTest) {
  RecordingManager manager;
  FakeRouter router;
  RegisterNetworkRoutes(router, manager);
  struct Case {
    std::string body;
    int status;
    std::string message;
  } cases[] = {
      {"{}", 400, "Key: 'TestRequest.Targets' Error:Field validation for 'Targets' failed on the 'required' tag"},
      {R"({"targets":null})", 400, "Key: 'TestRequest.Targets' Error:Field validation for 'Targets' failed on the 'required' tag"},
      {R"({"targets":[]})", 400, "At least one target must be specified"},
      {R"({"targets":[{"address":"a"},{"address":""},{"port":1}]})", 400, "Target 1: address cannot be empty"},
      {R"({"targets":"x"})", 400, "json: cannot unmarshal string into field TestRequest.targets of type []Target"},
      {R"({"targets":[{"address":"a","port":"80"}]})", 400, "json: cannot unmarshal string into field Target.targets.port of type int64"},
      {"", 400, "EOF"},
  };
  // The message is looked up as a quoted JSON field, so the check holds whatever other fields the
  // error body carries.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    http::Response res = router.Post("/network/test", c.body);
    EXPECT_EQ(res.status, c.status);
    EXPECT_NE(res.body.find("\"message\":\"" + c.message + "\""), std::string::npos) << res.body;
  }
  // Every case fails decoding or validation, so none of them may have reached the manager.
  EXPECT_TRUE(manager.calls.empty());
}

TEST(RoutesTest, TimeoutDefaultsToFiveSeconds) {
  RecordingManager manager;
  FakeRouter router;
  RegisterNetworkRoutes(router, manager);
  // A missing, zero or negative timeout all become 5 seconds, and 2 is taken as seconds. The
  // largest int64 must still come out huge once converted, not negative or small.
  for (const char* t : {"", ",\"timeout\":0", ",\"timeout\":-3", ",\"timeout\":2",
                        ",\"timeout\":9223372036854775807"}) {
    http::Response res = router.Post("/network/test", std::string(R"({"targets":[{"address":"a","type":"PING"}])") + t + "}");
    EXPECT_EQ(res.status, 200) << res.body;
  }
  ASSERT_EQ(manager.timeouts.size(), 5u);
  EXPECT_EQ(manager.timeouts[0], std::chrono::seconds(5));
  EXPECT_EQ(manager.timeouts[1], std::chrono::seconds(5));
  EXPECT_EQ(manager.timeouts[2], std::chrono::seconds(5));
  EXPECT_EQ(manager.timeouts[3], std::chrono::seconds(2));
  EXPECT_GT(manager.timeouts[4], std::chrono::hours(24 * 365 * 290));  // no wrap-around
  // The type text is handed on unchanged, upper case included; the route does not choose a method.
  EXPECT_EQ(manager.calls[0][0].Type, "PING");
}

TEST(RoutesTest, EncodesResultsInOrderLeavingOutEmptyTexts) {
  TestResponse r;
  r.Results.push_back({"a", 0, "", true, 1500, "", "Successfully connected to port 80"});
  r.Results.push_back({"b<", 443, "https", false, 7, "x & y", ""});
  // The fields are total, success, failed and rate: 3, 1, 2 and one third times 100, which encodes
  // as 33.33333333333333.
  r.Summary = {3, 1, 2, 1.0 / 3 * 100};
  r.Timestamp = core::SystemTime(std::chrono::seconds(0));
  std::string json = EncodeTestResponse(r);
  std::string expected =
      R"({"results":[{"address":"a","port":0,"type":"","success":true,"responseTime":1500,)"
      R"("details":"Successfully connected to port 80"},)"
      R"({"address":"b\u003c","port":443,"type":"https","success":false,"responseTime":7,)"
      R"("error":"x \u0026 y"}],"summary":{"total":3,"success":1,"failed":2,)"
      R"("successRate":33.33333333333333},"timestamp":")";
  // Only the prefix up to the timestamp's opening quote is compared, so the way the time itself is
  // formatted is not pinned.
  EXPECT_EQ(json.substr(0, expected.size()), expected);
}

}  // namespace
}  // namespace wf::nettest
