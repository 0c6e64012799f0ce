// One running child and its three supervision threads:
//  - the reader reads both output pipes, splits lines and queues events;
//  - the delivery thread hands queued events to the handlers, in order;
//  - the monitor waits for the end, records it, waits for the reader to
//    drain the pipes (all the child wrote; then at most kDrainLimit for a
//    grandchild holding them open), ends what the child left running in its
//    group, reports the end to the owner and queues the "exit" event last.
//
// The child's "group" is what a stop ends with it: on Linux its process
// group, on Windows the Job object it was started in (its whole tree). A
// tree lives no longer than its child: what is left once the pipes are
// drained is ended (a graceful stop in progress ends it itself, after its
// grace period). How a child is started, read, waited for and ended lives in
// supervised_child_<os>.cc; the rest is shared.
//
// On Linux the ended child stays unreaped (its PID and group ID stay
// reserved) until its group has been dealt with, and it is reaped only under
// mu_, so a signal sent under mu_ never reaches a recycled PID or group.
//
// Thread-safe. The owner must keep the object alive until Join() returned;
// the threads never own it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/mutex.h"
#include "process/internal/delivery_queue.h"
#include "process/manager.h"

namespace wf::process::internal {

// The system's side of one child (handles, pipes, IDs); defined per platform.
struct OsChild;
struct OsChildDeleter {
  void operator()(OsChild* os) const;
};

// The steps of SupervisedChild::Start that may fail, and the error each
// gives (shared half, so both platforms word them alike):
// "failed to create stdout pipe: <reason>" and so on.
enum class StartStep { kStdoutPipe, kStderrPipe, kProcess };
wf::Error StartError(StartStep step, const wf::Error& inner);

// How a child is ended. Linux: SIGTERM (it may clean up) and SIGKILL.
// Windows: both end the child's Job object, the whole tree, with exit code 1
// at once; a console event instead would reach every process on the
// service's console, the service included.
enum class StopKind { kTerminate, kKill };

// What is started: the program found by the executable search, the argument
// vector (argv[0] included) and the working directory (empty: the service's).
// The child gets a copy of the service's environment, no standard input and
// one pipe each for standard output and standard error.
struct LaunchPlan {
  std::string program;
  std::vector<std::string> argv;
  std::string dir;
};

class SupervisedChild {
 public:
  // Called on the monitor thread just before the "exit" event is queued.
  using ExitCallback = std::function<void(SupervisedChild* child, int64_t exit_code)>;

  // How long the pipes may stay open after the child ended and its own
  // output (what the pipes held at its end) was read.
  static constexpr std::chrono::milliseconds kDrainLimit{2000};
  // Bytes of events queued for delivery before the reader waits.
  static constexpr size_t kQueueLimit = 1 << 20;

  // Creates the pipes, starts the child (Info's StartTime and PID are set
  // here) and the threads. Errors: "failed to create stdout pipe: <reason>",
  // "failed to create stderr pipe: <reason>", "failed to start process:
  // <reason>".
  static Result<std::shared_ptr<SupervisedChild>> Start(const LaunchPlan& plan, Info info,
                                                        std::vector<ProcessEventHandler> handlers,
                                                        ExitCallback on_exit);
  ~SupervisedChild();
  SupervisedChild(const SupervisedChild&) = delete;
  SupervisedChild& operator=(const SupervisedChild&) = delete;

  const std::string& id() const { return id_; }
  int64_t pid() const { return pid_; }

  Info GetInfo() const;
  bool Running() const;
  void AddHandlers(const std::vector<ProcessEventHandler>& handlers);
  void RemoveHandler(const ProcessEventHandler& handler);

  // Ends the child's group as `kind` says. false when the child has already
  // ended (nothing sent); an error when the system refused.
  [[nodiscard]] Result<bool> Signal(StopKind kind);
  // Waits until the child ended or the deadline passed; true when ended.
  bool WaitEnded(std::chrono::steady_clock::time_point deadline) const;
  // Waits until no process is left in the child's group (the child and
  // whatever it started there) or the deadline passed; true when empty.
  bool WaitGroupGone(std::chrono::steady_clock::time_point deadline) const;
  // Whether no process is left in the child's group (the platform half).
  bool GroupGone() const;
  // Ends every process left in the child's group, also after the child
  // itself ended: a member that ignored SIGTERM must not outlive a stop.
  // false when the group was already empty.
  bool SignalWholeGroup(StopKind kind);

  // True once the monitor has reported the end to the owner (or is about to:
  // set just before the exit callback runs).
  bool ExitReported() const { return exit_reported_.load(); }

  // True once all three threads have returned (Join is then immediate).
  bool Finished() const { return threads_done_.load() == 3; }
  // Waits for the threads. Never call it from a handler.
  void Join();

 private:
  SupervisedChild(Info info, int64_t pid, std::unique_ptr<OsChild, OsChildDeleter> os,
                  std::vector<ProcessEventHandler> handlers, ExitCallback on_exit);

  // Per platform.
  void ReadLoop();
  // Blocks until the child ended, then records how under mu_ (Linux: without
  // reaping it).
  void RecordEnd();
  // After the drain: ends what is left of the child's group when
  // `end_group`, then lets the child go (Linux: reaps it).
  void ReleaseLocked(bool end_group) WF_REQUIRES(mu_);
  // Wakes the reader after child_ended_ was set.
  void WakeReader();
  // Called under mu_ before the reap.
  Status SignalLocked(StopKind kind) WF_REQUIRES(mu_);

  // Shared.
  void MonitorLoop();
  void DeliverLoop();
  // Marks the reader done; called once at the end of ReadLoop.
  void ReaderDone();
  // Stores the end under mu_ (the caller holds it): `code` 0 is a clean
  // end; otherwise `failure` says why.
  void SetEndLocked(int64_t code, std::optional<wf::Error> failure) WF_REQUIRES(mu_);

  // Immutable after construction.
  const std::string id_;
  const int64_t pid_;
  const ExitCallback on_exit_;
  const std::unique_ptr<OsChild, OsChildDeleter> os_;
  std::atomic<bool> child_ended_{false};
  DeliveryQueue queue_{kQueueLimit};

  mutable wf::Mutex mu_;
  mutable wf::CondVar changed_;  // ended_ or reader_done_ changed
  // Guarded by mu_.
  Info info_ WF_GUARDED_BY(mu_);
  std::shared_ptr<const std::vector<ProcessEventHandler>> handlers_ WF_GUARDED_BY(mu_);
  bool ended_ WF_GUARDED_BY(mu_) = false;  // the end is recorded
  // A graceful end was asked for: its caller gives the group its grace
  // period and ends the rest itself.
  bool terminating_ WF_GUARDED_BY(mu_) = false;
  bool reader_done_ WF_GUARDED_BY(mu_) = false;
  std::optional<wf::Error> exit_error_ WF_GUARDED_BY(mu_);

  std::atomic<bool> exit_reported_{false};
  std::atomic<int> threads_done_{0};
  // Started by the constructor, joined by Join().
  std::thread reader_;
  std::thread monitor_;
  std::thread delivery_;
};

}  // namespace wf::process::internal
