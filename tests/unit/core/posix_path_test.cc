#include "app/paths.h"

#include <gtest/gtest.h>

namespace wf::app {
namespace {

TEST(PathsTest, CleanPath) {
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
    EXPECT_EQ(CleanPath(c.in), c.want);
  }
  EXPECT_EQ(DirPath("/a/b/c.txt"), "/a/b");
  EXPECT_EQ(DirPath("c.txt"), ".");
  EXPECT_EQ(DirPath("/c.txt"), "/");
}

TEST(PathsTest, LocalRelativePaths) {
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
    EXPECT_EQ(IsLocalPath(c.in), c.want);
  }
}

}  // namespace
}  // namespace wf::app
