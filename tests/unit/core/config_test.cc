/*
 * Tests core::Config: the defaults MakeConfig applies, the POSIX log and temp directory rules read
 * from the real environment through Config's methods, and the Windows rules TempDirRule and
 * LogDirRule driven by a lookup function. ScopedEnv saves the variables a test changes and
 * restores them afterwards.
 */
#include "core/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wf::core {
namespace {

// Empty name gives the default name, a port of zero or below gives 7121, and 70000 passes through
// unchanged; IsWindows starts false.
TEST(ConfigTest, DefaultsForEmptyNameAndNonPositivePort) {
  struct Case {
    std::string name;
    int64_t port;
    std::string want_name;
    int64_t want_port;
  } cases[] = {
      {"", 0, "tolvenmark", 7121},
      {"myapp", -5, "myapp", 7121},
      {"x", 70000, "x", 70000},  // no upper bound here; the listener refuses it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.port));
    Config cfg = MakeConfig(c.name, c.port);
    EXPECT_EQ(cfg.AppName, c.want_name);
    EXPECT_EQ(cfg.Port, c.want_port);
    EXPECT_FALSE(cfg.IsWindows);
  }
}

// Sets variables for one test and puts the old values back, so later tests
// in the same binary (the log tests use TMPDIR) see the real environment.
class ScopedEnv {
 public:
  // Records each variable's value, or its absence, at construction.
  explicit ScopedEnv(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      const char* value = getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  // A variable that was absent is unset again rather than left empty.
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(ConfigTest, DirectoryRules) {
  ScopedEnv restore({"HOME", "TMPDIR"});
  // The config is made before the variables are set, so the checks show the directories are read
  // at call time.
  Config cfg = MakeConfig("app", 1);
  setenv("HOME", "/home/u/", 1);
  setenv("TMPDIR", "/var/tmp", 1);
  // The trailing slash in HOME is not doubled.
  EXPECT_EQ(*cfg.GetLogDir(), "/home/u/.local/share/app/logs");
  EXPECT_EQ(LogPath(cfg), "/home/u/.local/share/app/logs/wrenfold.helper.log");
  EXPECT_EQ(*cfg.GetTempDir(), "/var/tmp");
  // An empty TMPDIR counts as unset and falls back to /tmp.
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(*cfg.GetTempDir(), "/tmp");
  setenv("HOME", "", 1);
  auto dir = cfg.GetLogDir();
  // Empty HOME makes GetLogDir fail, and LogPath then falls back to the temp directory.
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().text(), "file does not exist");
  EXPECT_EQ(LogPath(cfg), "/tmp/wrenfold.helper.log");
}

// The Windows rules, over a fake environment (the build's own environment is
// read only by Config's methods).
TEST(ConfigTest, WindowsDirectoryRules) {
  // Cases: TEMP wins over TMP; USERPROFILE alone gives both directories; forward and trailing
  // slashes become backslashes; nothing set gives C:\Temp and a failing log dir; an empty TEMP is
  // skipped.
  struct Case {
    std::map<std::string, std::string> env;
    std::string temp;
    std::string log;  // "" when GetLogDir fails
  } cases[] = {
      {{{"TEMP", "C:\\T"}, {"TMP", "C:\\U"}, {"APPDATA", "C:\\Users\\u\\AppData\\Roaming"}},
       "C:\\T",
       "C:\\Users\\u\\AppData\\Roaming\\app\\logs"},
      {{{"TMP", "C:\\U"}, {"USERPROFILE", "C:\\Users\\u"}},
       "C:\\U",
       "C:\\Users\\u\\AppData\\Roaming\\app\\logs"},
      {{{"USERPROFILE", "C:/Users/u/"}},
       "C:\\Users\\u\\AppData\\Local\\Temp",
       "C:\\Users\\u\\AppData\\Roaming\\app\\logs"},
      {{}, "C:\\Temp", ""},
      {{{"APPDATA", "D:\\Roam\\"}, {"TEMP", ""}}, "C:\\Temp", "D:\\Roam\\app\\logs"},
  };
  for (const auto& c : cases) {
    // Absent names return an empty string, so to the rules absent and empty are the same.
    EnvLookup env = [&c](const char* name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    SCOPED_TRACE(c.temp + " " + c.log);
    EXPECT_EQ(*TempDirRule(true, env), c.temp);
    Result<std::string> log = LogDirRule(true, env, "app");
    if (c.log.empty()) {
      ASSERT_FALSE(log.ok());
      EXPECT_EQ(log.error().text(), "file does not exist");
    } else {
      ASSERT_TRUE(log.ok());
      EXPECT_EQ(*log, c.log);
    }
  }
  // With IsWindows set, JoinPath joins with a backslash.
  Config windows = MakeConfig("app", 1);
  windows.IsWindows = true;
  EXPECT_EQ(JoinPath(windows, {"C:\\Users\\u\\AppData\\Roaming\\app\\logs", kLogFileName}),
            "C:\\Users\\u\\AppData\\Roaming\\app\\logs\\wrenfold.helper.log");
}

}  // namespace
}  // namespace wf::core
