/*
 * Tests the pure functions that turn a proxy choice into an ordered list of GSettings writes: PAC,
 * a global manual proxy, and off. The lists are compared whole, so values, types and order all
 * count. In each list the mode key comes last, after the values it switches on. GlobalWrites also
 * parses the port and the space-separated bypass list, and it is the only function here that can
 * fail.
 */
#include "proxy/gnome_settings.h"

#include <gtest/gtest.h>

namespace wf::proxy::gnome {
namespace {

using Strings = std::vector<std::string>;

TEST(GnomeSettings, PacWritesTheUrlThenTheMode) {
  EXPECT_EQ(PacWrites("http://h/p.pac"),
            (std::vector<Write>{{"org.gnome.system.proxy", "autoconfig-url", "http://h/p.pac"},
                                {"org.gnome.system.proxy", "mode", "auto"}}));
}

TEST(GnomeSettings, GlobalWritesEveryProtocolThenBypassThenMode) {
  // "+7890" is accepted as the integer 7890, and the bypass string is split on spaces.
  Result<std::vector<Write>> w = GlobalWrites("127.0.0.1", "+7890", "localhost 10.0.0.0/8 *.lan");
  ASSERT_TRUE(w.ok()) << w.error().text();
  EXPECT_EQ(*w, (std::vector<Write>{
                    {"org.gnome.system.proxy.http", "host", "127.0.0.1"},
                    {"org.gnome.system.proxy.http", "port", int32_t{7890}},
                    {"org.gnome.system.proxy.https", "host", "127.0.0.1"},
                    {"org.gnome.system.proxy.https", "port", int32_t{7890}},
                    {"org.gnome.system.proxy.ftp", "host", "127.0.0.1"},
                    {"org.gnome.system.proxy.ftp", "port", int32_t{7890}},
                    // "<local>" becomes the loopback names; the repeat of
                    // localhost is dropped.
                    {"org.gnome.system.proxy", "ignore-hosts",
                     Strings{"localhost", "127.0.0.0/8", "::1", "*.lan"}},
                    {"org.gnome.system.proxy", "mode", "manual"},
                }));
}

TEST(GnomeSettings, PortsThatCannotBeStored) {
  // The two ends of the range, 0 and 65535, are both accepted.
  for (const char* port : {"0", "65535"}) {
    EXPECT_TRUE(GlobalWrites("h", port, "").ok()) << port;
  }
  // Negative values, values just above the range and values far past 32 bits are all refused. The
  // message quotes the input exactly as it was given.
  for (const char* port : {"-1", "65536", "99999", "9223372036854775807"}) {
    Result<std::vector<Write>> w = GlobalWrites("h", port, "");
    ASSERT_FALSE(w.ok()) << port;
    EXPECT_EQ(w.error().text(), std::string("port ") + port + " is out of range 0..65535");
  }
}

TEST(GnomeSettings, OffWritesOnlyTheMode) {
  EXPECT_EQ(OffWrites(), (std::vector<Write>{{"org.gnome.system.proxy", "mode", "none"}}));
}

}  // namespace
}  // namespace wf::proxy::gnome
