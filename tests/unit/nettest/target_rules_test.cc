/*
 * Checks the rules that turn a target into a test: which method a target gets, the duration text
 * for a number of seconds, and the success summary over a set of results.
 */
#include "nettest/internal/target_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wf::nettest::internal {
namespace {

// A non-empty type is used as given, even PING. An empty type means ping for port 0, http for 80,
// https for 443 and tcp for any other port, negative ones included.
TEST(TargetRulesTest, MethodFollowsTypeElsePort) {
  struct Case {
    Target target;
    std::string method;
  } cases[] = {
      {{"h", 0, ""}, "ping"},       {{"h", 80, ""}, "http"},    {{"h", 443, ""}, "https"},
      {{"h", 8080, ""}, "tcp"},     {{"h", -1, ""}, "tcp"},     {{"h", 443, "tcp"}, "tcp"},
      {{"h", 80, "https"}, "https"}, {{"h", 0, "PING"}, "PING"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.Type + ":" + std::to_string(c.target.Port));
    EXPECT_EQ(ChooseMethod(c.target), c.method);
  }
}

TEST(TargetRulesTest, SecondsAsDurationText) {
  // Leading zero units are left out but lower zero units are kept, so 60 is 1m0s. Hours never roll
  // over into days: 90061 seconds is 25h1m1s.
  EXPECT_EQ(FormatSeconds(5), "5s");
  EXPECT_EQ(FormatSeconds(30), "30s");
  EXPECT_EQ(FormatSeconds(60), "1m0s");
  EXPECT_EQ(FormatSeconds(90), "1m30s");
  EXPECT_EQ(FormatSeconds(3600), "1h0m0s");
  EXPECT_EQ(FormatSeconds(3600 * 25 + 61), "25h1m1s");
}

TEST(TargetRulesTest, SummaryRateIsSuccessOverTotalTimesHundred) {
  std::vector<TestResult> results(3);
  results[1].Success = true;
  TestSummary s = Summarize(results);
  EXPECT_EQ(s.Total, 3);
  EXPECT_EQ(s.Success, 1);
  EXPECT_EQ(s.Failed, 2);
  EXPECT_EQ(s.SuccessRate, 1.0 / 3.0 * 100);  // 33.33333333333333, not 100/3
  EXPECT_NE(s.SuccessRate, 100.0 / 3.0);
  // No successes, or no results at all, give a rate of 0, so an empty list never divides by zero.
  EXPECT_EQ(Summarize(std::vector<TestResult>(2)).SuccessRate, 0);
  EXPECT_EQ(Summarize({}).SuccessRate, 0);
}

}  // namespace
}  // namespace wf::nettest::internal
