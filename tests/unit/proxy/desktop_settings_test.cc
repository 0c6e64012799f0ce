/*
 * Tests DesktopSettings, which applies an ordered list of gnome::Write values through GSettings.
 * The tests use GLib's keyfile backend inside a temporary config folder and read the resulting
 * keyfile text back. Suite setup fixes the environment before any test reaches GIO, and the folder
 * lives for the whole suite. The tests check that each mode's values are stored and that turning
 * off only changes the mode. They also check that a batch holding any invalid write is refused
 * whole, and that Apply fails when there is neither a backend nor a session bus.
 */
#include "proxy/internal/desktop_settings_linux.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fakes/temp_dir.h"
#include "proxy/gnome_settings.h"

namespace wf::proxy::internal {
namespace {

// GIO picks its backend and config folder once per process: both point at a
// temporary folder before the first use, so the machine's own proxy
// settings are never touched.
class DesktopSettingsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Held as a static pointer so the folder outlives every test; TearDownTestSuite deletes it.
    dir_ = new testing::TempDir("wf-gsettings-");
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    ::setenv("XDG_CONFIG_HOME", dir_->path().c_str(), 1);
  }
  static void TearDownTestSuite() { delete dir_; }

  static std::string Keyfile() {
    // This is where the keyfile backend stores values under XDG_CONFIG_HOME. If the file does not
    // exist yet, the stream reads nothing and the result is an empty string.
    std::ifstream in(dir_->Path("glib-2.0/settings/keyfile"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static testing::TempDir* dir_;
  DesktopSettings settings_;
};

testing::TempDir* DesktopSettingsTest::dir_ = nullptr;

TEST_F(DesktopSettingsTest, WritesEachModeAndOffKeepsTheValues) {
  ASSERT_TRUE(settings_.Apply(gnome::PacWrites("http://h/p.pac")).ok());
  std::string text = Keyfile();
  EXPECT_NE(text.find("autoconfig-url='http://h/p.pac'"), std::string::npos) << text;
  EXPECT_NE(text.find("mode='auto'"), std::string::npos) << text;

  // The port passes in as the string "3128" but is stored as the integer port=3128.
  Result<std::vector<gnome::Write>> global = gnome::GlobalWrites("10.0.0.1", "3128", "*.lan");
  ASSERT_TRUE(global.ok());
  Status s = settings_.Apply(*global);
  ASSERT_TRUE(s.ok()) << s.error().text();
  // Off is applied after the global proxy. The host, port, bypass list and the earlier PAC URL all
  // stay in the keyfile, and only mode becomes 'none'.
  ASSERT_TRUE(settings_.Apply(gnome::OffWrites()).ok());
  text = Keyfile();
  EXPECT_NE(text.find("[system/proxy/https]\nhost='10.0.0.1'\nport=3128"), std::string::npos)
      << text;
  // The loopback names come ahead of the caller's "*.lan".
  EXPECT_NE(text.find("ignore-hosts=['localhost', '127.0.0.0/8', '::1', '*.lan']"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("autoconfig-url='http://h/p.pac'"), std::string::npos) << text;
  EXPECT_NE(text.find("mode='none'"), std::string::npos) << text;
}

TEST_F(DesktopSettingsTest, RefusesBeforeWritingAnything) {
  ASSERT_TRUE(settings_.Apply(gnome::OffWrites()).ok());
  const std::string before = Keyfile();
  // A valid write placed before every bad one, to show that validation covers the whole batch
  // before anything is written.
  const gnome::Write mode{"org.gnome.system.proxy", "mode", std::string("auto")};
  struct Case {
    gnome::Write bad;
    std::string error;
  } cases[] = {
      {{"org.example.none", "mode", std::string("x")},
       "settings schema \"org.example.none\" is not installed (gsettings-desktop-schemas)"},
      {{"org.gnome.system.proxy", "no-such-key", std::string("x")},
       "settings schema \"org.gnome.system.proxy\" has no key \"no-such-key\""},
      {{"org.gnome.system.proxy.http", "port", std::string("80")},
       "key port of schema org.gnome.system.proxy.http has type 'i', not 's'"},
      {{"org.gnome.system.proxy.http", "port", int32_t{70000}},
       "value 70000 is outside the range of key port of schema org.gnome.system.proxy.http"},
      {{"org.gnome.system.proxy", "mode", std::string("sideways")},
       "value 'sideways' is outside the range of key mode of schema org.gnome.system.proxy"},
      {{"org.gnome.system.proxy", "autoconfig-url", std::string("\xff")},
       "value of org.gnome.system.proxy autoconfig-url is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // The good write comes first: it must not be applied either.
    Status s = settings_.Apply({mode, c.bad});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), c.error);
  }
  // No case, not even its good first write, changed the stored settings.
  EXPECT_EQ(Keyfile(), before);
}

TEST_F(DesktopSettingsTest, NoBackendAndNoSessionBusIsAnError) {
  std::string runtime = dir_->Path("runtime");
  std::filesystem::create_directories(runtime);
  ::unsetenv("GSETTINGS_BACKEND");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // With no backend, no bus address and an empty runtime dir, there is no way to reach the
  // settings. GSETTINGS_BACKEND is restored right after this call, before the assertions, so a
  // failed assertion cannot leave it unset for the tests that follow.
  Status s = settings_.Apply(gnome::OffWrites());
  ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(),
            "no session bus to reach the desktop settings (DBUS_SESSION_BUS_ADDRESS is not set "
            "and there is no $XDG_RUNTIME_DIR/bus) and GSETTINGS_BACKEND is not set");
}

}  // namespace
}  // namespace wf::proxy::internal
