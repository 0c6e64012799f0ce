/*
 * Pins the English texts given for Windows failure codes: socket errors, WinHTTP errors and the
 * flags of a failed certificate check.
 */
#include "nettest/internal/windows_error_text.h"

#include <gtest/gtest.h>

namespace wf::nettest::internal::windows {
namespace {

TEST(WindowsErrorTextTest, WindowsFailureTexts) {
  // Winsock codes and the Win32 codes a completion port reports instead.
  EXPECT_EQ(SocketErrorText(10061), "connection refused");
  // Win32 code 1225 shares the text of Winsock 10061, so callers need not care which of the two
  // they were handed.
  EXPECT_EQ(SocketErrorText(1225), "connection refused");
  EXPECT_EQ(SocketErrorText(10060), "connection timed out");
  EXPECT_EQ(SocketErrorText(1232), "no route to host");
  EXPECT_EQ(SocketErrorText(10024), "too many open files");
  EXPECT_EQ(SocketErrorText(10055), "no buffer space available");
  // A code with no entry gives an empty string, not a generic text.
  EXPECT_EQ(SocketErrorText(5), "");

  EXPECT_EQ(WinHttpErrorText(12029), "could not connect to server");
  EXPECT_EQ(WinHttpErrorText(12002), "operation timed out");
  EXPECT_EQ(WinHttpErrorText(12045),
            "SSL certificate problem: certificate signed by unknown authority");
  // Unlike SocketErrorText, an unknown WinHTTP code falls back to a text that names the number.
  EXPECT_EQ(WinHttpErrorText(12999), "WinHTTP error 12999");

  EXPECT_EQ(SecureFailureText(0), "SSL certificate problem");
  // Flag phrases are joined with ", " after a single "SSL certificate problem: " prefix. Zero
  // flags leaves the bare prefix with no colon.
  EXPECT_EQ(SecureFailureText(0x8 | 0x10),
            "SSL certificate problem: certificate signed by unknown authority, "
            "certificate name does not match the host");
  EXPECT_EQ(SecureFailureText(0x20),
            "SSL certificate problem: certificate has expired or is not yet valid");
}

}  // namespace
}  // namespace wf::nettest::internal::windows
