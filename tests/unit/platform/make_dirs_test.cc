/*
 * Tests MakeDirs, which creates a directory along with any missing ancestors, and ErrnoText, which
 * turns errno values into messages. The fixture gives each test its own temporary directory.
 * ModeOf reads back permission bits so that the modes of created directories can be checked.
 */
#include "platform/make_dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fakes/temp_dir.h"
#include "platform/errno_text.h"

namespace wf::platform {
namespace {

class MakeDirsTest : public ::testing::Test {
 protected:

  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits.
  static mode_t ModeOf(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  testing::TempDir tmp_{"wf-make-dirs-"};
  const std::string dir_ = tmp_.path();
};

TEST_F(MakeDirsTest, CreatesEveryMissingAncestorWith0755) {
  const mode_t old = umask(0);  // so the mode the call asks for shows
  Status made = MakeDirs(dir_ + "/a/b/c/");
  // umask is process-wide, so it is restored at once for the other tests.
  umask(old);
  ASSERT_TRUE(made.ok()) << made.error().text();
  for (const char* sub : {"/a", "/a/b", "/a/b/c"}) EXPECT_EQ(ModeOf(dir_ + sub), 0755u) << sub;
  // Already there: success, for any spelling.
  for (const std::string& again : {dir_ + "/a/b/c", dir_ + "/a//b/", std::string("."),
                                   std::string(""), std::string("/")}) {
    // Doubled and trailing slashes, ".", "/" and even an empty string all count as existing, so
    // none of them is an error.
    EXPECT_TRUE(MakeDirs(again).ok()) << again;
  }
}

TEST_F(MakeDirsTest, ErrorsNameTheDirectoryThatCouldNotBeMade) {
  std::ofstream(dir_ + "/file") << "x";
  struct Case {
    std::string dir, error;
  } cases[] = {
      {dir_ + "/file", "mkdir " + dir_ + "/file: not a directory"},
      {dir_ + "/file/sub/deeper", "mkdir " + dir_ + "/file: not a directory"},
  };
  // A regular file in the way fails at that component, whether it is the target or an ancestor of
  // it. The message names the file's path, not the requested one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    Status s = MakeDirs(c.dir);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), c.error);
  }
  if (geteuid() != 0) {  // root writes anywhere
    // Mode 0555 removes write permission on the parent, so creating x fails. The mode is restored
    // before the asserts so cleanup still works if they fail.
    ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
    Status s = MakeDirs(dir_ + "/x/y");
    chmod(dir_.c_str(), 0755);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), "mkdir " + dir_ + "/x: permission denied");
  }
}

TEST(ErrnoText, LowerCasedUnlessAnAcronym) {
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrnoText(EACCES), "permission denied");
  EXPECT_EQ(ErrnoText(ECONNREFUSED), "connection refused");
  // An acronym at the start keeps its capitals, while texts such as ENOENT's are lowercased.
  EXPECT_EQ(ErrnoText(EDOTDOT), "RFS specific error");
}

}  // namespace
}  // namespace wf::platform
