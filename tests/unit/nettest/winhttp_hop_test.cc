#include "nettest/internal/winhttp_hop.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fakes/fake_nettest_hop_request.h"

namespace wf::nettest::internal {
namespace {

using wf::testing::FakeHopRequest;

// Which steps run for a hop and how it ends, by the step that fails. A hop
// whose redirect switch fails must not be sent: WinHTTP would follow the
// redirects itself, past the limit of ten.
TEST(WinHttpHopTest, StepsStopAtTheFirstFailure) {
  struct Case {
    const char* name;
    std::map<std::string, uint32_t> failures;
    std::vector<std::string> steps;
    bool sent;
    uint32_t code;
    std::string reason;
  } cases[] = {
      {"all succeed", {}, {"open", "disable-redirects", "limit-waits 1500", "send"}, true, 0, ""},
      {"open fails", {{"open", 12005}}, {"open"}, false, 12005, ""},
      {"redirect switch fails",
       {{"disable-redirects", 12009}},
       {"open", "disable-redirects"},
       false,
       12009,
       "cannot turn off WinHTTP's redirect following: WinHTTP error 12009"},
      {"redirect switch fails with a worded code",
       {{"disable-redirects", 12004}},
       {"open", "disable-redirects"},
       false,
       12004,
       "cannot turn off WinHTTP's redirect following: internal error"},
      {"send fails",
       {{"send", 12029}},
       {"open", "disable-redirects", "limit-waits 1500", "send"},
       false,
       12029,
       ""},
  };
  HttpUrl url;
  url.host = "example.test";
  url.port = 80;
  url.path = "/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHopRequest request(c.failures);
    std::optional<HopFailure> failure = StartHop(request, url, 1500);
    EXPECT_EQ(request.steps, c.steps);
    EXPECT_EQ(request.opened_host, "example.test");
    ASSERT_EQ(!failure.has_value(), c.sent);
    if (!failure) continue;
    EXPECT_EQ(failure->code, c.code);
    EXPECT_EQ(failure->reason, c.reason);
  }
}

}  // namespace
}  // namespace wf::nettest::internal
