// The DNS manager's own behaviour (log lines, error texts, the order of the
// steps) over the in-memory backend of tests/fakes/fake_dns_backend.h: first
// as on Windows (the route table gives an address, no record), then as on
// Linux (the route table names the interface, a record of the servers).
#include "dns/manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dns/internal/backend.h"
#include "fakes/fake_dns_backend.h"
#include "test_support.h"

namespace wf::dns {
namespace {

using Strings = std::vector<std::string>;
using test::ErrorOf;
using test::LoggedBy;
using testing::FakeDnsBackend;
using testing::FakeDnsRecord;

// As on Windows: netstat gives the default route's address, the adapter
// "Ethernet" holds it, netsh prints "Ok." for each change, no record.
class WindowsFlavourTest : public ::testing::Test {
 protected:
  // Builds the fake, keeps a raw pointer to steer it, then hands ownership to the manager; fake_
  // stays valid as long as manager_ lives.
  WindowsFlavourTest() {
    auto backend = std::make_unique<FakeDnsBackend>();
    fake_ = backend.get();
    // The default route gives an address, which the holders map ties to the adapter named
    // Ethernet.
    fake_->route = internal::DefaultRoute{.address = "10.0.0.5"};
    fake_->holders["10.0.0.5"] = "Ethernet";
    fake_->links["Ethernet"] = {"192.0.2.53"};
    // Text a successful change reports; it ends the success log lines.
    fake_->change_output = "Ok.";
    // No record is passed, so the manager neither reads servers first nor keeps anything for auto.
    manager_ = internal::NewManagerOver(std::move(backend), nullptr);
  }

