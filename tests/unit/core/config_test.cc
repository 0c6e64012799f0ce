#include "core/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace wf::core {
namespace {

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

TEST(ConfigTest, DirectoryRules) {
  Config cfg = MakeConfig("app", 1);
  setenv("HOME", "/home/u/", 1);
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(*cfg.GetLogDir(), "/home/u/.local/share/app/logs");
  EXPECT_EQ(LogPath(cfg), "/home/u/.local/share/app/logs/wrenfold.helper.log");
  EXPECT_EQ(*cfg.GetTempDir(), "/var/tmp");
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(*cfg.GetTempDir(), "/tmp");
  setenv("HOME", "", 1);
  auto dir = cfg.GetLogDir();
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().text(), "file does not exist");
  EXPECT_EQ(LogPath(cfg), "/tmp/wrenfold.helper.log");
}

}  // namespace
}  // namespace wf::core
