// The /kill route's refusals, through the registered handler and a manager
// that only records what reaches it: a name the route refuses must never
// reach any platform's Kill.
#include "proxy/routes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/config.h"
#include "fakes/fake_router.h"
#include "fakes/temp_dir.h"
#include "proxy/manager.h"

namespace wf::proxy {
namespace {

class RecordingManager : public Manager {
 public:
  Status Kill(std::string_view name) override {
    killed.emplace_back(name);
    return OkStatus();
  }
  Status SetGlobalProxy(std::string_view, std::string_view, std::string_view) override {
    return OkStatus();
  }
  Status SetPACProxy(std::string_view) override { return OkStatus(); }
  Status TurnOffProxy() override { return OkStatus(); }

  std::vector<std::string> killed;
};

std::string Envelope(int code, const std::string& message) {
  return "{\"code\":" + std::to_string(code) + ",\"data\":null,\"message\":\"" + message + "\"}";
}

TEST(KillRoute, ANameOfWildcardsAloneIsRefusedBeforeTheManager) {
  struct Case {
    const char* name;
    int status;
    const char* message;
  } cases[] = {
      {"*", 400, "process name cannot be only wildcards"},
      {"?", 400, "process name cannot be only wildcards"},
      {"*?**?", 400, "process name cannot be only wildcards"},
      {"", 400, "process name cannot be empty"},
      // A wildcard among other characters still matches by pattern.
      {"chrom*", 200, "Process has been killed successfully"},
      {"note?ad", 200, "Process has been killed successfully"},
      {" *", 200, "Process has been killed successfully"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingManager manager;
    testing::FakeRouter router;
    RegisterProxyRoutes(router, manager);
    http::Response res =
        router.Post("/kill", std::string("{\"processName\":\"") + c.name + "\"}");
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, Envelope(c.status, c.message));
    EXPECT_EQ(manager.killed,
              c.status == 200 ? std::vector<std::string>{c.name} : std::vector<std::string>{});
  }
}

// The platform manager refuses the same names itself, for callers other
// than the route; pointed at an empty process tree it could not kill
// anything even if it did not.
TEST(KillRoute, TheLinuxManagerRefusesTheSameNames) {
  wf::testing::TempDir empty("wf-no-proc-");
  core::Config config;
  auto manager = NewLinuxManager(config, LinuxOptions{empty.path()});
  for (const char* name : {"*", "??", "*?"}) {
    SCOPED_TRACE(name);
    Status s = manager->Kill(name);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), "invalid process name: process name cannot be only wildcards");
  }
  EXPECT_TRUE(manager->Kill("a*").ok());
}

}  // namespace
}  // namespace wf::proxy
