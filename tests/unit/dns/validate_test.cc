/*
 * Table tests for the DNS server and interface name validators: each input goes through the
 * validator and the error text it yields is compared with the expected text, where an empty
 * expectation means success.
 */
#include "dns/validate.h"

#include <gtest/gtest.h>

#include <string>

namespace wf::dns {
namespace {

// Success maps to an empty string, so one string column holds both passing and failing rows.
std::string ErrorText(const wf::Status& s) { return s.ok() ? "" : s.error().text(); }

TEST(ValidateDNSServer, Table) {
  struct Case {
    std::string address, error;
  } cases[] = {
      {"8.8.8.8", ""},
      {"0.0.0.0", ""},
      {"2001:4860:4860::8888", ""},
      {"::ffff:8.8.8.8", ""},
      {"", "DNS server address cannot be empty"},
      {"x", "invalid DNS server IP address"},
      {"08.8.8.8", "invalid DNS server IP address"},
      {"8.8.8", "invalid DNS server IP address"},
      {"8.8.8.256", "invalid DNS server IP address"},
      {"fe80::1%eth0", "invalid DNS server IP address"},
      {"[::1]", "invalid DNS server IP address"},
      {" 8.8.8.8", "invalid DNS server IP address"},
      {"dns.google", "invalid DNS server IP address"},
  };
  for (const Case& c : cases) {
    // The address is streamed into any failure so the failing row is named.
    EXPECT_EQ(ErrorText(ValidateDNSServer(c.address)), c.error) << c.address;
  }
}

TEST(ValidateInterfaceName, Table) {
  EXPECT_EQ(ErrorText(ValidateInterfaceName("")), "interface name cannot be empty");
  for (const char* ok : {"eth0", "Local Area Connection", "Wi-Fi", "enp0s31f6.100", "wlan0*"}) {
    EXPECT_TRUE(ValidateInterfaceName(ok).ok()) << ok;
  }
  // Each listed punctuation character, appended to an otherwise valid name, must be rejected with
  // the same message.
  for (char c : std::string("&|;`$(){}[]<>\\\"'")) {
    EXPECT_EQ(ErrorText(ValidateInterfaceName(std::string("eth") + c)),
              "interface name contains illegal characters")
        << c;
  }
}

}  // namespace
}  // namespace wf::dns
