/*
 * Tests the two decisions of the caller rule as pure functions. AfterLook says whether to look up
 * a connection's owner again, and CallerRefusal returns an empty string for a caller that is
 * served or the refusal's log text otherwise. Owner builds peers that differ only in user,
 * integrity level and sandboxing.
 */
#include "http/caller_rule.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace wf::http {
namespace {

// A user SID standing for the service's own account in these cases.
constexpr char kService[] = "S-1-5-21-1-2-3-1000";

// The pid is fixed at 300 so that it appears in every expected refusal text.
PeerOwner Owner(std::string user, std::optional<uint32_t> integrity, bool app_container = false) {
  PeerOwner o;
  o.user = std::move(user);
  o.pid = 300;
  o.integrity = integrity;
  o.app_container = app_container;
  return o;
}

// pid 0 means no owner was found. The first and second looks ask for another look, the third gives
// up, and a nonzero pid counts as found at any count.
TEST(CallerRuleTest, AnEndWithoutOwnerIsLookedAtThreeTimesThenRefused) {
  struct Case {
    uint32_t pid;
    int looks;
    LookStep want;
  } cases[] = {
      {0, 1, LookStep::kLookAgain}, {0, 2, LookStep::kLookAgain}, {0, 3, LookStep::kNoOwner},
      {300, 1, LookStep::kFound},   {300, 3, LookStep::kFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "pid " << c.pid << ", look " << c.looks);
    EXPECT_EQ(AfterLook(c.pid, c.looks), c.want);
  }
}

// Who is served, and what the 403's log line says of who is not.
TEST(CallerRuleTest, OnlyUnrestrictedTokensOfTheServiceUserOrLocalSystemAreServed) {
  // The service user is served at medium (0x2000) and above, or with no level known, and S-1-5-18
  // is served too. Any other user is refused with only user and process named. Below medium, the
  // level is shown as four hex digits. An AppContainer refusal replaces the integrity text and
  // applies even to S-1-5-18. With an empty service user, only S-1-5-18 is served.
  struct Case {
    const char* name;
    PeerOwner peer;
    std::string service_user;
    std::string want;
  } cases[] = {
      {"service user, medium", Owner(kService, 0x2000), kService, ""},
      {"service user, elevated", Owner(kService, 0x3000), kService, ""},
      {"service user, no levels", Owner(kService, std::nullopt), kService, ""},
      {"LocalSystem", Owner("S-1-5-18", 0x4000), kService, ""},
      {"another user", Owner("S-1-5-21-1-2-3-1001", 0x2000), kService,
       "user S-1-5-21-1-2-3-1001, process 300"},
      {"another user, sandboxed", Owner("S-1-5-21-1-2-3-1001", 0x1000, true), kService,
       "user S-1-5-21-1-2-3-1001, process 300"},
      {"service user, low", Owner(kService, 0x1000), kService,
       "user S-1-5-21-1-2-3-1000, process 300, integrity level below medium (0x1000)"},
      {"service user, untrusted", Owner(kService, 0x0000), kService,
       "user S-1-5-21-1-2-3-1000, process 300, integrity level below medium (0x0000)"},
      {"service user, just below medium", Owner(kService, 0x1fff), kService,
       "user S-1-5-21-1-2-3-1000, process 300, integrity level below medium (0x1fff)"},
      {"service user, AppContainer", Owner(kService, 0x1000, true), kService,
       "user S-1-5-21-1-2-3-1000, process 300, in an AppContainer"},
      {"LocalSystem in an AppContainer", Owner("S-1-5-18", 0x1000, true), kService,
       "user S-1-5-18, process 300, in an AppContainer"},
      // A service that could not read its own user serves LocalSystem only.
      {"unknown service user", Owner(kService, 0x2000), "", "user S-1-5-21-1-2-3-1000, process 300"},
      {"unknown service user, LocalSystem", Owner("S-1-5-18", 0x4000), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CallerRefusal(c.peer, c.service_user), c.want);
  }
}

}  // namespace
}  // namespace wf::http
