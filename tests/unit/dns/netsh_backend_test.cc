// The Windows DNS manager on Linux: the manager over the netsh backend,
// whose tools and adapter list are the stand-ins of
// tests/fakes/fake_dns_tools.h. What Windows runs (each argument vector),
// what it makes of each tool's output, expected or not, and what a failing
// tool gives the caller. The Wine suite (tests/windows/test_dns.py) runs the
// same backend with the real tool runner and adapter list.
#include "dns/internal/netsh_backend.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dns/manager.h"
#include "fakes/fake_dns_tools.h"
#include "test_support.h"

namespace wf::dns {
namespace {

using Args = std::vector<std::string>;
using Strings = std::vector<std::string>;
using test::ErrorOf;
using test::Fixture;

class NetshBackendTest : public ::testing::Test {
 protected:
  NetshBackendTest() {
    // netstat's first default route with a gateway is on 192.168.1.100.
    tools_.Answer({"netstat", "-r"}, Fixture("netstat_route.txt"));
    tools_.Answer({"netsh", "interface", "ip", "set", "dns"}, "Ok.\r\n");
    tools_.Answer({"netsh", "interface", "ip", "add", "dns"}, "Ok.\r\n");
    tools_.adapters = std::vector<internal::Adapter>{
        {"Loopback Pseudo-Interface 1", {"::1", "127.0.0.1"}},
        {"Local Area Connection", {"fe80::1", "192.168.1.100"}},
        {"Local Area Connection 2", {"192.168.1.100"}},
    };
    manager_ = internal::NewManagerOver(internal::NewNetshBackend(tools_.Runner(), tools_.Lister()),
                                        nullptr);
  }

