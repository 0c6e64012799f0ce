// The proxy routes through the registered handlers and a manager that only
// records what reaches it: the /kill route's refusals (a name the route
// refuses must never reach Kill) and every route's log lines.
#include "proxy/routes.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fakes/fake_router.h"
#include "fakes/log_capture.h"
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

// Every route's log, in order, from the first line to the last: the lines
// that show the request's values are the frame's Received lines.
TEST(ProxyRoutes, LogTheirLinesInOrder) {
  struct Case {
    const char* method;
    const char* path;
    const char* query;
    const char* body;
    std::vector<std::string> lines;
  } cases[] = {
      {"POST", "/pac", "from=x", R"({"url":"http://h/p.pac"})",
       {"Received PAC proxy request with URL: /pac?from=x", "Received PAC URL: http://h/p.pac",
        "Setting PAC proxy", "Successfully set PAC proxy for all services"}},
      {"POST", "/pac", "", R"({"url":"ftp://h/p.pac"})",
       {"Received PAC proxy request with URL: /pac", "Received PAC URL: ftp://h/p.pac",
        "PAC URL validation failed: url must use http or https protocol"}},
      {"POST", "/global", "", R"({"host":"h","port":"80","bypass":"a b"})",
       {"Received global proxy request with URL: /global",
        "Received global proxy settings: {h 80 a b}",
        "Successfully set global proxy for all services"}},
      {"POST", "/global", "", R"({"host":"h","port":"x"})",
       {"Received global proxy request with URL: /global",
        "Global proxy validation failed: port must be numeric"}},
      {"GET", "/off", "", "", {"Received request to turn off proxy", "Successfully turned off proxy"}},
      {"POST", "/kill", "", R"({"processName":"chrome"})",
       {"Received request to kill process", "Received process name: chrome",
        "Killing process: chrome", "Successfully killed process: chrome"}},
      {"POST", "/kill", "", "{", {"Received request to kill process",
                                  "Failed to parse kill request: unexpected EOF"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body);
    RecordingManager manager;
    testing::FakeRouter router;
    RegisterProxyRoutes(router, manager);
    testing::LogCapture log;
    router.Call(std::string(c.method) + " " + c.path, c.body, {}, c.query);
    std::vector<std::string> lines;
    std::istringstream in(log.Text());
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(20));
    EXPECT_EQ(lines, c.lines);
  }
}

}  // namespace
}  // namespace wf::proxy
