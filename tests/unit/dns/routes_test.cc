// The /dns routes over the manager and the in-memory backend: the input is
// checked once, in the route, before the manager reads anything (not even
// the route table), and each route logs its "Received" line once.
#include "dns/routes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dns/internal/backend.h"
#include "fakes/fake_dns_backend.h"
#include "fakes/fake_router.h"
#include "test_support.h"

namespace wf::dns {
namespace {

using Strings = std::vector<std::string>;
using test::LoggedBy;

// Builds the expected body with the same http::Response::Envelope the routes call, so each test
// compares whole bodies without restating the JSON layout; with no data argument the data field is
// the text null.
std::string Envelope(int code, const std::string& message, const std::string& data = "null") {
  http::Response res;
  res.Envelope(code, message, data);
  return res.body;
}

class DnsRoutesTest : public ::testing::Test {
 protected:
  DnsRoutesTest() {
    auto backend = std::make_unique<testing::FakeDnsBackend>();
    // The raw pointer is taken before the unique_ptr moves into the manager, which then owns the
    // backend, so fake_ is valid only while manager_ lives.
    fake_ = backend.get();
    // The one link the fake knows; the status test expects this server back for eth0.
    fake_->links["eth0"] = {"192.168.1.1"};
    manager_ =
        internal::NewManagerOver(std::move(backend), std::make_unique<testing::FakeDnsRecord>());
    // The routes keep a reference to *manager_; router_ is declared after manager_, so it is
    // destroyed first and no route outlives the manager.
    RegisterDNSRoutes(router_, *manager_);
  }

  testing::FakeDnsBackend* fake_;
  std::unique_ptr<Manager> manager_;
  testing::FakeRouter router_;
};

TEST_F(DnsRoutesTest, BadInputIsRefusedBeforeTheManagerRuns) {
  struct Case {
    std::string route;
    std::string body;
    std::map<std::string, std::string> params;
    std::string message;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"POST /dns/set",
       R"({"primaryDns":"1.1.1"})",
       {},
       "Invalid primary DNS: invalid DNS server IP address",
       "Primary DNS validation failed: invalid DNS server IP address"},
      {"POST /dns/set",
       R"({"primaryDns":"1.1.1.1","secondaryDns":"x"})",
       {},
       "Invalid secondary DNS: invalid DNS server IP address",
       "Secondary DNS validation failed: invalid DNS server IP address"},
      {"GET /dns/status/:interface",
       "",
       {{"interface", "eth0;x"}},
       "interface name contains illegal characters",
       "Interface name validation failed: interface name contains illegal characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body + c.route);
    http::Response res;
    Strings log = LoggedBy([&] { res = router_.Call(c.route, c.body, c.params); });
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, Envelope(400, c.message));
    // The validation message is the last line logged, after the route's own "Received" line.
    EXPECT_EQ(log.back(), c.logged);
    // An empty call list shows the input was refused before the manager touched the backend, not
    // even to read the route table.
    EXPECT_EQ(fake_->TakeCalls(), Strings{});
  }
}

TEST_F(DnsRoutesTest, StatusLogsItsReceivedLineOnceWithTheName) {
  // Clears anything the fake recorded during setup, so the check at the end sees only this
  // request's calls.
  fake_->TakeCalls();
  http::Response res;
  Strings log = LoggedBy([&] {
    res = router_.Call("GET /dns/status/:interface", "", {{"interface", "eth0"}});
  });
  EXPECT_EQ(res.body,
            Envelope(200, "DNS status retrieved successfully",
                     R"({"interfaceName":"eth0","isAuto":true,"dnsServers":["192.168.1.1"]})"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "Received DNS status request for interface: eth0");
  // rfind at position 0 is a prefix test, so this counts lines starting with "Received"; exactly
  // one must appear.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.rfind("Received", 0) == 0; }),
            1);
  EXPECT_EQ(fake_->TakeCalls(), Strings{"ShowServers eth0"});
}

}  // namespace
}  // namespace wf::dns
