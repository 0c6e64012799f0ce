/*
 * Table tests for the POSIX path helpers: Clean drops repeated slashes, "." and every ".." it can
 * resolve, keeps the ".." a relative path cannot resolve, stops ".." at "/" and turns an empty
 * path into "."; Dir gives a path's folder; IsLocal accepts only non-empty relative paths that
 * never climb above their start.
 */
#include "core/posix_path.h"

#include <gtest/gtest.h>

namespace wf::core::posixpath {
namespace {

TEST(PosixPath, Clean) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},          {"a//b/./c/", "a/b/c"},   {"/a/../b", "/b"},
      {"/../x", "/x"},    {"a/../..", ".."},        {"../../a", "../../a"},
      {"a/b/../../..", ".."}, {"./", "."},          {"/", "/"},
      {"logs/today.txt", "logs/today.txt"},          {"a/../b/../c", "c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Clean(c.in), c.want);
  }
  EXPECT_EQ(Dir("/a/b/c.txt"), "/a/b");
  EXPECT_EQ(Dir("c.txt"), ".");
  EXPECT_EQ(Dir("/c.txt"), "/");
}

TEST(PosixPath, LocalRelativePaths) {
  struct Case {
    const char* in;
    bool want;
  } cases[] = {
      {"logs/today.txt", true}, {"a/../b", true},      {"./x", true},
      {"", false},              {"/abs", false},       {"..", false},
      {"../outside.txt", false}, {"a/../../x", false}, {"..foo", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(IsLocal(c.in), c.want);
  }
}

}  // namespace
}  // namespace wf::core::posixpath