  FakeDnsBackend* fake_;
  std::unique_ptr<Manager> manager_;
};

TEST_F(WindowsFlavourTest, SetRunsOneStepPerServerOnTheAdapterHoldingTheAddress) {
  // The log walks through the look-up, the adapter found, each server step with its output, and
  // the end.
  Strings log = LoggedBy([&] { ASSERT_EQ(ErrorOf(manager_->SetDNS("1.1.1.1", "8.8.8.8")), "ok"); });
  EXPECT_EQ(log,
            (Strings{"Getting default network interface", "Found default interface IP: 10.0.0.5",
                     "Found default interface: Ethernet (IP: 10.0.0.5)",
                     "Setting DNS for interface Ethernet: primary=1.1.1.1, secondary=8.8.8.8",
                     "Primary DNS set successfully: Ok.", "Secondary DNS set successfully: Ok.",
                     "Successfully set DNS for interface: Ethernet"}));
  // No server read before the change, since there is no record to fill; the secondary step also
  // gets the primary.
  EXPECT_EQ(fake_->TakeCalls(),
            (Strings{"FindDefaultRoute", "InterfaceWithAddress 10.0.0.5",
                     "SetPrimary Ethernet 1.1.1.1", "AddSecondary Ethernet 1.1.1.1 8.8.8.8"}));
  // Without a secondary, one change.
  ASSERT_EQ(ErrorOf(manager_->SetDNS("9.9.9.9", "")), "ok");
  EXPECT_EQ(fake_->TakeCalls(), (Strings{"FindDefaultRoute", "InterfaceWithAddress 10.0.0.5",
                                         "SetPrimary Ethernet 9.9.9.9"}));
}

// Each step's failure, in the order the steps run: the error, the line
// logged, and the steps that ran up to it.
TEST_F(WindowsFlavourTest, EachStepsFailure) {
  struct Case {
    std::string name;
    std::function<void(FakeDnsBackend&)> arrange;
    std::string error;
    std::string logged;
    Strings calls;
  };
  // The route look-up every later step follows: the default route, then the adapter holding its
  // address.
  const Strings route = {"FindDefaultRoute", "InterfaceWithAddress 10.0.0.5"};
  // Appends the steps after the shared route look-up, so each case lists only its own tail.
  auto then = [&route](Strings more) {
    Strings all = route;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  std::vector<Case> cases = {
      {"netstat fails",
       [](FakeDnsBackend& f) {
         // Failed makes the step fail with exit status 1 and this text as its output, which the
         // log line repeats.
         f.failures["FindDefaultRoute"] = FakeDnsBackend::Failed("The syntax is incorrect.");
       },
       "failed to get default interface: failed to get routing table: exit status 1",
       "Failed to get routing table: exit status 1, output: The syntax is incorrect.",
       {"FindDefaultRoute"}},
      {"no default route",
       [](FakeDnsBackend& f) { f.route.reset(); },
       "failed to get default interface: no default route found",
       "No default route found in routing table",
       {"FindDefaultRoute"}},
      {"adapter list fails",
       [](FakeDnsBackend& f) { f.adapters_error = Error("GetAdaptersAddresses: out of memory"); },
       "failed to get default interface: failed to get network interfaces: "
       "GetAdaptersAddresses: out of memory",
       "Failed to get network interfaces: GetAdaptersAddresses: out of memory", route},
      {"no adapter holds the address, netsh has no route either",
       [](FakeDnsBackend& f) { f.holders.clear(); },
       "failed to get default interface: failed to find interface with IP 10.0.0.5",
       "Failed to find interface with IP 10.0.0.5", then({"DefaultInterfaceByRoutes"})},
      {"primary refused",
       [](FakeDnsBackend& f) {
         f.failures["SetPrimary"] =
             FakeDnsBackend::Failed("The requested operation requires elevation.");
       },
       "failed to set primary DNS: exit status 1",
       "Failed to set primary DNS: exit status 1, output: The requested operation requires "
       "elevation.",
       then({"SetPrimary Ethernet 1.1.1.1"})},
      {"secondary refused",
       [](FakeDnsBackend& f) {
         f.failures["AddSecondary"] = FakeDnsBackend::Failed("The object already exists.");
       },
       "failed to set secondary DNS: exit status 1",
       "Failed to set secondary DNS: exit status 1, output: The object already exists.",
       then({"SetPrimary Ethernet 1.1.1.1", "AddSecondary Ethernet 1.1.1.1 8.8.8.8"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake per case, so no failure set by one case leaks into the next.
    FakeDnsBackend* fake = nullptr;
    auto backend = std::make_unique<FakeDnsBackend>();
    fake = backend.get();
    fake->route = internal::DefaultRoute{.address = "10.0.0.5"};
    fake->holders["10.0.0.5"] = "Ethernet";
    fake->links["Ethernet"] = {"192.0.2.53"};
    // Only the case's own change differs from the shared setup.
    c.arrange(*fake);
    auto m = internal::NewManagerOver(std::move(backend), nullptr);
    std::string error;
    Strings log = LoggedBy([&] { error = ErrorOf(m->SetDNS("1.1.1.1", "8.8.8.8")); });
    EXPECT_EQ(error, c.error);
    // Only that the line appears somewhere is checked; the whole log is printed on a miss.
    EXPECT_NE(std::find(log.begin(), log.end(), c.logged), log.end())
        << ::testing::PrintToString(log);
    // The recorded steps stop at the one that failed; nothing runs after it.
    EXPECT_EQ(fake->TakeCalls(), c.calls);
    // After the secondary fails, the primary set by the step before stays on the adapter.
    if (c.name == "secondary refused") {
      // Nothing is rolled back.
      EXPECT_EQ(fake->links["Ethernet"], (Strings{"1.1.1.1"}));
    }
  }
}

TEST_F(WindowsFlavourTest, AutoAlwaysHandsTheAdapterBackToDhcp) {
  // With no adapter holding the address, the look-up falls back to the route-based one, and the
  // revert acts on what that returns.
  fake_->holders.clear();
  fake_->by_routes = std::string("192.0.2.1");  // netsh's route table answers
  Strings log = LoggedBy([&] { ASSERT_EQ(ErrorOf(manager_->SetAutoDNS()), "ok"); });
  // The second look-up's answer is used without a line of its own.
  EXPECT_EQ(
      log,
      (Strings{"Getting default network interface", "Found default interface IP: 10.0.0.5",
               "Setting auto DNS for interface: 192.0.2.1", "Auto DNS set successfully: Ok."}));
  EXPECT_EQ(fake_->TakeCalls(), (Strings{"FindDefaultRoute", "InterfaceWithAddress 10.0.0.5",
                                         "DefaultInterfaceByRoutes", "Revert 192.0.2.1"}));
  // No record: DHCP gives the servers back, so every auto hands back again.
  ASSERT_EQ(ErrorOf(manager_->SetAutoDNS()), "ok");
  EXPECT_EQ(fake_->TakeCalls().back(), "Revert 192.0.2.1");

  // Once the revert fails, the error carries the exit status and the log the tool's output.
  fake_->failures["Revert"] = FakeDnsBackend::Failed("The filename is incorrect.");
  log = LoggedBy(
      [&] { EXPECT_EQ(ErrorOf(manager_->SetAutoDNS()), "failed to set auto DNS: exit status 1"); });
  EXPECT_EQ(log.back(),
            "Failed to set auto DNS: exit status 1, output: The filename is incorrect.");
}

TEST_F(WindowsFlavourTest, StatusAndList) {
  // from_dhcp decides IsAuto in the status.
  fake_->from_dhcp["Ethernet"] = true;
  // Starts as an error, so a lambda that never ran cannot pass for success.
  Result<DNSStatus> status = Error("not run");
  Strings log = LoggedBy([&] { status = manager_->GetDNSStatus("Ethernet"); });
  ASSERT_EQ(ErrorOf(status), "ok");
  EXPECT_TRUE(status->IsAuto);
  EXPECT_EQ(status->DNSServers, (std::optional<Strings>{{"192.0.2.53"}}));
  EXPECT_EQ(log, (Strings{"Getting DNS status for interface: Ethernet",
                          "DNS status retrieved: &{InterfaceName:Ethernet IsAuto:true "
                          "DNSServers:[192.0.2.53]}"}));
  fake_->from_dhcp["Ethernet"] = false;
  EXPECT_FALSE(manager_->GetDNSStatus("Ethernet")->IsAuto);

  // With the server read failing, the status comes back as the error and the tool's output only
  // goes to the log.
  fake_->failures["ShowServers"] = FakeDnsBackend::Failed("The interface is not known.");
  log = LoggedBy([&] {
    EXPECT_EQ(ErrorOf(manager_->GetDNSStatus("eth9")), "failed to get DNS status: exit status 1");
  });
  EXPECT_EQ(log.back(),
            "Failed to get DNS status: exit status 1, output: The interface is not known.");

  fake_->interfaces =
      std::vector<NetworkInterface>{{"Ethernet", "Ethernet", true}, {"Wi-Fi", "Wi-Fi", false}};
  Result<std::optional<std::vector<NetworkInterface>>> list = Error("not run");
  log = LoggedBy([&] { list = manager_->ListNetworkInterfaces(); });
  ASSERT_EQ(ErrorOf(list), "ok");
  ASSERT_TRUE(list->has_value());
  // Both are listed and the count is logged.
  EXPECT_EQ((*list)->size(), 2u);
  EXPECT_EQ(log, (Strings{"Listing network interfaces", "Found 2 network interfaces"}));
  // No interface list from the backend gives an empty optional, not an error.
  fake_->interfaces.reset();
  EXPECT_EQ(*manager_->ListNetworkInterfaces(), std::nullopt);
  // A failed listing is an error, with the output in the last log line.
  fake_->failures["ListInterfaces"] = FakeDnsBackend::Failed("denied");
  log = LoggedBy([&] {
    EXPECT_EQ(ErrorOf(manager_->ListNetworkInterfaces()),
              "failed to list network interfaces: exit status 1");
  });
  EXPECT_EQ(log.back(), "Failed to list network interfaces: exit status 1, output: denied");
}

// As on Linux: the route table names the interface; a record keeps the
// servers a link had before our first change, and revert empties a link.
class RecordFlavourTest : public ::testing::Test {
 protected:
  RecordFlavourTest() {
    auto backend = std::make_unique<FakeDnsBackend>();
    // Both fakes are handed to the manager; the raw pointers stay valid while manager_ lives.
    auto record = std::make_unique<FakeDnsRecord>();
    fake_ = backend.get();
    record_ = record.get();
    // The servers eth0 holds before any change, which the record must keep.
    fake_->links["eth0"] = {"192.168.1.1", "2001:db8::1"};
    manager_ = internal::NewManagerOver(std::move(backend), std::move(record));
  }

  FakeDnsBackend* fake_;
  FakeDnsRecord* record_;
  std::unique_ptr<Manager> manager_;
};

TEST_F(RecordFlavourTest, SetAutoAutoKeepsTheOriginalServers) {
  ASSERT_EQ(ErrorOf(manager_->SetDNS("1.1.1.1", "")), "ok");
  // With the route naming the interface there is no address look-up; the servers are read for the
  // record before the change.
  EXPECT_EQ(fake_->TakeCalls(),
            (Strings{"FindDefaultRoute", "ShowServers eth0", "SetPrimary eth0 1.1.1.1"}));
  // A recorded link reports as not automatic.
  EXPECT_FALSE(manager_->GetDNSStatus("eth0")->IsAuto);
  fake_->TakeCalls();

  ASSERT_EQ(ErrorOf(manager_->SetAutoDNS()), "ok");
  // Auto empties the link with Revert, then puts the recorded servers back.
  EXPECT_EQ(fake_->TakeCalls(), (Strings{"FindDefaultRoute", "Revert eth0",
                                         "RestoreServers eth0 192.168.1.1 2001:db8::1"}));
  // The entry goes once the servers are back.
  EXPECT_TRUE(record_->saved.empty());

  // Nothing of ours is in force: the link is left as it is.
  Strings log = LoggedBy([&] { ASSERT_EQ(ErrorOf(manager_->SetAutoDNS()), "ok"); });
  EXPECT_EQ(fake_->TakeCalls(), (Strings{"FindDefaultRoute"}));
  EXPECT_EQ(log, (Strings{"Getting default network interface", "Found default interface: eth0",
                          "Setting auto DNS for interface: eth0",
                          "No DNS change to revert for interface: eth0"}));
  EXPECT_EQ(fake_->links["eth0"], (Strings{"192.168.1.1", "2001:db8::1"}));
  EXPECT_TRUE(manager_->GetDNSStatus("eth0")->IsAuto);
}

TEST_F(RecordFlavourTest, ARecordThatCannotBeReadStopsEveryChange) {
  // Every operation reading the record gets this error.
  record_->broken = Error("DNS record /x: not JSON");
  EXPECT_EQ(ErrorOf(manager_->SetAutoDNS()), "failed to set auto DNS: DNS record /x: not JSON");
  EXPECT_EQ(ErrorOf(manager_->SetDNS("1.1.1.1", "")),
            "failed to save DNS servers: DNS record /x: not JSON");
  EXPECT_EQ(ErrorOf(manager_->GetDNSStatus("eth0")),
            "failed to get DNS status: DNS record /x: not JSON");
  // Auto and set each found the route before the record stopped them; status read the servers
  // first and then failed on the record.
  EXPECT_EQ(fake_->TakeCalls(),
            (Strings{"FindDefaultRoute", "FindDefaultRoute", "ShowServers eth0"}));
  // No step changed the servers.
  EXPECT_EQ(fake_->links["eth0"], (Strings{"192.168.1.1", "2001:db8::1"}));
}

TEST_F(RecordFlavourTest, FailedStepsAndTheRecord) {
  // A first change that did not happen leaves no record.
  fake_->failures["SetPrimary"] = FakeDnsBackend::Failed("Access denied");
  EXPECT_EQ(ErrorOf(manager_->SetDNS("1.1.1.1", "")), "failed to set primary DNS: exit status 1");
  EXPECT_TRUE(record_->saved.empty());
  fake_->failures.clear();

  // The servers could not be read: nothing changes.
  fake_->failures["ShowServers"] = FakeDnsBackend::Failed("Access denied");
  Strings log = LoggedBy([&] {
    // Failing to read the servers is reported as failing to save them, before any change.
    EXPECT_EQ(ErrorOf(manager_->SetDNS("1.1.1.1", "")),
              "failed to save DNS servers: exit status 1");
  });
  // The log line repeats the error and adds the tool's output.
  EXPECT_EQ(log.back(), "Failed to save DNS servers: exit status 1, output: Access denied");
  fake_->failures.clear();
  // Drops the steps so far before the next part.
  fake_->TakeCalls();

  // A restore that fails keeps the record for the next try.
  ASSERT_EQ(ErrorOf(manager_->SetDNS("1.1.1.1", "")), "ok");
  fake_->failures["RestoreServers"] = FakeDnsBackend::Failed("Access denied");
  EXPECT_EQ(ErrorOf(manager_->SetAutoDNS()), "failed to set auto DNS: exit status 1");
  // The eth0 entry is still there for a later auto.
  EXPECT_EQ(record_->saved.count("eth0"), 1u);
  fake_->failures.clear();

  // A record that cannot be written after the servers came back.
  record_->unwritable = Error("DNS record /x: rename: read-only file system");
  log = LoggedBy([&] {
    EXPECT_EQ(ErrorOf(manager_->SetAutoDNS()),
              "failed to set auto DNS: failed to save DNS servers: DNS record /x: rename: "
              "read-only file system");
  });
  // This failure has no tool output, so the log line ends with an empty output.
  EXPECT_EQ(log.back(),
            "Failed to set auto DNS: failed to save DNS servers: DNS record /x: rename: "
            "read-only file system, output: ");
  // The servers are back on the link even though the call reported an error.
  EXPECT_EQ(fake_->links["eth0"], (Strings{"192.168.1.1", "2001:db8::1"}));
}

}  // namespace
}  // namespace wf::dns
