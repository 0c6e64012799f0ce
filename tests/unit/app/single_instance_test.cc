#include "app/single_instance.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace wf::app {
namespace {

constexpr char kUs[] = "S-1-5-21-1-2-3-1000";

http::PeerOwner Owner(std::string user, uint32_t integrity = 0x2000, bool app_container = false) {
  http::PeerOwner o;
  o.user = std::move(user);
  o.pid = 300;
  o.integrity = integrity;
  o.app_container = app_container;
  return o;
}

// Whose listener at our address counts as our running instance (exit 0) and
// whose is a squatter (exit 1): only an unrestricted process of our own user
// is ours; another user, LocalSystem, a sandboxed process of ours or an
// owner that cannot be found (Wine shows none for a listener's end) are not.
TEST(SingleInstanceTest, OnlyOurOwnUnrestrictedProcessIsOurInstance) {
  struct Case {
    const char* name;
    Result<http::PeerOwner> owner;
    std::string own_user;
    InstanceCheck::Kind kind;
    std::string text;
  } cases[] = {
      {"ours", Owner(kUs), kUs, InstanceCheck::kRunning, "tcp address 127.0.0.1:7121 already in use"},
      {"ours, elevated", Owner(kUs, 0x3000), kUs, InstanceCheck::kRunning,
       "tcp address 127.0.0.1:7121 already in use"},
      {"another user", Owner("S-1-5-21-1-2-3-1001"), kUs, InstanceCheck::kOtherUser,
       "tcp address 127.0.0.1:7121 is held by user S-1-5-21-1-2-3-1001, process 300"},
      {"LocalSystem", Owner("S-1-5-18", 0x4000), kUs, InstanceCheck::kOtherUser,
       "tcp address 127.0.0.1:7121 is held by user S-1-5-18, process 300"},
      {"ours, low integrity", Owner(kUs, 0x1000), kUs, InstanceCheck::kOtherUser,
       "tcp address 127.0.0.1:7121 is held by user S-1-5-21-1-2-3-1000, process 300, integrity "
       "level below medium (0x1000)"},
      {"ours, AppContainer", Owner(kUs, 0x1000, true), kUs, InstanceCheck::kOtherUser,
       "tcp address 127.0.0.1:7121 is held by user S-1-5-21-1-2-3-1000, process 300, in an "
       "AppContainer"},
      {"no owner", Error("peer user: no process of this machine holds 127.0.0.1:7121"), kUs,
       InstanceCheck::kOtherUser,
       "tcp address 127.0.0.1:7121 is held by an unknown user: peer user: no process of this "
       "machine holds 127.0.0.1:7121"},
      {"our own user unknown", Owner(kUs), "", InstanceCheck::kOtherUser,
       "tcp address 127.0.0.1:7121 is held by user S-1-5-21-1-2-3-1000, process 300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstanceCheck check = JudgeTcpListener("127.0.0.1:7121", c.owner, c.own_user);
    EXPECT_EQ(check.kind, c.kind);
    EXPECT_EQ(check.text, c.text);
  }
}

}  // namespace
}  // namespace wf::app
