/*
 * Checks that LowerFirst lowers the leading capital of an ordinary word but leaves an all-capital
 * acronym and an empty string unchanged.
 */
#include "nettest/internal/error_text.h"

#include <gtest/gtest.h>

namespace wf::nettest::internal {
namespace {

TEST(ErrorTextTest, LowerFirstKeepsAcronyms) {
  EXPECT_EQ(LowerFirst("Connection refused"), "connection refused");
  EXPECT_EQ(LowerFirst("SSL certificate problem"), "SSL certificate problem");
  EXPECT_EQ(LowerFirst(""), "");
}

}  // namespace
}  // namespace wf::nettest::internal
