#include "core/win_path.h"

#include <gtest/gtest.h>

#include <string_view>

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
  EXPECT_TRUE(IsDevicePath("C:\\dir\\NUL"));
  EXPECT_TRUE(IsDevicePath("C:\\dir\\aux.log"));
  EXPECT_TRUE(IsDevicePath("C:\\COM\xc2\xb9"));
  EXPECT_FALSE(IsDevicePath("C:\\dir\\file.txt"));
  EXPECT_FALSE(IsDevicePath("\\\\server\\share\\file"));
}

// Windows names the device by what comes before a dot or a colon: "COM1:"
// and "NUL:.txt" open the port and the null device as "COM1" and "NUL.txt"
// do. A colon anywhere after the drive is refused as well: on NTFS it
// writes an alternate data stream that Explorer does not show.
TEST(WinPathTest, DeviceNamesWithAColonAndStreams) {
  struct Case {
    const char* in;
    bool device;
    bool colon_after_drive;
  } cases[] = {
      {"C:\\Users\\Public\\NUL:.txt", true, true},
      {"C:\\Users\\Public\\COM1:", true, true},
      {"C:\\Users\\Public\\AUX:", true, true},
      {"C:\\Users\\Public\\CON:", true, true},
      {"C:\\Users\\Public\\conout$:", true, true},
      {"C:\\Users\\Public\\lpt1 :x", true, true},
      {"C:\\NUL:\\x.txt", true, true},
      {"\\\\?\\C:\\dir\\com9:", true, true},
      {"C:\\Users\\Public\\a.txt:evil", false, true},
      {"C:\\Users\\Public\\a.txt::$DATA", false, true},
      {"C:\\Users\\Public\\a.txt:evil:$DATA", false, true},
      {"C:\\dir:x\\a.txt", false, true},
      {"C::\\a.txt", false, true},
      {"\\\\?\\C:\\dir\\a.txt:evil", false, true},
      {"\\\\server\\share\\a.txt:evil", false, true},
      {"C:/Users/Public/a.txt:evil", false, true},
      // The drive's own colon, and names that only start like a device.
      {"C:\\Users\\Public\\a.txt", false, false},
      {"c:\\x", false, false},
      {"\\\\?\\C:\\dir\\a.txt", false, false},
      {"\\\\server\\share\\a.txt", false, false},
      {"C:\\COM10:", false, true},
      {"C:\\console:", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(IsDevicePath(c.in), c.device);
    EXPECT_EQ(HasColonAfterDrive(c.in), c.colon_after_drive);
  }
  for (const char* name : {"COM1:", "NUL:.txt", "aux:", "CON:", "conout$:", "CONIN$:x", "nul :"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(IsReservedName(name));
  }
}

// A long-path prefix before a drive-letter path ("\\?\C:\x", no
// 260-character limit) names the same file as the plain form, so the same
// rules apply. Every other use of the device namespaces stays refused.
TEST(WinPathTest, LongPathFormOfDrivePaths) {
  // As /file/write decides: absolute or local, and no device once cleaned.
  auto writable = [](std::string_view path) {
    const std::string clean = Clean(path);
    return (IsAbs(path) || IsLocal(path)) && !IsDevicePath(clean) && !HasColonAfterDrive(clean);
  };
  struct Case {
    const char* in;
    bool writable;
  } cases[] = {
      {"\\\\?\\C:\\dir\\x.txt", true},
      {"\\\\?\\d:\\x.txt", true},
      {"\\\\?\\C:/dir/x.txt", true},  // either separator, as in "C:/dir"
      {"\\\\?\\C:\\dir\\..\\x.txt", true},
      // The plain form's device names.
      {"\\\\?\\C:\\dir\\NUL", false},
      {"\\\\?\\C:\\dir\\com1.log", false},
      {"\\\\?\\C:\\CONOUT$\\x.txt", false},
      {"\\\\?\\C:\\nul \\x.txt", false},
      // Not a drive-letter path after the prefix.
      {"\\\\?\\C:x.txt", false},  // drive-relative
      {"\\\\?\\C:", false},
      {"\\\\?\\1:\\x.txt", false},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\x.txt", false},
      {"\\\\?\\Volume{26a21bda-a627-11d7-9931-806e6f6e6963}\\x.txt", false},
      {"\\\\?\\UNC\\server\\share\\x.txt", false},
      {"\\\\?\\PhysicalDrive0", false},
      {"\\\\?\\", false},
      // Only the prefix exactly as written: Windows reads "//?/" and
      // "\\.\" as device paths.
      {"//?/C:/x.txt", false},
      {"\\\\?/C:\\x.txt", false},
      {"/\\?\\C:\\x.txt", false},
      {"\\\\.\\C:\\x.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(writable(c.in), c.writable);
    if (c.writable) {
      EXPECT_TRUE(IsAbs(c.in));
    }
  }
}

TEST(WinPathTest, LongPathFormCleansLikeThePlainForm) {
  struct Case {
    const char* in;
    const char* clean;
    const char* dir;
  } cases[] = {
      {"\\\\?\\C:\\dir\\x.txt", "\\\\?\\C:\\dir\\x.txt", "\\\\?\\C:\\dir"},
      {"\\\\?\\C:\\x.txt", "\\\\?\\C:\\x.txt", "\\\\?\\C:\\"},
      {"\\\\?\\C:/a//b/./c.txt", "\\\\?\\C:\\a\\b\\c.txt", "\\\\?\\C:\\a\\b"},
      // ".." stops at the drive's root, never eats the prefix.
      {"\\\\?\\C:\\a\\..\\..\\..\\x.txt", "\\\\?\\C:\\x.txt", "\\\\?\\C:\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(VolumeName(c.in), "\\\\?\\C:");
    EXPECT_EQ(Clean(c.in), c.clean);
    EXPECT_EQ(Dir(c.in), c.dir);
  }
}

}  // namespace
}  // namespace wf::core::winpath
