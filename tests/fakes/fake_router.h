// A Router that records what a route group registers and lets a test call
// the handlers directly, without a server. Not thread-safe; one per test.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "http/route.h"

namespace wf::testing {

class FakeRouter : public http::Router {
 public:
  void Add(std::string method, std::string pattern, http::Handler handler,
           http::Exec) override {
    std::string route = method + " " + pattern;
    order.push_back(route);
    handlers[route] = std::move(handler);
  }
  void AddWebSocket(std::string pattern, http::WebSocketRoute route) override {
    order.push_back("WS " + pattern);
    ws = std::move(route);
  }

  // Runs the handler registered as "METHOD /pattern" (throws std::out_of_range
  // when there is none) with the request parts given.
  http::Response Call(const std::string& route, std::string body = "",
                      std::map<std::string, std::string> params = {}, std::string query = "") {
    http::Request req;
    size_t blank = route.find(' ');
    req.method = route.substr(0, blank);
    req.path = route.substr(blank + 1);
    req.body = std::move(body);
    req.params = std::move(params);
    req.query = std::move(query);
    http::Response res;
    handlers.at(route)(req, res);
    return res;
  }
  http::Response Get(const std::string& pattern, std::string query = "") {
    return Call("GET " + pattern, "", {}, std::move(query));
  }
  http::Response Post(const std::string& pattern, std::string body) {
    return Call("POST " + pattern, std::move(body));
  }

  std::vector<std::string> order;  // "METHOD /pattern" or "WS /pattern"
  std::map<std::string, http::Handler> handlers;
  http::WebSocketRoute ws;  // the last WebSocket route registered
};

}  // namespace wf::testing
