/*
 * Tests LookPath, which finds an executable in one of two ways. A plain name is looked up by
 * walking a colon-separated search path in order. A name holding a slash is checked as that one
 * path. The fixture builds directories a and b in a temporary directory, with files that differ
 * only in execute bit or order, so each case shows one rule. Failures are compared by their full
 * error text.
 */
#include "platform/exec_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "fakes/temp_dir.h"

namespace wf::platform {
namespace {

// A temporary directory with a few files of different kinds.
class ExecSearchTest : public ::testing::Test {
 protected:
  // Any directory that cannot be made stops the test in SetUp, since every case depends on this
  // layout.
  void SetUp() override {
    ASSERT_EQ(mkdir((dir_ + "/a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/b").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/b/tooldir").c_str(), 0755), 0);
    MakeFile("/a/plain", 0644);  // not executable: skipped
    MakeFile("/b/plain", 0755);
    MakeFile("/a/tool", 0755);
    MakeFile("/b/tool", 0755);  // shadowed by a/tool
  }
  void MakeFile(const std::string& rel, mode_t mode) {
    tmp_.Write(rel, "#!/bin/sh\n", mode);
  }

  // tmp_ is declared before dir_, so it is built first and dir_'s initializer can read its path.
  testing::TempDir tmp_{"wf_exec_search_"};
  const std::string dir_ = tmp_.path();
};

TEST_F(ExecSearchTest, SearchesPathInOrder) {
  // The search path holds absolute entries only, with a before b, so a file present in both is
  // found in a.
  const std::string path = dir_ + "/a:" + dir_ + "/b";
  struct Case {
    std::string file;
    std::string want;  // empty: not found
  } cases[] = {
      {"tool", dir_ + "/a/tool"},
      {"plain", dir_ + "/b/plain"},  // a/plain lacks the execute bit
      {"tooldir", ""},               // a directory is no program
      {"missing", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Result<std::string> got = LookPath(c.file, path.c_str());
    if (c.want.empty()) {
      ASSERT_FALSE(got.ok());
      // Every miss, the empty name included, gives the same message quoting the name.
      EXPECT_EQ(got.error().text(), "exec: \"" + c.file + "\": executable file not found in $PATH");
    } else {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST_F(ExecSearchTest, RelativeAndEmptyPathEntriesAreSkipped) {
  // With the working directory at dir_, the entries "a" and "b" would find a/tool if relative
  // entries counted. The failure shows they are skipped, and so is the empty entry.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  EXPECT_FALSE(LookPath("tool", "a:b:").ok());
  EXPECT_FALSE(LookPath("tool", "").ok());
  // Changing back keeps later tests in this process from running inside the temporary directory.
  ASSERT_EQ(chdir("/"), 0);
}

TEST_F(ExecSearchTest, NamesWithSlashAreCheckedAsPaths) {
  // A slashed name is not searched for, so the bogus search path has no effect.
  Result<std::string> ok = LookPath(dir_ + "/a/tool", "/nonexistent");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, dir_ + "/a/tool");

  // A slashed name that exists without the execute bit reports permission denied, whereas the
  // search just skips such a file.
  Result<std::string> plain = LookPath(dir_ + "/a/plain");
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().text(), "exec: \"" + dir_ + "/a/plain\": permission denied");

  Result<std::string> missing = LookPath(dir_ + "/a/none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "exec: \"" + dir_ + "/a/none\": no such file or directory");
}

}  // namespace
}  // namespace wf::platform
