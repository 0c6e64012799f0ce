/*
 * Checks ReasonOfStatusLine, which returns the reason after the status code with trailing spaces
 * trimmed but inner spaces kept, or an empty text when there is none or the line is not a status
 * line. Also checks HeadDetails, which writes the code twice and falls back to the standard phrase
 * when the reason is empty.
 */
#include "nettest/internal/status_text.h"

#include <gtest/gtest.h>

namespace wf::nettest::internal {
namespace {

TEST(StatusTextTest, HeadDetailsUseServerReasonElseStandardPhrase) {
  EXPECT_EQ(ReasonOfStatusLine("HTTP/1.1 404 Not Found\r\n"), "Not Found");
  EXPECT_EQ(ReasonOfStatusLine("HTTP/1.1 200 All  Good \r\n"), "All  Good");
  EXPECT_EQ(ReasonOfStatusLine("HTTP/1.1 204\r\n"), "");
  EXPECT_EQ(ReasonOfStatusLine("HTTP/2 200 \r\n"), "");
  EXPECT_EQ(ReasonOfStatusLine("Server: x\r\n"), "");
  EXPECT_EQ(HeadDetails(404, "Not Found"), "HTTP HEAD response: 404 404 Not Found");
  EXPECT_EQ(HeadDetails(500, "Oops"), "HTTP HEAD response: 500 500 Oops");
  EXPECT_EQ(HeadDetails(204, ""), "HTTP HEAD response: 204 204 No Content");
  EXPECT_EQ(HeadDetails(200, ""), "HTTP HEAD response: 200 200 OK");
}

}  // namespace
}  // namespace wf::nettest::internal
