#include "proxy/wininet.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace wf::proxy::wininet {
namespace {

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(WF_FIXTURES) + "/proxy/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Option Num(uint32_t option, uint32_t n) { return Option{option, false, n, ""}; }
Option Txt(uint32_t option, std::string t) { return Option{option, true, 0, std::move(t)}; }

TEST(WinInetOptions, TheThreeModes) {
  EXPECT_EQ(PacOptions("http://h/p.pac"),
            (std::vector<Option>{Num(kPerConnFlags, 5), Txt(kPerConnAutoconfigUrl, "http://h/p.pac")}));
  EXPECT_EQ(GlobalOptions("127.0.0.1", "7890", "localhost 10.0.0.0/8"),
            (std::vector<Option>{Num(kPerConnFlags, 3), Txt(kPerConnProxyServer, "127.0.0.1:7890"),
                                 Txt(kPerConnProxyBypass, "<local>;localhost")}));
  // The port is written as received, whatever its range.
  EXPECT_EQ(GlobalOptions("h", "99999", "")[1], Txt(kPerConnProxyServer, "h:99999"));
  // Off writes only the flags: the stored server, bypass and PAC URL stay.
  EXPECT_EQ(OffOptions(), (std::vector<Option>{Num(kPerConnFlags, 9)}));
}

TEST(FilterWinInetBypass, Examples) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"localhost 127.0.0.1 10.0.0.0/8 192.168.1.1 *.lan localhost",
       "<local>;localhost;127.0.0.1;*.lan"},
      {"", "<local>"},
      {"   \t ", "<local>"},
      {"<local> intranet", "<local>;intranet"},
      {"127.0.0.1 ::1 10.1.1.1 host", "<local>;127.0.0.1;host"},
      {"a\tb\r\nc  a", "<local>;a;b;c"},
      {"Host host", "<local>;Host;host"},  // repeats compare case-sensitively
      {"[::1] fe80::1%eth0 01.2.3.4", "<local>;[::1];fe80::1%eth0;01.2.3.4"},  // not addresses
      {"2001:db8::/32 *.corp", "<local>;*.corp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(FilterWinInetBypass(c.in), c.out);
  }
}

TEST(ParseTasklistPids, CsvAsTasklistPrintsIt) {
  EXPECT_EQ(ParseTasklistPids(Fixture("tasklist_chrome.csv")),
            (std::vector<std::string>{"1234", "5678", "91011"}));
  EXPECT_TRUE(ParseTasklistPids(Fixture("tasklist_none.txt")).empty());
  EXPECT_TRUE(ParseTasklistPids("").empty());
  // A line without a second field, and one whose field is only quotes.
  EXPECT_EQ(ParseTasklistPids("\"a.exe\"\r\n\"b.exe\",\"\"\r\nc.exe,42\r\n"),
            (std::vector<std::string>{"42"}));
}

}  // namespace
}  // namespace wf::proxy::wininet
