/*
 * Checks the WinInet option builders and the call order SetOptions drives through an injected
 * setter. PacOptions, GlobalOptions and OffOptions each return the per-connection list for one
 * mode, with a flags option first. FilterWinInetBypass turns a whitespace-separated bypass list
 * into the semicolon form. SetOptions passes the list once, then sends notices and stops at the
 * first refused call.
 */
#include "proxy/wininet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wf::proxy::wininet {
namespace {

// Num sets the flag false and carries a number; Txt sets it true and carries a string.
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

// The calls a change makes, in order, and where a refused one ends it.
TEST(SetOptions, WritesTheListThenSendsTheThreeNoticesUntilOneIsRefused) {
  // Each row gives the option code to refuse and the calls expected up to and including it.
  // Refusing 39 stops after {75, 39}, so the last two calls are never made. The error names the
  // failed call and wraps the setter's text.
  struct Case {
    uint32_t refused;  // 0: none
    std::vector<uint32_t> calls;
    std::string error;
  } cases[] = {
      {0, {75, 39, 95, 37}, ""},
      {75, {75}, "InternetSetOption(PerConnectionOption): Win32 error 87"},
      {39, {75, 39}, "InternetSetOption(SettingsChanged): Win32 error 87"},
      {95, {75, 39, 95}, "InternetSetOption(ProxySettingsChanged): Win32 error 87"},
      {37, {75, 39, 95, 37}, "InternetSetOption(Refresh): Win32 error 87"},
  };
  const std::vector<Option> options = PacOptions("http://h/p.pac");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    std::vector<uint32_t> calls;
    Status s = SetOptions(options, [&](uint32_t option, const std::vector<Option>* list) -> Status {
      calls.push_back(option);
      // Only the per-connection call carries the list.
      EXPECT_EQ(list == nullptr ? std::vector<Option>{} : *list,
                option == kOptionPerConnection ? options : std::vector<Option>{});
      // No call uses code 0, so a row with refused 0 lets every call succeed.
      if (option == c.refused) return Error("Win32 error 87");
      return OkStatus();
    });
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(s.ok() ? "" : s.error().text(), c.error);
  }
}

}  // namespace
}  // namespace wf::proxy::wininet
