#include "input/address_text.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace wf::input {
namespace {

TEST(AddressTextTest, Rfc5952AndDottedForms) {
  struct Case {
    const char* address;
    const char* text;  // RFC 5952
  };
  const Case cases[] = {
      {"::", "::"},
      {"::1", "::1"},
      {"2001:db8::1", "2001:db8::1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
      {"2001:0:0:1::1", "2001:0:0:1::1"},                // the longer run wins
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // equal runs: the first
      {"fe80::abcd:ef01", "fe80::abcd:ef01"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"1::", "1::"},
  };
  for (const Case& c : cases) {
    uint8_t bytes[16];
    ASSERT_EQ(inet_pton(AF_INET6, c.address, bytes), 1) << c.address;
    EXPECT_EQ(FormatIpAddress(bytes).str(), c.text);
  }
  const uint8_t v4[4] = {10, 0, 200, 255};
  EXPECT_EQ(FormatIpAddress(v4).str(), "10.0.200.255");
  EXPECT_EQ(FormatIpAddress(std::span<const uint8_t>(v4, 3)).str(), "");

  // glibc's formatter follows RFC 5952 too: any address must read the same,
  // except the deprecated IPv4-compatible ones (first 96 bits zero), which
  // glibc writes as "::a.b.c.d".
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    uint8_t bytes[16];
    for (uint8_t& b : bytes) b = (rng() % 3 == 0) ? static_cast<uint8_t>(rng()) : 0;
    if (i % 5 == 0) bytes[10] = bytes[11] = 0xff;
    if (std::all_of(bytes, bytes + 12, [](uint8_t b) { return b == 0; })) continue;
    char expected[INET6_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET6, bytes, expected, sizeof expected), nullptr);
    ASSERT_EQ(FormatIpAddress(bytes).view(), expected);
  }
}

}  // namespace
}  // namespace wf::input