  testing::FakeDnsTools tools_;
  std::unique_ptr<Manager> manager_;
};

// Each caller value (a server, an interface name) and the adapter's name,
// blanks and all, reaches netsh as one argument.
TEST_F(NetshBackendTest, EachStepsArgumentVector) {
  ASSERT_EQ(ErrorOf(manager_->SetDNS("1.1.1.1", "2001:db8::53")), "ok");
  EXPECT_EQ(tools_.TakeCalls(),
            (std::vector<Args>{{"netstat", "-r"},
                               {"netsh", "interface", "ip", "set", "dns",
                                "name=Local Area Connection", "static", "1.1.1.1"},
                               {"netsh", "interface", "ip", "add", "dns",
                                "name=Local Area Connection", "2001:db8::53", "index=2"}}));

  ASSERT_EQ(ErrorOf(manager_->SetAutoDNS()), "ok");
  EXPECT_EQ(tools_.TakeCalls(), (std::vector<Args>{{"netstat", "-r"},
                                                   {"netsh", "interface", "ip", "set", "dns",
                                                    "name=Local Area Connection", "source=dhcp"}}));

  tools_.Answer({"netsh", "interface", "ip", "show", "dns"}, Fixture("netsh_dns_dhcp.txt"));
  ASSERT_EQ(ErrorOf(manager_->GetDNSStatus("Ethernet 2 static 9.9.9.9")), "ok");
  EXPECT_EQ(tools_.TakeCalls(), (std::vector<Args>{{"netsh", "interface", "ip", "show", "dns",
                                                    "name=Ethernet 2 static 9.9.9.9"}}));

  tools_.Answer({"netsh", "interface", "show", "interface"}, Fixture("netsh_interfaces.txt"));
  ASSERT_EQ(ErrorOf(manager_->ListNetworkInterfaces()), "ok");
  EXPECT_EQ(tools_.TakeCalls(), (std::vector<Args>{{"netsh", "interface", "show", "interface"}}));
}

TEST_F(NetshBackendTest, TheDefaultInterface) {
  // The first adapter in the system's order that holds the address.
  EXPECT_EQ(*manager_->GetDefaultInterface(), "Local Area Connection");

  // No adapter holds it: the last field of netsh's first default route,
  // here the last word of an interface name, as netsh prints it.
  tools_.adapters = std::vector<internal::Adapter>{{"Wi-Fi", {"10.0.0.9"}}};
  tools_.Answer({"netsh", "interface", "ipv4", "show", "route"}, Fixture("netsh_route.txt"));
  tools_.TakeCalls();
  EXPECT_EQ(*manager_->GetDefaultInterface(), "Connection");
  EXPECT_EQ(
      tools_.TakeCalls(),
      (std::vector<Args>{{"netstat", "-r"}, {"netsh", "interface", "ipv4", "show", "route"}}));

  struct Case {
    std::string name;
    std::function<void(testing::FakeDnsTools&)> arrange;
    std::string error;
  };
  std::vector<Case> cases = {
      {"netsh's routes fail too",
       [](testing::FakeDnsTools& t) {
         t.Answer({"netsh", "interface", "ipv4", "show", "route"}, "Element not found.\r\n", 1);
       },
       "failed to find interface with IP 192.168.1.100"},
      {"netsh's routes have no default route",
       [](testing::FakeDnsTools& t) {
         t.Answer({"netsh", "interface", "ipv4", "show", "route"}, "\r\nOk.\r\n");
       },
       "failed to find interface with IP 192.168.1.100"},
      {"the adapter list fails",
       [](testing::FakeDnsTools& t) { t.adapters = Error("GetAdaptersAddresses: 8"); },
       "failed to get network interfaces: GetAdaptersAddresses: 8"},
      {"netstat prints something else",
       [](testing::FakeDnsTools& t) {
         t.Answer({"netstat", "-r"}, "Der Befehl ist falsch.\r\n");
       },
       "no default route found"},
      {"netstat has only an On-link default route",
       [](testing::FakeDnsTools& t) {
         t.Answer({"netstat", "-r"}, Fixture("netstat_onlink_only.txt"));
       },
       "no default route found"},
      {"netstat fails",
       [](testing::FakeDnsTools& t) {
         t.Answer({"netstat", "-r"}, "", 2);
       },
       "failed to get routing table: exit status 2"},
      {"netstat cannot start",
       [](testing::FakeDnsTools& t) {
         t.CannotStart({"netstat"}, "exec: \"netstat\": executable file not found in %PATH%");
       },
       "failed to get routing table: exec: \"netstat\": executable file not found in %PATH%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(tools_);
    EXPECT_EQ(ErrorOf(manager_->GetDefaultInterface()), c.error);
  }
}

// What each netsh answer gives the caller, the unexpected ones included.
TEST_F(NetshBackendTest, StatusAndListFromNetshOutput) {
  struct Status {
    std::string output;
    int exit_code;
    std::string want;  // the error, or "<isAuto> <servers>"
  };
  std::vector<Status> statuses = {
      {Fixture("netsh_dns_dhcp.txt"), 0, "true 192.168.1.1,8.8.8.8"},
      {Fixture("netsh_dns_static.txt"), 0, "false 1.1.1.1,1.0.0.1"},
      {Fixture("netsh_dns_none.txt"), 0, "false -"},
      // Another language: no "DHCP", but the addresses are still read.
      {"Konfiguration der Schnittstelle \"x\"\r\n  Statisch konfigurierte DNS-Server: 9.9.9.9\r\n",
       0, "false 9.9.9.9"},
      {"", 0, "false -"},
      {"The filename, directory name, or volume label syntax is incorrect.\r\n", 1,
       "failed to get DNS status: exit status 1"},
  };
  for (const Status& c : statuses) {
    SCOPED_TRACE(c.output);
    tools_.Answer({"netsh", "interface", "ip", "show", "dns"}, c.output, c.exit_code);
    Result<DNSStatus> got = manager_->GetDNSStatus("Ethernet");
    if (!got.ok()) {
      EXPECT_EQ(got.error().text(), c.want);
      continue;
    }
    std::string servers = got->DNSServers.has_value() ? "" : "-";
    if (got->DNSServers.has_value()) {
      for (const std::string& s : *got->DNSServers) servers += (servers.empty() ? "" : ",") + s;
    }
    EXPECT_EQ(std::string(got->IsAuto ? "true " : "false ") + servers, c.want);
    EXPECT_EQ(got->InterfaceName, "Ethernet");
  }

  tools_.Answer({"netsh", "interface", "show", "interface"}, Fixture("netsh_interfaces_de.txt"));
  Result<std::optional<std::vector<NetworkInterface>>> list = manager_->ListNetworkInterfaces();
  ASSERT_EQ(ErrorOf(list), "ok");
  ASSERT_TRUE(list->has_value());
  // The heading of another language is listed; nothing reads as active.
  EXPECT_EQ((**list)[0].Name, "Schnittstellenname");
  EXPECT_FALSE((**list)[1].IsActive);
  tools_.Answer({"netsh", "interface", "show", "interface"}, "\r\n");
  EXPECT_EQ(*manager_->ListNetworkInterfaces(), std::nullopt);
  tools_.Answer({"netsh", "interface", "show", "interface"}, "denied\r\n", 1);
  EXPECT_EQ(ErrorOf(manager_->ListNetworkInterfaces()),
            "failed to list network interfaces: exit status 1");
}

TEST_F(NetshBackendTest, ChangeFailures) {
  tools_.Answer({"netsh", "interface", "ip", "set", "dns"},
                "The requested operation requires elevation.\r\n", 1);
  EXPECT_EQ(ErrorOf(manager_->SetDNS("1.1.1.1", "8.8.8.8")),
            "failed to set primary DNS: exit status 1");
  EXPECT_EQ(ErrorOf(manager_->SetAutoDNS()), "failed to set auto DNS: exit status 1");
  // The primary ran; the secondary never did.
  for (const Args& call : tools_.TakeCalls()) {
    EXPECT_FALSE(call.size() > 3 && call[3] == "add");  // netstat's calls are shorter
  }

  tools_.Answer({"netsh", "interface", "ip", "set", "dns"}, "Ok.\r\n");
  tools_.CannotStart({"netsh", "interface", "ip", "add"}, "CreateProcessW: access denied");
  EXPECT_EQ(ErrorOf(manager_->SetDNS("1.1.1.1", "8.8.8.8")),
            "failed to set secondary DNS: CreateProcessW: access denied");
  EXPECT_EQ(tools_.TakeCalls().size(), 3u);  // netstat, set, add: nothing rolled back
}

}  // namespace
}  // namespace wf::dns
