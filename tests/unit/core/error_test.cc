/*
 * Tests Error, Result and Status: Wrap prefixes context text while keeping the wrapped error's
 * identity for Is, and a Result holds either a value or an Error.
 */
#include "core/error.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

// The identity that Is compares against; equal text alone does not match it.
const Error kNotFound("document not found");

TEST(ErrorTest, WrapBuildsContextTextAndKeepsIdentity) {
  Error wrapped = Error::Wrap("failed to set path", Error::Wrap("inner", kNotFound));
  EXPECT_EQ(wrapped.text(), "failed to set path: inner: document not found");
  EXPECT_TRUE(wrapped.Is(kNotFound));
  // Same text, different identity.
  EXPECT_FALSE(Error("document not found").Is(kNotFound));
  // A copy keeps the original's identity.
  Error copy = kNotFound;
  EXPECT_TRUE(copy.Is(kNotFound));
}

TEST(ErrorTest, ResultCarriesValueOrError) {
  Result<int> ok = 5;
  Result<int> bad = Error("boom");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 5);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "boom");
  Status s = OkStatus();
  EXPECT_TRUE(s.ok());
  Status f = Error("x");
  EXPECT_EQ(f.error().text(), "x");
}

}  // namespace
}  // namespace wf
