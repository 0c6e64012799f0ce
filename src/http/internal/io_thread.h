// One I/O thread of the HTTP server: its io_context, the HTTP sessions
// living on it and the timer that sweeps their deadlines.
//
// A connection stays on one I/O thread for its whole life, so its handlers
// need no strand and there is no cross-thread hand-off per operation; the
// sweep runs on the same thread as the sessions it checks.
//
// Start, Stop and Join are called once each, from the thread that owns the record;
// context() and sessions() may be used from any thread.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <thread>

#include "http/internal/server_state.h"
#include "http/internal/session_registry.h"

namespace wf::http::internal {

class IoThread {
 public:
  // `sweep_every`: how often the sessions' deadlines are checked.
  explicit IoThread(Clock::duration sweep_every);
  ~IoThread();  // Stop and Join
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;

  boost::asio::io_context& context() { return ioc_; }
  SessionRegistry& sessions() { return sessions_; }

  // Arms the sweep and starts the thread.
  void Start();
  // Stops the io_context: the thread returns after the handler it runs;
  // pending handlers are dropped with the record.
  void Stop();
  void Join();

  // Closes the sessions whose deadline has passed at `now`. Runs on this
  // thread from the sweep timer; tests call it while the thread is not
  // running to put a sweep exactly where they want it.
  void Sweep(Clock::time_point now);

 private:
  void ArmSweep();

  // Immutable after construction.
  const Clock::duration sweep_every_;
  boost::asio::io_context ioc_{1};
  SessionRegistry sessions_;

  // Only on this thread (and before Start).
  boost::asio::steady_timer sweep_timer_{ioc_};

  // Only on the owner's thread.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
      ioc_.get_executor()};
  std::thread thread_;
};

}  // namespace wf::http::internal
