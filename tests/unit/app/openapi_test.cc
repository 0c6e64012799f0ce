// The API reference (docs/openapi.yaml) and the routes the server registers
// must name the same operations, both ways, so the document cannot drift.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "app/server.h"
#include "fakes/fake_router.h"
#include "fakes/temp_dir.h"

namespace wf::app {
namespace {

// "METHOD /path/:param" -> whether it is a WebSocket upgrade (a GET).
using Operations = std::map<std::string, bool>;

// What the server registers, in the document's terms.
Operations Registered(const testing::FakeRouter& router) {
  Operations ops;
  for (const std::string& route : router.order) {
    bool ws = route.rfind("WS ", 0) == 0;
    std::string op = ws ? "GET " + route.substr(3) : route;
    EXPECT_TRUE(ops.emplace(op, ws).second) << "registered twice: " << op;
  }
  return ops;
}

// Reads the operations of the document's `paths:` section. The document keeps
// to a plain block style: a path key at two spaces, its operations at four,
// and `x-websocket: true` at six under an operation that upgrades.
Operations ReadDocument(const std::string& file) {
  std::ifstream in(file);
  EXPECT_TRUE(in.good()) << "cannot read " << file;
  static const std::regex kPath(R"(^  (/\S*):\s*$)");
  static const std::regex kOp(R"(^    (get|put|post|delete|patch|head|options):\s*$)");
  static const std::regex kTemplate(R"(\{([A-Za-z0-9_]+)\})");
  Operations ops;
  bool in_paths = false;
  std::string path, op;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != ' ' && line[0] != '#') {
      in_paths = line.rfind("paths:", 0) == 0;
      continue;
    }
    if (!in_paths) continue;
    std::smatch m;
    if (std::regex_match(line, m, kPath)) {
      path = std::regex_replace(m[1].str(), kTemplate, ":$1");
      op.clear();
    } else if (std::regex_match(line, m, kOp)) {
      std::string method = m[1].str();
      for (char& c : method) c = static_cast<char>(c - 'a' + 'A');
      op = method + " " + path;
      EXPECT_TRUE(ops.emplace(op, false).second) << "twice in the document: " << op;
    } else if (!op.empty() && line == "      x-websocket: true") {
      ops[op] = true;
    } else if (line.size() > 2 && line[2] != ' ' && line[2] != '#') {
      ADD_FAILURE() << "unexpected line under paths: " << line;
    }
  }
  return ops;
}

TEST(OpenApiTest, DocumentNamesEveryRegisteredRouteAndNoOther) {
  testing::TempDir home("wf-openapi-test-");
  ::setenv("HOME", home.path().c_str(), 1);

  testing::FakeRouter router;
  {
    core::Config config = core::MakeConfig("", 0);
    std::unique_ptr<Server> server =
        Server::NewServer(home.Path("unused.sock"), config, config.Port);
    server->RegisterRoutes(router);
  }
  Operations registered = Registered(router);
  ASSERT_FALSE(registered.empty());

  Operations documented = ReadDocument(WF_SOURCE_DIR "/docs/openapi.yaml");
  for (const auto& [op, websocket] : registered) {
    auto it = documented.find(op);
    if (it == documented.end()) {
      ADD_FAILURE() << "registered but not documented: " << op;
    } else {
      EXPECT_EQ(it->second, websocket) << "x-websocket differs for " << op;
    }
  }
  for (const auto& [op, websocket] : documented) {
    EXPECT_TRUE(registered.count(op)) << "documented but not registered: " << op;
  }
}

}  // namespace
}  // namespace wf::app
