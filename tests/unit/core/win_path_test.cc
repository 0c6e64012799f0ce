#include "core/win_path.h"

#include <gtest/gtest.h>

namespace wf::core::winpath {
namespace {

TEST(WinPathTest, Clean) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {"C:", "C:."},
      {"C:\\", "C:\\"},
      {"C:/a/b", "C:\\a\\b"},
      {"C:\\a\\..\\..\\b", "C:\\b"},  // ".." stops at the root
      {"C:a\\..\\..\\b", "C:..\\b"},   // drive-relative keeps leading ".."
      {"a//b/./c\\", "a\\b\\c"},
      {"..\\a\\..\\..", "..\\.."},
      {"a\\..", "."},
      {"\\\\srv\\share", "\\\\srv\\share"},
      {"//srv/share/x/../y", "\\\\srv\\share\\y"},
      {"\\a\\.\\b", "\\a\\b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Clean(c.in), c.want);
  }
}

TEST(WinPathTest, JoinAndDir) {
  EXPECT_EQ(Join({"C:\\Users\\u", "AppData", "Roaming", "app", "logs"}),
            "C:\\Users\\u\\AppData\\Roaming\\app\\logs");
  EXPECT_EQ(Join({"C:/Users/u/", "", "..", "v"}), "C:\\Users\\v");
  EXPECT_EQ(Join({"", ""}), "");
  EXPECT_EQ(Dir("C:\\a\\b.txt"), "C:\\a");
  EXPECT_EQ(Dir("C:\\b.txt"), "C:\\");
  EXPECT_EQ(Dir("b.txt"), ".");
  EXPECT_EQ(Dir("a/b/c"), "a\\b");
  EXPECT_EQ(Dir("\\\\srv\\share\\f"), "\\\\srv\\share\\");
}

TEST(WinPathTest, AbsoluteAndLocal) {
  struct Case {
    const char* in;
    bool abs;
    bool local;
  } cases[] = {
      {"C:\\dir\\file", true, false},
      {"c:/dir/file", true, false},
      {"\\\\server\\share\\file", true, false},
      {"C:file", false, false},  // relative to the drive's current directory
      {"\\dir\\file", false, false},  // rooted on the current drive
      {"dir\\file.txt", false, true},
      {"dir/../file.txt", false, true},
      {"..\\file", false, false},
      {"dir\\..\\..\\file", false, false},
      {"..", false, false},
      {"", false, false},
      {"file.txt:stream", false, false},
      {"dir\\NUL", false, false},
      {"con.txt", false, false},
      {"sub\\Com1.log", false, false},
      {"LPT9", false, false},
      {"CONIN$", false, false},
      {"conout$.txt", false, false},
      {"nul ", false, false},
      {"COM0", false, true},  // only 1 to 9 are ports
      {"console.txt", false, true},
      {"nullable\\x", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(IsAbs(c.in), c.abs);
    EXPECT_EQ(IsLocal(c.in), c.local);
  }
}

TEST(WinPathTest, DevicePaths) {
  EXPECT_TRUE(IsDevicePath("\\\\.\\PhysicalDrive0"));
  EXPECT_TRUE(IsDevicePath("\\\\?\\C:\\x"));
  EXPECT_TRUE(IsDevicePath("C:\\dir\\NUL"));
  EXPECT_TRUE(IsDevicePath("C:\\dir\\aux.log"));
  EXPECT_TRUE(IsDevicePath("C:\\COM\xc2\xb9"));
  EXPECT_FALSE(IsDevicePath("C:\\dir\\file.txt"));
  EXPECT_FALSE(IsDevicePath("\\\\server\\share\\file"));
}

}  // namespace
}  // namespace wf::core::winpath
