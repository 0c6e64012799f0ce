// The /store routes and the service that holds the store behind them.
//
// The store is absent until POST /store/init creates it, then stays for the
// life of the process. Until then every other store route answers 503
// "Store not initialized" before reading its body.
//
// Thread contract: StoreService is safe to use from any thread. The store
// pointer is published once (release/acquire); init's check-and-set runs
// under mu_, which is never held while the store is being opened.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "core/error.h"
#include "core/mutex.h"
#include "http/route.h"
#include "store/store.h"

namespace wf::store {

class StoreService {
 public:
  enum class InitOutcome { kCreated, kAlreadyInitialized, kFailed };

  StoreService() = default;
  StoreService(const StoreService&) = delete;
  StoreService& operator=(const StoreService&) = delete;

  // The store, or nullptr before a successful init.
  Store* store() const { return store_.load(std::memory_order_acquire); }
  bool present() const { return store() != nullptr; }

  // Creates the store in `data_dir` unless one exists or is being created
  // (kAlreadyInitialized). On kFailed, `error` holds NewStore's error and a
  // later Init may try again.
  InitOutcome Init(const std::string& data_dir, Error* error);

  // Closes the store if present (shutdown); OkStatus when absent.
  [[nodiscard]] Status Close();

 private:
  wf::Mutex mu_;
  // Guarded by mu_: true while an Init is opening the store.
  bool initializing_ WF_GUARDED_BY(mu_) = false;
  // Written under mu_ once; owns what store_ points to.
  std::unique_ptr<Store> owned_;
  std::atomic<Store*> store_{nullptr};
};

// Registers the eight /store routes in route-table order.
void RegisterStoreRoutes(http::Router& router, StoreService& service);

}  // namespace wf::store
