// The HTTP request path: raw bytes parsed by Beast's request parser (with
// the server's header limits), turned into an http::Request as the server
// does, routed through the route table and run by the real handlers.
//
// Registered: the store routes (on a store in a temporary directory, removed
// at exit), the process routes and the capture routes, minus those that
// start processes or captures or create a store elsewhere. A handler that
// throws stops the run (the server would answer 500); every JSON answer must
// be valid JSON.
#include <unistd.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "capture/manager.h"
#include "capture/routes.h"
#include "core/config.h"
#include "core/log.h"
#include "http/internal/cross_site.h"
#include "http/internal/route_table.h"
#include "http/internal/text.h"
#include "http/route.h"
#include "json/json.h"
#include "process/hub.h"
#include "process/manager.h"
#include "process/routes.h"
#include "store/routes.h"

namespace {

namespace beast = boost::beast;
namespace bhttp = beast::http;
using namespace wf;

// The server's limits; a small body limit keeps each run fast.
constexpr size_t kHeaderLimit = 64u << 10;
constexpr size_t kBodyLimit = 1u << 20;

// Routes that would act outside the process: spawn children, open capture
// devices, create a store in a directory the input names.
const std::set<std::string, std::less<>> kSkipped = {
    "POST /process/start", "POST /pcap/start", "POST /pcap/reload", "POST /store/init"};

class FuzzRouter : public http::Router {
 public:
  void Add(std::string method, std::string pattern, http::Handler handler, http::Exec) override {
    if (kSkipped.count(method + " " + pattern) != 0) return;
    table.Add(std::move(method), pattern, std::move(handler));
  }
  void AddWebSocket(std::string pattern, http::WebSocketRoute route) override {
    ws_table.Add("GET", pattern, std::move(route));
  }
  http::internal::RouteTable<http::Handler> table;
  http::internal::RouteTable<http::WebSocketRoute> ws_table;
};

struct Service {
  Service() {
    char pattern[] = "/tmp/wf-fuzz-http.XXXXXX";
    dir = ::mkdtemp(pattern);
    // Handlers log every request: the log file is /dev/null (through a link
    // where the service would put it) and the console copy goes to stdout,
    // which is closed too, so libFuzzer's output on stderr stays readable.
    ::setenv("HOME", dir.c_str(), 1);
    const std::string log_path = core::LogPath(config);
    std::filesystem::create_directories(std::filesystem::path(log_path).parent_path());
    std::filesystem::create_symlink("/dev/null", log_path);
    if (!core::InitLogging(config).ok()) std::abort();
    std::fflush(stdout);
    std::freopen("/dev/null", "w", stdout);
    Error error("");
    if (store.Init(dir + "/data", &error) != store::StoreService::InitOutcome::kCreated) {
      std::fprintf(stderr, "store init: %s\n", error.text().c_str());
      std::abort();
    }
    process::RegisterProcessRoutes(router, *processes, hub);
    capture::RegisterCaptureRoutes(router, *captures);
    store::RegisterStoreRoutes(router, store);
  }
  ~Service() {
    (void)store.Close();
    core::CloseLogFile();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  std::string dir;
  core::Config config;
  process::Hub hub;
  std::unique_ptr<process::Manager> processes = process::NewManager(config);
  std::unique_ptr<capture::Manager> captures = capture::NewManager();
  store::StoreService store;
  FuzzRouter router;
};

Service& TheService() {
  static Service* service = [] {
    static Service s;  // destroyed at exit, which removes the directory
    return &s;
  }();
  return *service;
}

void FillRequest(http::Request& req, bhttp::request<bhttp::string_body>& msg) {
  req.method.assign(msg.method_string());
  std::string_view target = msg.target();
  size_t q = target.find('?');
  http::internal::AssignUnescaped(req.path, target.substr(0, q), false);
  req.query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
  req.remote = "127.0.0.1:40000";
  for (const auto& f : msg) req.headers.emplace_back(f.name_string(), f.value());
  req.body = std::move(msg.body());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Service& service = TheService();

  bhttp::request_parser<bhttp::string_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(kBodyLimit);
  parser.eager(true);
  beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (!ec && !parser.is_done()) parser.put_eof(ec);
  if (ec || !parser.is_done()) return 0;
  bhttp::request<bhttp::string_body> msg = parser.release();

  http::Request req;
  FillRequest(req, msg);
  (void)req.Query("key");
  (void)req.Query("id");
  (void)http::internal::CrossSiteAllowed(req, true);
  (void)http::internal::CrossSiteAllowed(req, false);

  if (req.method == "GET") {
    auto ws = service.router.ws_table.Find("GET", req.path);
    if (ws.target != nullptr) {
      req.params = std::move(ws.params);
      (void)http::internal::UpgradeProblem(req);
      (void)http::internal::OriginMatchesHost(req.Header("Origin"), req.Header("Host"));
      return 0;
    }
  }
  auto match = service.router.table.Find(req.method, req.path);
  if (match.target == nullptr) {
    std::string redirect = service.router.table.TrailingSlashRedirect(req.method, req.path);
    std::string location, html;
    http::internal::AppendPathEscaped(location, redirect);
    http::internal::AppendHtmlEscaped(html, location);
    if (location.find_first_of("\r\n") != std::string::npos) std::abort();
    return 0;
  }
  req.params = std::move(match.params);
  http::Response res;
  (*match.target)(req, res);
  if (res.content_type.starts_with("application/json")) {
    auto body = json::Decode(res.body);
    if (!body.ok()) {
      std::fprintf(stderr, "%s %s answered invalid JSON: %s\n", req.method.c_str(),
                   req.path.c_str(), res.body.c_str());
      std::abort();
    }
  }
  return 0;
}
