// HTTP connections as the server's bookkeeping sees them (the deadline
// sweep, eviction past the connection cap, shutdown), and the registry of
// those living on one I/O thread.
//
// SessionRegistry is thread-safe; SessionBase says per member where it may
// be called.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/mutex.h"
#include "http/internal/server_state.h"

namespace wf::http::internal {

class SessionBase {
 public:
  virtual ~SessionBase() = default;
  // On the session's I/O thread.
  virtual void CloseIfExpired(Clock::time_point now) = 0;
  virtual void CloseIfIdle() = 0;
  virtual void CloseUnlessBusy() = 0;  // idle or still sending its request
  // Any thread: when the session began waiting for its next request (steady
  // clock, nanoseconds), 0 while it is not idle or once claimed for eviction.
  std::atomic<int64_t> idle_since{0};
};

class SessionRegistry {
 public:
  // A session joins on its own I/O thread, once its first deadline is set.
  void Add(std::weak_ptr<SessionBase> session);
  // The sessions still alive; drops the entries of those that are gone.
  std::vector<std::shared_ptr<SessionBase>> Live();

 private:
  wf::Mutex mu_;
  // Guarded by mu_. Expired entries are dropped by Live.
  std::vector<std::weak_ptr<SessionBase>> sessions_ WF_GUARDED_BY(mu_);
};

inline int64_t SinceEpochNs(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace wf::http::internal
