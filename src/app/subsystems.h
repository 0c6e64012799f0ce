// The service's subsystems: their managers, their route groups in the
// route-table order, and their steps of the ordered shutdown. Both platforms
// build every one (each manager picks its platform inside its folder). The
// Server owns one.
//
// Created and shut down on the entry's thread; route handlers reach the
// managers concurrently, and each manager guards its own state.
#pragma once

#include <memory>

#include "app/install.h"
#include "core/config.h"

namespace wf::http {
class Router;
}
namespace wf::store {
class StoreService;
}

namespace wf::app {

class Subsystems {
 public:
  static std::unique_ptr<Subsystems> Create(const core::Config& config);
  virtual ~Subsystems() = default;

  // Every route group in the route-table order, the file routes (with
  // `installer`) and the store routes (on `store`) at their places.
  virtual void RegisterRoutes(http::Router& router, InstallManager& installer,
                              store::StoreService& store) = 0;
  // The shutdown steps that come before the store closes: cancelling the
  // connectivity tests in flight (not logged, not waited for), then child
  // processes, capture, forwarders, each logged; errors are logged, never
  // returned.
  virtual void Stop() = 0;
};

}  // namespace wf::app
