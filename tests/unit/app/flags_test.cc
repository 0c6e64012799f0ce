/*
 * Pins down the command-line parser by example: ParseFlags gets argument vectors, and its
 * ParseOutcome is checked for the parsed values, the exact error text or a request for the flag
 * listing. FlagListing must contain every flag's help text, and IsTcpAddress is checked on
 * host:port strings and on socket paths that contain a colon.
 */
#include "app/flags.h"

#include <gtest/gtest.h>

#include "app/server.h"

namespace wf::app {
namespace {

TEST(FlagsTest, Forms) {
  // Each row gives the arguments and every expected value; the row with no arguments fixes the
  // defaults (port 7121, name tolvenmark, listen auto, install empty, help false) that the other
  // rows fall back to.
  struct Case {
    std::vector<std::string> args;
    int64_t port;
    std::string name, listen, install;
    bool help;
  } cases[] = {
      {{}, 7121, "tolvenmark", "auto", "", false},
      {{"-port", "8080"}, 8080, "tolvenmark", "auto", "", false},
      {{"--port=9000", "-name=x"}, 9000, "x", "auto", "", false},
      {{"-listen", "tcp", "--install", "/src"}, 7121, "tolvenmark", "tcp", "/src", false},
      {{"-help"}, 7121, "tolvenmark", "auto", "", true},
      {{"--help=false"}, 7121, "tolvenmark", "auto", "", false},
      {{"-port", "0x10"}, 16, "tolvenmark", "auto", "", false},
      {{"-port", "-5"}, -5, "tolvenmark", "auto", "", false},
      {{"-name", ""}, 7121, "", "auto", "", false},
      // Parsing stops at the first non-flag, and after "--".
      {{"-port", "1", "run", "-port", "2"}, 1, "tolvenmark", "auto", "", false},
      {{"--", "-port", "2"}, 7121, "tolvenmark", "auto", "", false},
      {{"-", "-port", "2"}, 7121, "tolvenmark", "auto", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ParseOutcome r = ParseFlags(c.args);
    // ASSERT stops a row whose parse failed before its fields are compared, and prints the
    // parser's error.
    ASSERT_EQ(r.kind, ParseOutcome::kOk) << r.error;
    EXPECT_EQ(r.flags.port, c.port);
    EXPECT_EQ(r.flags.name, c.name);
    EXPECT_EQ(r.flags.listen, c.listen);
    EXPECT_EQ(r.flags.install, c.install);
    EXPECT_EQ(r.flags.help, c.help);
  }
}

TEST(FlagsTest, Errors) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"-port"}, "flag needs an argument: -port"},
      {{"-port", "12ab"}, "invalid value \"12ab\" for flag -port: parse error"},
      {{"-port", "99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -port: parse error"},
      {{"---port=1"}, "bad flag syntax: ---port=1"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"-help=maybe"}, "invalid boolean value \"maybe\" for -help: parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ParseOutcome r = ParseFlags(c.args);
    EXPECT_EQ(r.kind, ParseOutcome::kError);
    EXPECT_EQ(r.error, c.error);
  }
  // A bare -h or --h is not read as the help boolean: the outcome asks for the listing instead,
  // whereas -help sets help to true in the Forms rows.
  EXPECT_EQ(ParseFlags({"-h"}).kind, ParseOutcome::kHelpListing);
  EXPECT_EQ(ParseFlags({"--h"}).kind, ParseOutcome::kHelpListing);
}

TEST(FlagsTest, ListingCarriesEveryHelpText) {
  std::string listing = FlagListing("prog");
  for (const char* text :
       {"Server port", "Application name for logging and configuration",
        "Source directory path for installation. If provided, performs installation and exits",
        "Listen mode: 'auto' (platform default), 'tcp' (TCP port), 'socket' (Unix socket, Unix "
        "only)",
        "Show help information"}) {
    // Each help string must appear whole, so a change to any flag's text has to be made here too.
    EXPECT_NE(listing.find(text), std::string::npos) << text;
  }
}

TEST(ServerAddressTest, TcpAddressOrSocketPath) {
  std::string host;
  int64_t port = 0;
  EXPECT_TRUE(IsTcpAddress("127.0.0.1:7121", &host, &port));
  EXPECT_EQ(host, "127.0.0.1");
  EXPECT_EQ(port, 7121);
  // There is no range check: 70000 is still accepted as a TCP address with that port.
  EXPECT_TRUE(IsTcpAddress("127.0.0.1:70000", &host, &port));
  EXPECT_EQ(port, 70000);
  EXPECT_FALSE(IsTcpAddress("/tmp/wrenfold-helper.sock"));
  // A colon alone does not make an address; a colon inside a folder name or a path ending in :80
  // stays a socket path.
  EXPECT_FALSE(IsTcpAddress("/tmp/a:1/wrenfold-helper.sock"));
  EXPECT_FALSE(IsTcpAddress("/tmp/dir:80"));
}

}  // namespace
}  // namespace wf::app
